// A host for Linkwright.dll: loads it by path and asks it for the game-login handler.
#include <windows.h>
#include <stdio.h>

typedef int(__cdecl* InvokeFn)(int, void**);

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "Linkwright.dll";
    printf("demo: loading %s\n", path);
    HMODULE dll = LoadLibraryA(path);
    if (!dll) {
        printf("demo: LoadLibrary failed (%lu)\n", GetLastError());
        return 1;
    }
    InvokeFn invoke = reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke"));
    if (!invoke) {
        printf("demo: the DLL exports no Invoke\n");
        return 1;
    }
    void* handler = nullptr;
    invoke(1420, &handler);
    printf("demo: Invoke(1420) gave %s (%p)\n", handler ? "a game-login handler" : "nothing", handler);
    FreeLibrary(dll);
    printf("demo: unloaded\n");
    return 0;
}
