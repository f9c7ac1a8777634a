// The component runtime: the common interface of every component, the process-wide
// component registry, and the templates components are built from.
//
// Writing a component class:
//   struct IThing : IComponent { enum { COMPONENT_ID = 1234 }; virtual int DoIt(int) = 0; };
//   class CThing : public TComponent<IThing> {
//       int GetComponentID() override { return COMPONENT_ID; }
//       int DoIt(int x) override { COMPONENT_CALL_GUARD(); ... }
//       void Uninitialize() override { ... }
//   };
//   LW_REGISTER_COMPONENT(CThing, IThing::COMPONENT_ID, [] { return (IComponent*)new CThing; });
#pragma once

#include <windows.h>

#include <list>
#include <map>
#include <type_traits>

#include "component/helpers.h"

// Creator id every creation in this system passes (the module manager's id).
enum { CALVIO_CREATOR_ID = 361, MODULE_MANAGER_COMPONENT_ID = 361 };

// ---- the common interface --------------------------------------------------

struct IComponent {
    virtual int GetComponentID() = 0;
    virtual int GetVersion() = 0;
    // 0, or the call depth when deletion is deferred to the outermost running operation.
    virtual int Release(int force) = 0;
    virtual int GetAutoRelease() = 0;
    virtual int SetAutoRelease(int flag) = 0;
    virtual int Reserved1() = 0;
    virtual int Reserved2() = 0;
    virtual int Reserved3() = 0;
};

// The host's module manager (component 361). Only its module-idle notice (slot 13) is
// used here; slots 8 to 12 belong to the host.
struct IModuleManager : IComponent {
    enum { COMPONENT_ID = MODULE_MANAGER_COMPONENT_ID };
    virtual int HostSlot8() = 0;
    virtual int HostSlot9() = 0;
    virtual int HostSlot10() = 0;
    virtual int HostSlot11() = 0;
    virtual int HostSlot12() = 0;
    virtual int OnModuleIdle(HINSTANCE module) = 0;
};

// ---- registry ----------------------------------------------------------------

typedef IComponent* (*ComponentCreator)();

enum { MAX_COMPONENT_CREATORS = 512, MODULE_PATH_CAPACITY = 260 };

void RegisterComponentCreator(int componentId, ComponentCreator creator);
ComponentCreator FindComponentCreator(int componentId);
IComponent* CreateComponentById(int componentId, int creatorId);
void RemoveComponent(IComponent* component, int allowUnload);
void DumpLeakedComponents();
void ComponentDebugPrint(const wchar_t* format, ...);
int SetModulePath(const wchar_t* path);
const wchar_t* GetStoredModulePath();  // the module path (empty unless SetModulePath stored one)
int EnumComponentCreators(int* ids, int capacity);
void ReleaseAutoReleaseComponents();
int IsRegistryEmpty();
int IsRegistryEnabled();
int SetRegistryEnabled(int enabled);
void InitRegistryLock();
void LockRegistry();
void UnlockRegistry();
void ShutdownRegistry();

// Module instance handle stored by DllMain at process attach (null in a program).
HINSTANCE GetModuleInstance();
void SetModuleInstance(HINSTANCE instance);

