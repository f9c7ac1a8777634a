// The process-wide component registry: creator table, live-component map, module path.
#include <map>

#include "component/component.h"

namespace {

struct CreatorEntry {
    int componentId;
    ComponentCreator creator;
};

// Keeps the ids beside the pointer, so a leak report can name a component without calling into it.
struct LiveRecord {
    int componentId;
    int creatorId;
    IComponent* component;
};

// Plain data, constant-initialised: valid before any static constructor runs.
CreatorEntry g_creators[MAX_COMPONENT_CREATORS];
// Also the index of the next free row; rows are added but not removed.
int g_creatorCount;
CRITICAL_SECTION g_registryLock;
int g_registryLockCreated;
int g_registryEnabled;
HINSTANCE g_moduleInstance;
wchar_t g_modulePath[MODULE_PATH_CAPACITY];
HandlerFactory g_handlerFactory;
DebugOutputHook g_debugOutputHook;

// Keyed by the exact IComponent address the creator returned, so removal must pass that same
// pointer.
typedef std::map<IComponent*, LiveRecord> LiveMap;

// Built on first use, so it exists before the first registration and outlives the
// statics constructed after it.
LiveMap& Live()
{
    static LiveMap live;
    return live;
}

// Holds may nest: a critical section lets its owning thread enter again, which RemoveComponent
// relies on when it calls CreateComponentById.
struct RegistryHold {
    RegistryHold() { LockRegistry(); }
    ~RegistryHold() { UnlockRegistry(); }
};

}  // namespace

// May be reached first from LockRegistry and later from DllMain. The early return keeps the second
// call from initialising a section that is already in use.
void InitRegistryLock()
{
    if (g_registryLockCreated) return;
    InitializeCriticalSection(&g_registryLock);
    g_registryLockCreated = 1;
    g_registryEnabled = 1;
}

void LockRegistry()
{
    // Static registrations run before DllMain is told of the attach, so the first of them may have
    // to create the lock here.
    if (!g_registryLockCreated) InitRegistryLock();
    EnterCriticalSection(&g_registryLock);
}

void UnlockRegistry()
{
    if (g_registryLockCreated) LeaveCriticalSection(&g_registryLock);
}

// The report comes first because it takes the lock that is then deleted. With the flag cleared, a
// later LockRegistry creates a new section instead of entering the deleted one.
void ShutdownRegistry()
{
    if (!g_registryLockCreated) return;
    DumpLeakedComponents();
    DeleteCriticalSection(&g_registryLock);
    g_registryLockCreated = 0;
}

int IsRegistryEnabled() { return g_registryEnabled; }

// Returns the new value, not the previous one.
int SetRegistryEnabled(int enabled) { return g_registryEnabled = enabled; }

HINSTANCE GetModuleInstance() { return g_moduleInstance; }

void SetModuleInstance(HINSTANCE instance) { g_moduleInstance = instance; }

void SetHandlerFactory(HandlerFactory factory) { g_handlerFactory = factory; }

HandlerFactory GetHandlerFactory() { return g_handlerFactory; }

void RegisterComponentCreator(int componentId, ComponentCreator creator)
{
    // Called only to construct the map now, during registration; its result is not needed.
    Live();
    RegistryHold hold;
    // A refused registration is silent: a zero id, a null creator or a full table simply adds no
    // row. Duplicate ids are accepted.
    if (componentId == 0 || !creator || g_creatorCount >= MAX_COMPONENT_CREATORS) return;
    g_creators[g_creatorCount].componentId = componentId;
    g_creators[g_creatorCount].creator = creator;
    ++g_creatorCount;
}

ComponentCreator FindComponentCreator(int componentId)
{
    RegistryHold hold;
    // Rows are searched in registration order, so the earliest creator wins when an id was
    // registered twice.
    for (int i = 0; i < g_creatorCount; ++i)
        if (g_creators[i].componentId == componentId) return g_creators[i].creator;
    return nullptr;
}

// Returns the full number of creators, whatever was copied. With 5 creators and capacity 3, three
// ids are written and 5 is returned; a null ids just asks for the count.
int EnumComponentCreators(int* ids, int capacity)
{
    RegistryHold hold;
    int copied = capacity < g_creatorCount ? capacity : g_creatorCount;
    for (int i = 0; ids && i < copied; ++i) ids[i] = g_creators[i].componentId;
    return g_creatorCount;
}

IComponent* CreateComponentById(int componentId, int creatorId)
{
    ComponentCreator creator = FindComponentCreator(componentId);
    if (!creator) return nullptr;
    IComponent* component = creator();  // outside the lock: a creator may create components
    if (!component) return nullptr;
    RegistryHold hold;
    // A creator that hands out an existing instance, as the memory component's does, overwrites
    // that address's record. The map then holds one entry with the latest creatorId.
    Live()[component] = LiveRecord{componentId, creatorId, component};
    return component;
}

