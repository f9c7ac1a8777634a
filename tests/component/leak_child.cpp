// Child of the leak-report test: loads a DLL, makes its components, unloads it.
// Usage: component_leak_child <dll> <count> <withMemory> [dead]
// With "dead", it first calls an operation of a component that is no longer alive.
#include <windows.h>
#include <stdlib.h>

typedef int(__cdecl* ProbeCreateFn)(int, int);
typedef int(__cdecl* InvokeFn)(int, void**);

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) return 2;
    HMODULE dll = LoadLibraryW(argv[1]);
    if (!dll) return 3;
    ProbeCreateFn create = reinterpret_cast<ProbeCreateFn>(GetProcAddress(dll, "ProbeCreate"));
    typedef int(__cdecl * DeadCallFn)();
    DeadCallFn dead = reinterpret_cast<DeadCallFn>(GetProcAddress(dll, "ProbeDeadCall"));
    if (argc > 4 && (!dead || dead() != 1)) return 5;
    int count = _wtoi(argv[2]);
    if (create && create(count, _wtoi(argv[3])) < count) return 4;
    InvokeFn invoke = reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke"));
    void* untouched = nullptr;
    if (invoke) invoke(7, &untouched);
    OutputDebugStringW(L"child: unloading\n");
    FreeLibrary(dll);
    OutputDebugStringW(L"child: unloaded\n");
    return 0;
}