// Static registration: one per component class, in the class's source file. The
// anchor lets a program that links the library statically pull the file in with
// LW_USE_COMPONENT(name) (the DLL links every module whole).
struct CComponentRegistration {
    CComponentRegistration(int componentId, ComponentCreator creator)
    {
        RegisterComponentCreator(componentId, creator);
    }
};
#define LW_REGISTER_COMPONENT(name, componentId, creator)                     \
    extern "C" { int lw_component_anchor_##name = 0; }                          \
    static CComponentRegistration lw_component_registration_##name(componentId, creator)
#define LW_USE_COMPONENT(name)                                                  \
    extern "C" { extern int lw_component_anchor_##name; }                       \
    static int* volatile lw_component_use_##name __attribute__((used)) = &lw_component_anchor_##name

// `Invoke(1420, out)` constructs the game-login handler through this factory, which the
// handler's source file sets during static initialisation. The factory returns the
// handler's host face (its first face), or null when the allocation fails.
typedef void* (*HandlerFactory)();
void SetHandlerFactory(HandlerFactory factory);
HandlerFactory GetHandlerFactory();
// In the handler's source file: static CHandlerFactoryRegistration registration(&MakeHandler);
struct CHandlerFactoryRegistration {
    explicit CHandlerFactoryRegistration(HandlerFactory factory) { SetHandlerFactory(factory); }
};

// ---- debugger output -----------------------------------------------------------

// Every text this layer writes to the debugger goes through DebugOutput: first to the
// hook (when one is set; tests read the text there), then to OutputDebugStringW.
typedef void (*DebugOutputHook)(const wchar_t* text);
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);  // returns the previous hook
void DebugOutput(const wchar_t* text);

// A programming error of a component's caller: written to the debugger output, and a
// break into the debugger only when one is attached. Processing carries on.
void SignalComponentFault(const wchar_t* text, IComponent* component);

// ---- casts between a component's faces ----------------------------------------

template <class I>
I* ComponentCast(IComponent* component)
{
    if (!component) return nullptr;
    if constexpr (std::is_base_of<IComponent, I>::value) return static_cast<I*>(component);
    else return dynamic_cast<I*>(component);
}

template <class I>
IComponent* ComponentFace(I* pointer)
{
    if (!pointer) return nullptr;
    if constexpr (std::is_base_of<IComponent, I>::value) return static_cast<IComponent*>(pointer);
    else return dynamic_cast<IComponent*>(pointer);
}

// ---- holders -------------------------------------------------------------------

// Untyped part of a holder: the held component's IComponent face.
class TCalvioPtrBase {
public:
    TCalvioPtrBase() = default;
    virtual ~TCalvioPtrBase() { Reset(); }
    TCalvioPtrBase(const TCalvioPtrBase&) = delete;
    TCalvioPtrBase& operator=(const TCalvioPtrBase&) = delete;

    IComponent* Component() const { return m_component; }
    // Releases the held component (Release (0)) and empties the holder.
    void Reset()
    {
        IComponent* held = m_component;
        m_component = nullptr;
        ForgetInterface();
        if (held) held->Release(0);
    }
    // Gives the component away: the holder's destruction then releases nothing.
    IComponent* DetachComponent()
    {
        IComponent* held = m_component;
        m_component = nullptr;
        ForgetInterface();
        return held;
    }

protected:
    virtual void ForgetInterface() {}
    IComponent* m_component = nullptr;
};

// Holder of one component created by id, seen through interface I.
template <class I>
class TCalvioPtr : public TCalvioPtrBase {
public:
    TCalvioPtr() = default;
    explicit TCalvioPtr(int componentId)
    {
        if (componentId == 0) ComponentDebugPrint(L"[Calvio_Error] TCalvioPtr with ComponentId = 0\n");
        Create(componentId);
    }
    ~TCalvioPtr() override { Reset(); }

    // Creates the component (the holder must be empty); true when one came back.
    bool Create(int componentId)
    {
        Reset();
        IComponent* created = CreateComponentById(componentId, CALVIO_CREATOR_ID);
        if (!created) return false;
        created->SetAutoRelease(0);
        m_component = created;
        m_pointer = ComponentCast<I>(created);
        return true;
    }
    I* Get() const { return m_pointer; }
    I* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    I* Detach()
    {
        I* pointer = m_pointer;
        DetachComponent();
        return pointer;
    }

protected:
    void ForgetInterface() override { m_pointer = nullptr; }

private:
    I* m_pointer = nullptr;
};

// ---- cache of fetched components ---------------------------------------------

class TComponentCache {
public:
    TComponentCache() = default;
    virtual ~TComponentCache()
    {
        DeleteHeld();
        m_held.clear();
        ReleaseAll();
    }
    TComponentCache(const TComponentCache&) = delete;
    TComponentCache& operator=(const TComponentCache&) = delete;

    // The cached instance of I::COMPONENT_ID, created and cached on first request.
    template <class I>
    int GetComponent(I** out)
    {
        if (!out) return 0;
        auto found = m_cached.find(I::COMPONENT_ID);
        if (found != m_cached.end()) {
            *out = ComponentCast<I>(found->second->Component());
            return 1;
        }
        TCalvioPtr<I>* holder = new TCalvioPtr<I>(I::COMPONENT_ID);
        if (!holder->Get()) {
            delete holder;
            return 0;
        }
        m_cached[I::COMPONENT_ID] = holder;
        *out = holder->Get();
        return 1;
    }

    // Gives a component back: through its holder in the map or the list, or directly.
    template <class I>
    int ReleaseComponent(I** pointer)
    {
        if (!pointer || !*pointer) return 0;
        IComponent* face = ComponentFace(*pointer);
        *pointer = nullptr;
        if (!ReleaseCached(face) && !ReleaseHeld(face) && face) face->Release(0);
        return 1;
    }

    int ReleaseCached(IComponent* component)
    {
        return ReleaseFrom(m_cached, component, [](auto& entry) { return entry.second; });
    }
    int ReleaseHeld(IComponent* component)
    {
        return ReleaseFrom(m_held, component, [](auto& entry) { return entry; });
    }

    // Destroys every holder of the map (each releases its component), then empties it.
    void ReleaseAll()
    {
        std::map<int, TCalvioPtrBase*> holders;
        holders.swap(m_cached);
        for (auto& entry : holders) delete entry.second;
    }

    // Destroys every holder of the list without unlinking (just before the list goes).
    void DeleteHeld()
    {
        for (TCalvioPtrBase* holder : m_held) delete holder;
    }

protected:
    std::map<int, TCalvioPtrBase*> m_cached;
    std::list<TCalvioPtrBase*> m_held;

private:
    // Drops the entry whose holder holds component, then releases the component once.
    template <class Container, class HolderOf>
    static int ReleaseFrom(Container& holders, IComponent* component, HolderOf holderOf)
    {
        if (!component) return 0;
        for (auto it = holders.begin(); it != holders.end(); ++it) {
            TCalvioPtrBase* holder = holderOf(*it);
            if (holder->Component() != component) continue;
            holders.erase(it);
            holder->DetachComponent();
            delete holder;
            component->Release(0);
            return 1;
        }
        return 0;
    }
};

// ---- call guard ------------------------------------------------------------------

// Stands at the top of every guarded operation: signals a call on a component that is
// no longer alive, counts the depth, and finishes a release asked for during the call.
// The depth is changed atomically: a component may be entered from a second thread.
class TCallGuard {
public:
    TCallGuard(volatile LONG* alive, volatile LONG* depth, IComponent* owner)
        : m_alive(alive), m_depth(depth), m_owner(owner)
    {
        if (*m_alive == 0)
            SignalComponentFault(L"Calvio[Error]: Call into a component that is no longer alive. "
                                 L"IComponent* = 0x%p\n", m_owner);
        InterlockedIncrement(m_depth);
    }
    virtual ~TCallGuard()
    {
        // Nothing of the owner is touched after Release: it may delete the owner.
        if (InterlockedDecrement(m_depth) == 0 && *m_alive == 0) m_owner->Release(0);
    }
    TCallGuard(const TCallGuard&) = delete;
    TCallGuard& operator=(const TCallGuard&) = delete;

private:
    volatile LONG* m_alive;
    volatile LONG* m_depth;
    IComponent* m_owner;
};

#define COMPONENT_CALL_GUARD() TCallGuard lwCallGuard_(&this->m_alive, &this->m_depth, this->ComponentSelf())

// ---- component base ------------------------------------------------------------------

template <class Itf>
class TComponent : public Itf, public TComponentCache {
public:
    TComponent() = default;

    int GetVersion() override { return 1; }

    int Release(int force) override
    {
        if (!IsRegistryEnabled()) return 0;
        if (m_singleton && !force) return 0;
        if (m_alive && !m_shuttingDown) {
            // The shutdown holds the object like a running operation: a Release called
            // back from Uninitialize (or from a cached component's release) runs neither
            // the shutdown again nor the deletion, and leaves both to this call.
            m_shuttingDown = 1;
            InterlockedIncrement(&m_depth);
            Uninitialize();
            ReleaseAll();
            m_alive = 0;
            InterlockedDecrement(&m_depth);
        }
        LONG depth = m_depth;
        if (depth != 0) return static_cast<int>(depth);
        IComponent* self = ComponentSelf();
        int id = this->GetComponentID();
        delete static_cast<TComponentCache*>(this);
        RemoveComponent(self, id != MODULE_MANAGER_COMPONENT_ID);
        return 0;
    }

    int GetAutoRelease() override { return m_autoRelease; }
    int SetAutoRelease(int flag) override { return m_autoRelease = flag; }
    int Reserved1() override { return 0; }
    int Reserved2() override { return 0; }
    int Reserved3() override { return 0; }

    // Appended after the interface's operations, in this order.
    virtual void Uninitialize() = 0;
    virtual int GetModulePath(const wchar_t* text, wchar_t* buffer, int capacity)
    {
        if (!buffer || capacity <= 0) return 0;
        const wchar_t* source = (text && text[0]) ? text : GetStoredModulePath();
        return SafeStringTable.SafeWcscpy(buffer, capacity, source);
    }
    ~TComponent() override
    {
        if (m_alive || m_depth != 0)
            SignalComponentFault(L"Calvio[Error]: A component is destroyed while alive or in a call. "
                                 L"IComponent* = 0x%p\n", ComponentSelf());
    }

    IComponent* ComponentSelf() { return static_cast<IComponent*>(static_cast<Itf*>(this)); }
    int IsAlive() const { return m_alive != 0; }
    int CallDepth() const { return static_cast<int>(m_depth); }

    // Creates a component that the caller owns (give it back with ReleaseComponent).
    template <class I>
    int CreateInstance(I** out, int componentId)
    {
        if (!out) return 0;
        TCalvioPtr<I> holder(componentId);
        if (!holder.Get()) return 0;
        *out = holder.Detach();
        return 1;
    }
    // CreateComponentById (id, 361): no holder, auto-release flag untouched.
    IComponent* CreateComponentRaw(int componentId)
    {
        return CreateComponentById(componentId, CALVIO_CREATOR_ID);
    }

protected:
    volatile LONG m_alive = 1;
    volatile LONG m_depth = 0;
    int m_singleton = 0;
    int m_autoRelease = 0;
    int m_shuttingDown = 0;  // the first effective Release is running the shutdown
};

// ---- event sources ------------------------------------------------------------------

// The listener face of an event-raising component (the second face of its interface).
template <class Listener>
struct IEventSource {
    virtual int AddListener(Listener* listener, int cookie) = 0;
    virtual int RemoveListener(Listener* listener) = 0;
};

// A component with a listener set. Itf derives from IComponent and IEventSource<Listener>.
template <class Itf, class Listener>
class TEventSource : public TComponent<Itf> {
public:
    int AddListener(Listener* listener, int cookie) override
    {
        if (!listener) return 0;
        this->RemoveListener(listener);
        m_listeners[listener] = cookie;
        return 1;
    }
    int RemoveListener(Listener* listener) override
    {
        return m_listeners.erase(listener) ? 1 : 0;
    }
    int IsListener(Listener* listener) const { return m_listeners.count(listener) ? 1 : 0; }

    // Calls notify (listener, argument) on every listener of a snapshot of the set, in
    // ascending address order, skipping listeners removed during the delivery.
    template <class Notify>
    void FireEvent(Notify notify, int argument)
    {
        std::map<Listener*, int> snapshot(m_listeners);
        while (!snapshot.empty()) {
            Listener* listener = snapshot.begin()->first;
            snapshot.erase(snapshot.begin());
            if (m_listeners.count(listener)) notify(listener, argument);
        }
    }

private:
    std::map<Listener*, int> m_listeners;
};
