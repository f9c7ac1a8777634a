// The module's entry point and its one export.
#include <windows.h>

static HINSTANCE g_module_instance;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module_instance = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) int __cdecl Invoke(int component_id, void** out)
{
    (void)component_id;
    (void)out;
    return 0;
}
