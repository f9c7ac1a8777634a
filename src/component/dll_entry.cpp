// The module's entry point and its one export.
#include "component/component.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        SetModuleInstance(instance);
        InitRegistryLock();
    } else if (reason == DLL_PROCESS_DETACH) {
        ShutdownRegistry();
    }
    return TRUE;
}

// Only the game-login handler (1420) is handed out; any other id leaves *out untouched.
// The handler is not entered in the live-component map.
extern "C" __declspec(dllexport) int __cdecl Invoke(int component_id, void** out)
{
    enum { GAME_SERVER_LINKWRIGHT_ID = 1420 };
    if (component_id != GAME_SERVER_LINKWRIGHT_ID || !out) return 0;
    HandlerFactory factory = GetHandlerFactory();
    *out = factory ? factory() : nullptr;
    return *out ? 1 : 0;
}