void RemoveComponent(IComponent* component, int allowUnload)
{
    RegistryHold hold;
    LiveMap& live = Live();
    auto found = live.find(component);
    if (found != live.end()) {
        live.erase(found);
    } else {
        ComponentDebugPrint(L"Calvio[Error]: To remove a component not exist\n");
        ComponentDebugPrint(L"Calvio[Error]: IComponent* = 0x%p\n", component);
    }
    // Goes on only when no live component is left and the caller permits unloading. An unknown
    // pointer does not stop this check.
    if (!live.empty() || !allowUnload) return;
    // Creating the manager enters it in the live map too, so the map is no longer empty from here
    // on.
    IComponent* created = CreateComponentById(MODULE_MANAGER_COMPONENT_ID, CALVIO_CREATOR_ID);
    IModuleManager* manager = ComponentCast<IModuleManager>(created);
    if (!manager) return;
    manager->SetAutoRelease(1);
    manager->OnModuleIdle(g_moduleInstance);
    manager->Release(0);
}

// Reports without releasing anything, and prints nothing when the map is empty.
void DumpLeakedComponents()
{
    static const wchar_t kRuler[] =
        L"Calvio[Error]:=================================================================\n";
    RegistryHold hold;
    LiveMap& live = Live();
    if (live.empty()) return;
    ComponentDebugPrint(kRuler);
    ComponentDebugPrint(L"Calvio[Error]:Found leak Calvio components. Count:%d\n", static_cast<int>(live.size()));
    for (const auto& entry : live)
        ComponentDebugPrint(L"Calvio[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%08x\n",
                            entry.second.componentId, entry.second.creatorId,
                            static_cast<unsigned>(reinterpret_cast<UINT_PTR>(entry.second.component)));
    ComponentDebugPrint(kRuler);
}

void ReleaseAutoReleaseComponents()
{
    RegistryHold hold;
    LiveMap& live = Live();
    auto it = live.begin();
    while (it != live.end()) {
        // The key is copied because Release may erase this entry and invalidate the iterator. The
        // lookup afterwards decides how to go on: an entry still present is stepped past, and a
        // missing one restarts the walk.
        IComponent* key = it->first;
        if (key->GetAutoRelease()) key->Release(0);
        auto again = live.find(key);
        if (again == live.end()) it = live.begin();  // the release removed it: start over
        else it = ++again;
    }
}

int IsRegistryEmpty() { return Live().empty() ? 1 : 0; }

int SetModulePath(const wchar_t* path)
{
    RegistryHold hold;
    // A null or overlong path clears the stored one, so a stale path does not remain. The caller
    // gets 0 either way.
    if (!path || SafeStringTable.SafeWcscpy(g_modulePath, MODULE_PATH_CAPACITY, path) != SAFE_STR_OK)
        g_modulePath[0] = L'\0';
    return 0;
}

const wchar_t* GetStoredModulePath() { return g_modulePath; }

// ---- debugger output -----------------------------------------------------------------

DebugOutputHook SetDebugOutputHook(DebugOutputHook hook)
{
    DebugOutputHook previous = g_debugOutputHook;
    g_debugOutputHook = hook;
    return previous;
}

void DebugOutput(const wchar_t* text)
{
    // Reads the hook once, so the test and the call use the same pointer even if the hook is
    // replaced in between.
    DebugOutputHook hook = g_debugOutputHook;
    if (hook) hook(text);
    OutputDebugStringW(text);
}

namespace {
void DebugPrintV(const wchar_t* format, va_list args)
{
    // Zeroed first because SafeVsnwprintf leaves the buffer untouched when it refuses its
    // arguments; the output is then an empty text. Longer lines are cut at 1023 characters.
    wchar_t line[1024] = {};
    SafeStringTable.SafeVsnwprintf(line, 1024, 1023, format, args);
    DebugOutput(line);
}
}  // namespace

void ComponentDebugPrint(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugPrintV(format, args);
    va_end(args);
}

// The text serves as a format with component as its only argument, so it may hold one pointer
// specifier, and a literal percent sign must be doubled.
void SignalComponentFault(const wchar_t* text, IComponent* component)
{
    ComponentDebugPrint(text, component);
    // Without a debugger attached, the breakpoint exception would normally end the process, so the
    // break is made conditional.
    if (IsDebuggerPresent()) DebugBreak();
}

// The memory component belongs to this library: a program linking it statically gets it too.
LW_USE_COMPONENT(CMemoryManager);
