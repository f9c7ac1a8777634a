// The component runtime: live-component map, release protocol and call guard, holders,
// cache, event sources and timer holders.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "component/memory.h"
#include "component/timer.h"
#include "fake_host_timers.h"
#include "probe.h"

using namespace probe;

namespace {

// Only the event log starts fresh for each test. The live-component map and the registered
// creators last for the whole process, so a probe left unreleased would show up in later tests.
struct Runtime : ::testing::Test {
    void SetUp() override
    {
        RegisterProbe();
        Events().clear();
    }
};

// ---- live-component map ----------------------------------------------------------

TEST_F(Runtime, CreateByIdRecordsIdCreatorAndPointer)
{
    CProbe* probe = NewProbe();
    ASSERT_NE(probe, nullptr);
    std::vector<std::wstring> records = LiveRecords();
    // Searched for instead of comparing the whole list, because components from other tests, such
    // as the memory singleton, may be live as well.
    EXPECT_NE(std::find(records.begin(), records.end(), RecordOf(7001, 361, probe->ComponentSelf())), records.end());
    EXPECT_EQ(probe->Release(0), 0);
    // The probe is gone by now; only its address is looked up.
    EXPECT_FALSE(IsRecorded(probe));
}

TEST_F(Runtime, LeakReportTextsInAscendingPointerOrder)
{
    CProbe* a = NewProbe();
    CProbe* b = NewProbe();
    DebugCapture capture;
    DumpLeakedComponents();
    const std::vector<std::wstring>& lines = DebugCapture::Lines();
    const std::wstring ruler =
        L"Calvio[Error]:=================================================================\n";
    // Two rulers, the count line and at least the two probes made here.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), ruler);
    EXPECT_EQ(lines.back(), ruler);
    wchar_t count[80];
    // Three lines are not records, so a report of five lines must say Count:2.
    swprintf(count, 80, L"Calvio[Error]:Found leak Calvio components. Count:%d\n", int(lines.size() - 3));
    EXPECT_EQ(lines[1], count);
    std::vector<std::wstring> records(lines.begin() + 2, lines.end() - 1);
    std::vector<std::wstring> sorted = records;
    std::sort(sorted.begin(), sorted.end());  // fixed-width hex: text order is address order
    EXPECT_EQ(records, sorted);
    EXPECT_NE(std::find(records.begin(), records.end(), RecordOf(7001, 361, a)), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), RecordOf(7001, 361, b)), records.end());
    a->Release(0);
    b->Release(0);
}

TEST_F(Runtime, RemovingAnUnrecordedPointerWritesBothLinesInOrder)
{
    DebugCapture capture;
    // There is no object at this address, so the removal has to fail on the lookup alone, without
    // following the pointer.
    void* stranger = reinterpret_cast<void*>(0x1234);
    RemoveComponent(static_cast<IComponent*>(stranger), 0);
    ASSERT_EQ(DebugCapture::Lines().size(), 2u);
    EXPECT_EQ(DebugCapture::Lines()[0], L"Calvio[Error]: To remove a component not exist\n");
    EXPECT_EQ(DebugCapture::Lines()[1], L"Calvio[Error]: IComponent* = 0x00001234\n");
}

TEST_F(Runtime, MemoryComponentTwiceIsOneRecord)
{
    IComponent* first = CreateComponentById(IMemoryManager::COMPONENT_ID, 361);
    IComponent* second = CreateComponentById(IMemoryManager::COMPONENT_ID, 361);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    std::vector<std::wstring> records = LiveRecords();
    // The second request hands back a pointer that is already in the map, and recording it again
    // would make this count 2.
    EXPECT_EQ(std::count(records.begin(), records.end(), RecordOf(3, 361, first)), 1);
}

// Module manager (361): the host's; tests supply one to see the module-idle notice.
struct FakeModuleManager : TComponent<IModuleManager> {
    // The results are static because the manager is created and released within the notice, before
    // the test can look at it.
    static int notices;
    static HINSTANCE lastModule;
    static bool enabled;
    int GetComponentID() override { return COMPONENT_ID; }
    int HostSlot8() override { return 0; }
    int HostSlot9() override { return 0; }
    int HostSlot10() override { return 0; }
    int HostSlot11() override { return 0; }
    int HostSlot12() override { return 0; }
    int OnModuleIdle(HINSTANCE module) override
    {
        ++notices;
        lastModule = module;
        return 0;
    }
    void Uninitialize() override {}
    // The creator stays registered for the rest of the run. Returning null while disabled keeps
    // the manager out of the other tests.
    static IComponent* Create() { return enabled ? new FakeModuleManager : nullptr; }
};
int FakeModuleManager::notices;
HINSTANCE FakeModuleManager::lastModule;
bool FakeModuleManager::enabled;

TEST_F(Runtime, LastRemovalSendsTheModuleIdleNotice)
{
    RegisterComponentCreator(361, &FakeModuleManager::Create);
    // A singleton created by an earlier test refuses an ordinary release, so it has to be forced
    // out or the map could not become empty.
    CreateComponentById(3, 361)->Release(1);  // the memory singleton leaves the map
    // The notice depends on the whole map, so a leftover from another test makes this check
    // meaningless and not failed.
    if (!IsRegistryEmpty()) GTEST_SKIP() << "live components left by other tests";
    // Enabled only after the singleton has left, so that its removal cannot add to the notices
    // counted below.
    FakeModuleManager::enabled = true;
    SetModuleInstance(reinterpret_cast<HINSTANCE>(0x10000000));
    CProbe* probe = NewProbe();
    probe->Release(0);
    // Releasing the manager empties the map a second time, and that must not send a second notice.
    EXPECT_EQ(FakeModuleManager::notices, 1);
    EXPECT_EQ(FakeModuleManager::lastModule, reinterpret_cast<HINSTANCE>(0x10000000));
    EXPECT_EQ(IsRegistryEmpty(), 1);  // the manager itself was released and removed
    FakeModuleManager::enabled = false;
    SetModuleInstance(nullptr);
}

TEST_F(Runtime, ReleaseAutoReleaseComponentsRestartsAfterRemovals)
{
    CProbe* keep = NewProbe();
    CProbe* a = NewProbe();
    CProbe* b = NewProbe();
    CProbe* c = NewProbe();
    // Only a and c are marked; b can go only through a's hook, and keep must survive the walk.
    a->SetAutoRelease(1);
    c->SetAutoRelease(1);
    // a's release also releases b (not marked): the walk restarts and still ends.
    a->onUninitialize = [b] { b->Release(0); };
    // The tags are copied now because the probes are deleted by the time the events are checked.
    std::vector<std::string> tags = {std::to_string(a->m_tag), std::to_string(b->m_tag), std::to_string(c->m_tag)};
    ReleaseAutoReleaseComponents();
    EXPECT_TRUE(IsRecorded(keep));
    for (CProbe* gone : {a, b, c}) EXPECT_FALSE(IsRecorded(gone));
    // Occurrences are counted and no order is compared, since the order of the walk depends on
    // where the heap placed the probes.
    for (const std::string& tag : tags)
        for (const std::string& event : {"uninit " + tag, "dtor " + tag})
            EXPECT_EQ(std::count(Events().begin(), Events().end(), event), 1) << event;
    keep->Release(0);
}

TEST_F(Runtime, ReleaseAutoReleaseComponentsSkipsADeferredRelease)
{
    CProbe* busy = NewProbe();
    busy->SetAutoRelease(1);
    RunIn(busy, [&] {
        // Run has raised the call depth, so the marked probe stays in the map after its release. A
        // walk that restarted on it each time would not end.
        ReleaseAutoReleaseComponents();  // busy's release is deferred: its record stays
        EXPECT_TRUE(IsRecorded(busy));
    });
    // Leaving Run finishes the deferred release and removes the record.
    EXPECT_FALSE(IsRecorded(busy));
}

TEST_F(Runtime, ModulePath)
{
    CProbe* probe = NewProbe();
    // The # mark tells an untouched buffer from one that was set to an empty string.
    wchar_t buffer[260] = L"#";
    SetModulePath(nullptr);
    // A null or empty first argument asks for the stored path, which is itself empty after
    // SetModulePath(nullptr). Any other text is copied in its place.
    probe->GetModulePath(nullptr, buffer, 260);
    EXPECT_STREQ(buffer, L"");
    SetModulePath(L"C:\\game");
    probe->GetModulePath(L"", buffer, 260);
    EXPECT_STREQ(buffer, L"C:\\game");
    probe->GetModulePath(L"other", buffer, 260);
    EXPECT_STREQ(buffer, L"other");
    wcscpy(buffer, L"#");
    probe->GetModulePath(L"other", buffer, 0);
    EXPECT_STREQ(buffer, L"#");
    // Capacity 4 leaves room for three characters and the terminator, and this text has seven.
    probe->GetModulePath(L"toolong", buffer, 4);  // longer than capacity - 1: unchanged
    EXPECT_STREQ(buffer, L"#");
    std::wstring long_path(260, L'x');
    SetModulePath(long_path.c_str());  // does not fit with its terminator: emptied
    // The buffer still holds # here, so an empty result shows that the stored path was cleared,
    // not that the copy was refused.
    probe->GetModulePath(nullptr, buffer, 260);
    EXPECT_STREQ(buffer, L"");
    probe->Release(0);
}

// ---- release protocol and call guard --------------------------------------------------

TEST_F(Runtime, ReleaseOutsideCallsShutsDownOnceAndDeletes)
{
    CProbe* owner = NewProbe();
    IProbe* cached = nullptr;
    ASSERT_EQ(owner->GetComponent(&cached), 1);
    // Both tags are read before the release deletes the probes.
    int ownerTag = owner->m_tag, cachedTag = static_cast<CProbe*>(cached)->m_tag;
    EXPECT_EQ(owner->Release(0), 0);
    // The owner shuts down first and can still use its cached component then. The cached probe is
    // released next, complete with its destructor, before the owner's own destructor is logged.
    std::vector<std::string> expected = {"uninit " + std::to_string(ownerTag), "uninit " + std::to_string(cachedTag),
                                         "dtor " + std::to_string(cachedTag), "dtor " + std::to_string(ownerTag)};
    EXPECT_EQ(Events(), expected);
    EXPECT_FALSE(IsRecorded(owner));
    EXPECT_FALSE(IsRecorded(cached));
}

TEST_F(Runtime, ReleaseInsideACallIsFinishedByTheLastCallToLeave)
{
    CProbe* probe = NewProbe();
    int tag = probe->m_tag;
    RunIn(probe, [&] {
        // Inside a call, Release returns the current call depth, here 1. The second Release
        // returns the same and does not shut the probe down again, as the single uninit event
        // below shows.
        EXPECT_EQ(probe->Release(0), 1);
        EXPECT_EQ(probe->Release(0), 1);
        RunIn(probe, [&] {});  // entering a dead component is signalled, and carries on
        EXPECT_EQ(Events(), std::vector<std::string>{"uninit " + std::to_string(tag)});
        EXPECT_TRUE(IsRecorded(probe));
    });
    // The inner Run above also left its guard, but at a depth that was still above zero, so the
    // deletion waited for this outer call to return.
    EXPECT_EQ(Events().back(), "dtor " + std::to_string(tag));
    EXPECT_FALSE(IsRecorded(probe));
}

TEST_F(Runtime, NestedCallsReturnTheDepth)
{
    CProbe* probe = NewProbe();
    int result = -1;
    // Release runs two calls deep and returns 2. Leaving the inner call must not delete the probe,
    // because the outer one is still using it.
    RunIn(probe, [&] { RunIn(probe, [&] { result = probe->Release(0); }); });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(IsRecorded(probe));
}

TEST_F(Runtime, CallOnADeadComponentIsSignalledAndProcessingCarriesOn)
{
    CProbe* probe = NewProbe();
    DebugCapture capture;
    bool ranInner = false;
    RunIn(probe, [&] {
        probe->Release(0);
        // The guard reports the dead component but does not block the operation, so the inner body
        // still runs.
        RunIn(probe, [&] { ranInner = true; });
    });
    EXPECT_TRUE(ranInner);
    ASSERT_EQ(DebugCapture::Lines().size(), 1u);
    // rfind with position 0 is a prefix test, which leaves the rest of the message open.
    EXPECT_EQ(DebugCapture::Lines()[0].rfind(L"Calvio[Error]: Call into a component that is no longer alive.", 0), 0u);
}

TEST_F(Runtime, GuardLeftByExceptionFinishesTheRelease)
{
    CProbe* probe = NewProbe();
    int tag = probe->m_tag;
    // The guard leaves through its destructor while the stack unwinds, so the pending deletion
    // happens and the exception still reaches the caller.
    EXPECT_THROW(RunIn(probe, [&] {
        probe->Release(0);
        throw 1;
    }),
                 int);
    EXPECT_EQ(Events().back(), "dtor " + std::to_string(tag));
    EXPECT_FALSE(IsRecorded(probe));
}

// A component whose shutdown calls back into Release (a listener or a cached component
// giving it back): the shutdown runs once and the object is deleted once, by the
// outermost Release or, inside an operation, when that operation returns.
TEST_F(Runtime, ReleaseCalledBackDuringUninitializeShutsDownOnce)
{
    // Both routes are tried because the deletion falls to different code: to the outer Release
    // when no call is active, and to the guard when one is.
    for (bool insideACall : {false, true}) {
        SCOPED_TRACE(insideACall ? "inside an operation" : "outside calls");
        Events().clear();
        CProbe* probe = NewProbe();
        std::string tag = std::to_string(probe->m_tag);
        int calledBack = -1;
        // The hook re-enters Release while Uninitialize is still running; deleting the probe at
        // that point would destroy it under its own shutdown.
        probe->onUninitialize = [&] { calledBack = probe->Release(0); };
        int outer = -1;
        if (insideACall) {
            RunIn(probe, [&] {
                outer = probe->Release(0);
                EXPECT_EQ(Events(), std::vector<std::string>{"uninit " + tag});  // not deleted yet
                EXPECT_TRUE(IsRecorded(probe));
            });
        } else {
            outer = probe->Release(0);
        }
        // Inside the operation the outer Release returns the depth, 1. Outside it can finish the
        // job and returns 0.
        EXPECT_EQ(outer, insideACall ? 1 : 0);
        EXPECT_GT(calledBack, 0);  // deferred: the shutdown is still running
        EXPECT_EQ(Events(), (std::vector<std::string>{"uninit " + tag, "dtor " + tag}));
        EXPECT_FALSE(IsRecorded(probe));
    }
}

TEST_F(Runtime, DepthCountSurvivesTwoThreads)
{
    CProbe* probe = NewProbe();
    // Both threads share this empty, read-only function, so the call count in the probe is what
    // they contend for.
    std::function<void()> nothing = [] {};
    auto hammer = [&] {
        // With two threads this makes 400,000 pairs of entering and leaving, enough for a plain
        // unsynchronized counter to be likely to drift.
        for (int i = 0; i < 200000; ++i) probe->Run(&nothing);
    };
    std::thread other(hammer);
    hammer();
    other.join();
    EXPECT_EQ(probe->CallDepth(), 0);
    // A count stuck above zero would make this return the depth and put off the deletion for good.
    EXPECT_EQ(probe->Release(0), 0);
}

TEST_F(Runtime, DisabledRegistryAndSingletonRefuseRelease)
{
    CProbe* probe = NewProbe();
    SetRegistryEnabled(0);
    // The refusal returns 0, just like a completed release, so the empty event log is what tells
    // them apart.
    EXPECT_EQ(probe->Release(0), 0);
    EXPECT_TRUE(Events().empty());
    // The switch is global, so it has to be turned back on before the probe can be released here
    // or in later tests.
    SetRegistryEnabled(1);
    IComponent* memory = CreateComponentById(3, 361);
    // The singleton also answers 0 to an unforced release, and the Free call below shows that it
    // is still serving.
    EXPECT_EQ(memory->Release(0), 0);
    EXPECT_EQ(ComponentCast<IMemoryManager>(memory)->Free(nullptr), 1);  // still alive
    probe->Release(0);
}

// Slots the host and the other components rely on.
TEST_F(Runtime, AppendedOperationsFollowTheInterfaceSlots)
{
    CProbe* probe = NewProbe();
    // With the Microsoft ABI the first word of the face points to its table of virtual functions.
    // Calling by index shows that a caller knowing only slot numbers reaches the right function.
    void** table = *reinterpret_cast<void***>(static_cast<IComponent*>(probe));
    typedef int(__thiscall * ModulePathFn)(void*, const wchar_t*, wchar_t*, int);
    typedef void(__thiscall * UninitializeFn)(void*);
    wchar_t buffer[8] = L"";
    // IProbe has one operation (slot 8): Uninitialize is 9, GetModulePath 10.
    reinterpret_cast<ModulePathFn>(table[10])(static_cast<IComponent*>(probe), L"abc", buffer, 8);
    EXPECT_STREQ(buffer, L"abc");
    // This calls the function directly and bypasses the release protocol, so the probe stays alive
    // and the Release at the end shuts it down once more.
    reinterpret_cast<UninitializeFn>(table[9])(static_cast<IComponent*>(probe));
    EXPECT_EQ(Events().back(), "uninit " + std::to_string(probe->m_tag));

    IComponent* memory = CreateComponentById(3, 361);
    void** memoryTable = *reinterpret_cast<void***>(memory);
    // Emptied so that the text left by the probe cannot pass for a result from the memory
    // component.
    buffer[0] = 0;
    // One slot further than for the probe, whose interface adds a single operation before the
    // appended ones.
    reinterpret_cast<ModulePathFn>(memoryTable[11])(memory, L"xyz", buffer, 8);
    EXPECT_STREQ(buffer, L"xyz");
    probe->Release(0);
}

// ---- holders and cache ---------------------------------------------------------------------

TEST_F(Runtime, HolderOfIdZeroWritesOneLineAndHoldsNothing)
{
    // Started before the holder, because the line is written by the holder's constructor.
    DebugCapture capture;
    TCalvioPtr<IProbe> holder(0);
    EXPECT_EQ(holder.Get(), nullptr);
    ASSERT_EQ(DebugCapture::Lines().size(), 1u);
    EXPECT_EQ(DebugCapture::Lines()[0], L"[Calvio_Error] TCalvioPtr with ComponentId = 0\n");
}

TEST_F(Runtime, HolderClearsAutoReleaseAndReleasesOnDestruction)
{
    IProbe* held;
    {
        TCalvioPtr<IProbe> holder(IProbe::COMPONENT_ID);
        held = holder.Get();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->GetAutoRelease(), 0);
    }
    // The holder released its component when the block ended, so held is only an address to look
    // up.
    EXPECT_FALSE(IsRecorded(held));
    TCalvioPtr<IProbe> detached(IProbe::COMPONENT_ID);
    // Detach hands ownership to the caller. The Reset below then has nothing to release, and the
    // probe needs its own Release.
    IProbe* kept = detached.Detach();
    detached.Reset();
    EXPECT_TRUE(IsRecorded(kept));
    kept->Release(0);
}

TEST_F(Runtime, CacheGivesOneHolderPerIdAndKeepsTheSingletonAlive)
{
    CProbe* owner = NewProbe();
    IMemoryManager* first = nullptr;
    IMemoryManager* second = nullptr;
    ASSERT_EQ(owner->GetComponent(&first), 1);
    ASSERT_EQ(owner->GetComponent(&second), 1);
    EXPECT_EQ(first, second);
    // The second request for the same id is answered from the first holder, so no further one is
    // added.
    EXPECT_EQ(owner->m_cached.size(), 1u);
    EXPECT_EQ(owner->GetComponent<IMemoryManager>(nullptr), 0);
    // The owner gives up its holder with an unforced release, which the singleton refuses, so
    // first stays usable.
    owner->Release(0);
    void* block = first->Alloc(1, 8);  // not shut down by the owner's release
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(first->Free(block), 1);
}

TEST_F(Runtime, UnknownComponentLeavesTheOutPointer)
{
    struct INowhere : IComponent {
        enum { COMPONENT_ID = 7999 };
    };
    CProbe* owner = NewProbe();
    // A marker value that is only compared: a failed lookup must return 0 and leave the caller's
    // variable as it was, not set it to null.
    INowhere* out = reinterpret_cast<INowhere*>(0x55);
    EXPECT_EQ(owner->GetComponent(&out), 0);
    EXPECT_EQ(out, reinterpret_cast<INowhere*>(0x55));
    // A failed request must not leave an empty holder behind, or the cache would keep an entry for
    // an id that gave nothing.
    EXPECT_TRUE(owner->m_cached.empty());
    owner->Release(0);
}

TEST_F(Runtime, CreateInstanceThenReleaseComponent)
{
    CProbe* owner = NewProbe();
    IProbe* made = nullptr;
    ASSERT_EQ(owner->CreateInstance(&made, IProbe::COMPONENT_ID), 1);
    EXPECT_TRUE(IsRecorded(made));
    // Takes the address of the pointer so that it can be set to null. A second call with the same
    // variable then finds nothing to release and returns 0.
    EXPECT_EQ(owner->ReleaseComponent(&made), 1);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(owner->ReleaseComponent(&made), 0);
    IProbe* none = nullptr;
    EXPECT_EQ(owner->CreateInstance(&none, 7999), 0);

    IProbe* cached = nullptr;
    owner->GetComponent(&cached);
    // The component is recognized by its pointer value, not by the variable that GetComponent
    // filled. Using a copy also leaves cached intact for the lookup below.
    IProbe* alias = cached;
    EXPECT_EQ(owner->ReleaseComponent(&alias), 1);  // through its holder, released once
    EXPECT_TRUE(owner->m_cached.empty());
    // The cache entry and the record go together; an entry that stayed would be released again
    // with the owner.
    EXPECT_FALSE(IsRecorded(cached));
    owner->Release(0);
}

// A component whose IComponent face is not its first face.
struct IRemote {
    enum { COMPONENT_ID = 7002 };
    virtual int Ping() = 0;
};
// IRemote is the first base, so a pointer to the IComponent face differs from the address of the
// object. Code that mixes up the two would call through the wrong function table.
class CRemote : public IRemote, public TComponent<IComponent> {
public:
    int Ping() override { return 42; }
    int GetComponentID() override { return IRemote::COMPONENT_ID; }
    void Uninitialize() override { Events().push_back("remote uninit"); }
    // The static_cast moves the pointer from the start of the object to its IComponent face, which
    // is the one the runtime records.
    static IComponent* Create() { return static_cast<IComponent*>(new CRemote); }
};

TEST_F(Runtime, ComponentFaceOfAFurtherBaseHasUninitializeInSlot8)
{
    CRemote* remote = new CRemote;
    IComponent* face = static_cast<IComponent*>(remote);
    // The table is read through the face, so these are the slots a holder of an IComponent pointer
    // sees and not those of IRemote.
    void** table = *reinterpret_cast<void***>(face);
    typedef void(__thiscall * UninitializeFn)(void*);
    typedef int(__thiscall * ModulePathFn)(void*, const wchar_t*, wchar_t*, int);
    // IComponent takes slots 0 to 7 and this component adds none to that face, so Uninitialize
    // moves up to 8 and GetModulePath to 9.
    reinterpret_cast<UninitializeFn>(table[8])(face);
    EXPECT_EQ(Events(), std::vector<std::string>{"remote uninit"});
    wchar_t buffer[8] = L"";
    reinterpret_cast<ModulePathFn>(table[9])(face, L"p", buffer, 8);
    EXPECT_STREQ(buffer, L"p");
    DebugCapture capture;
    delete static_cast<TComponentCache*>(remote);  // still alive: signalled, and carries on
    ASSERT_EQ(DebugCapture::Lines().size(), 1u);
    EXPECT_EQ(DebugCapture::Lines()[0].rfind(L"Calvio[Error]: A component is destroyed while alive", 0), 0u);
}

TEST_F(Runtime, HolderOfAnInterfaceThatIsNotTheComponentFace)
{
    // Needed only here, as the previous test makes its object with new and leaves the map alone.
    RegisterComponentCreator(IRemote::COMPONENT_ID, &CRemote::Create);
    IComponent* face;
    {
        TCalvioPtr<IRemote> holder(IRemote::COMPONENT_ID);
        ASSERT_NE(holder.Get(), nullptr);
        EXPECT_EQ(holder->Ping(), 42);
        face = holder.Component();
        // Both sides are cast to void pointers so that raw addresses are compared, without any
        // adjustment between base classes.
        EXPECT_NE(static_cast<void*>(face), static_cast<void*>(holder.Get()));
        EXPECT_TRUE(IsRecorded(face));
    }
    // The holder was typed on IRemote, which has no Release, so it must have given the component
    // back through the face it kept.
    EXPECT_EQ(Events(), std::vector<std::string>{"remote uninit"});
    EXPECT_FALSE(IsRecorded(face));
}

// ---- event sources --------------------------------------------------------------------------

struct IChatter {
    virtual int ListenerReady() = 0;
    virtual void OnNews(int value) = 0;
};
struct IChannel : IComponent, IEventSource<IChatter> {
    enum { COMPONENT_ID = 7003 };
    virtual void Publish(int value) = 0;
};
class CChannel : public TEventSource<IChannel, IChatter> {
public:
    int GetComponentID() override { return COMPONENT_ID; }
    void Uninitialize() override {}
    void Publish(int value) override
    {
        // A listener may release the channel from its callback. The guard puts off the deletion
        // until the delivery has finished.
        COMPONENT_CALL_GUARD();
        // The lambda captures nothing and receives the value as an argument, once for each
        // listener served.
        FireEvent([](IChatter* listener, int v) { listener->OnNews(v); }, value);
    }
};

struct Chatter : IChatter {
    // Points to one log shared by the listeners of a test, which makes the order between them
    // visible. It has to be set before any news arrives.
    std::vector<std::pair<Chatter*, int>>* log;
    std::function<void()> onNews;
    int ListenerReady() override { return 1; }
    void OnNews(int value) override
    {
        // Logged before the hook runs, so a hook that changes the listener set cannot disturb the
        // recorded order.
        log->push_back({this, value});
        if (onNews) onNews();
    }
};

TEST_F(Runtime, FireEventSkipsRemovedAndLateListenersInAddressOrder)
{
    std::vector<std::pair<Chatter*, int>> log;
    // Array elements lie at rising addresses, so index order is also the expected order of
    // delivery.
    Chatter listeners[3];
    for (Chatter& c : listeners) c.log = &log;
    Chatter late;
    late.log = &log;
    CChannel* channel = new CChannel;
    IEventSource<IChatter>* source = channel;
    // added in reverse to show delivery follows addresses, not insertion
    for (int i = 2; i >= 0; --i) source->AddListener(&listeners[i], i);
    // Runs during the first delivery of the round, while listeners 1 and 2 are still waiting.
    // Removing 1 must take effect at once, whereas late has to wait for the next round wherever
    // its address falls.
    listeners[0].onNews = [&] {
        source->RemoveListener(&listeners[1]);
        source->AddListener(&late, 9);
    };
    channel->Publish(5);
    // Value 5 reaches only 0 and 2: 1 was removed before its turn and late joined after the round
    // had begun.
    std::vector<std::pair<Chatter*, int>> expected = {{&listeners[0], 5}, {&listeners[2], 5}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(channel->IsListener(&late), 1);
    EXPECT_EQ(channel->IsListener(&listeners[1]), 0);

    // adding a listener twice keeps one entry
    log.clear();
    // Without this, the second round would run the hook again and change the listener set once
    // more.
    listeners[0].onNews = nullptr;
    source->AddListener(&listeners[2], 7);
    // Null is refused with 0, so a delivery does not meet an empty entry.
    EXPECT_EQ(source->AddListener(nullptr, 1), 0);
    channel->Publish(6);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::make_pair(&listeners[2], 6)), 1);
    EXPECT_EQ(log.size(), 3u);  // 0, 2 and late
    channel->Release(0);  // not recorded (made by new): only the not-exist lines
}

// ---- timer holders ---------------------------------------------------------------------------

struct IWatched : IComponent {
    enum { COMPONENT_ID = 7004 };
};
class CWatched : public TComponent<IWatched>, public TTimerHolder<CWatched> {
public:
    // Gives the timer holder the object on which it calls the handlers passed to ArmTimeout and
    // ArmTick.
    CWatched() : TTimerHolder<CWatched>(this) {}
    int GetComponentID() override { return COMPONENT_ID; }
    void Uninitialize() override {}
    void OnTimeout(int) { ++timeouts; }
    void OnTick(int) { ++ticks; }
    int timeouts = 0, ticks = 0;
};

using fake_timers::FakeHostTimers;

struct TimerHolder : Runtime {
    // Overriding replaces the base SetUp, so it is called explicitly to register the probe and
    // clear the events.
    void SetUp() override
    {
        Runtime::SetUp();
        FakeHostTimers::Install();
        FakeHostTimers::Clear();
        FakeHostTimers::Enable(true);
    }
    // Switched off again so that tests outside this fixture do not get the fake timers.
    void TearDown() override { FakeHostTimers::Enable(false); }
};

TEST_F(TimerHolder, ArmingTwiceRetiresTheFirstAndReleasesBothAtTheEnd)
{
    CWatched* owner = new CWatched;
    // The same handler is armed twice, so only the two durations tell the first timer from its
    // replacement.
    owner->ArmTimeout(5000, &CWatched::OnTimeout);
    owner->ArmTimeout(6000, &CWatched::OnTimeout);
    owner->ArmTick(1000, &CWatched::OnTick);
    // Component 51 supplies the time-out timers and 50 the tick timers.
    auto timeouts = FakeHostTimers::Of(51);
    auto ticks = FakeHostTimers::Of(50);
    ASSERT_EQ(timeouts.size(), 2u);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(timeouts[0]->milliseconds, 5000);
    EXPECT_EQ(timeouts[0]->stops, 1) << "the first is stopped when re-armed";
    EXPECT_FALSE(timeouts[0]->released) << "and kept until the owner goes";
    EXPECT_EQ(timeouts[1]->milliseconds, 6000);
    EXPECT_EQ(ticks[0]->milliseconds, 1000);
    for (auto& state : FakeHostTimers::All()) {
        EXPECT_EQ(state->starts, 1);
        EXPECT_EQ(state->extraArgumentSum, 0);
        // The tick timer is started with three extra arguments and the time-out timer with two.
        // The sum above shows that they add up to zero.
        EXPECT_EQ(state->extraArgumentCount, state->componentId == 50 ? 3 : 2);
    }
    EXPECT_EQ(timeouts[1]->sink, owner->TimeoutSink());
    EXPECT_EQ(ticks[0]->sink, owner->TickSink());
    ASSERT_NE(owner->TimeoutTimer(), nullptr);
    // the time-out face comes first in the holder
    EXPECT_EQ(static_cast<void*>(owner->TimeoutSink()), static_cast<void*>(static_cast<TTimerHolder<CWatched>*>(owner)));

    // Two time-out timers exist, but the retired one was stopped and does not fire, hence 1.
    EXPECT_EQ(FakeHostTimers::Fire(51), 1);
    EXPECT_EQ(FakeHostTimers::Fire(50), 1);
    // A tick timer keeps running after it fires, so the second firing reaches the owner as well
    // and ticks becomes 2.
    FakeHostTimers::Fire(50);
    EXPECT_EQ(owner->timeouts, 1);
    EXPECT_EQ(owner->ticks, 2);
    EXPECT_EQ(owner->TimeoutSink()->SinkReady(), 1);
    owner->StopTick();
    EXPECT_EQ(FakeHostTimers::Fire(50), 0);
    EXPECT_NE(owner->TickTimer(), nullptr) << "a stopped timer stays current";

    owner->Release(0);  // not recorded: only the not-exist lines
    // Covers the retired timer, the stopped one and the one still running: releasing the owner
    // gives back all three.
    for (auto& state : FakeHostTimers::All()) EXPECT_TRUE(state->released) << state->serial;
    EXPECT_EQ(timeouts[1]->stops, 0) << "released without StopTimer";
}

TEST_F(TimerHolder, WithoutTimerComponentsArmingStartsNothing)
{
    // SetUp has just enabled the fake timers, so they are turned off again before anything is
    // armed.
    FakeHostTimers::Enable(false);
    CWatched* owner = new CWatched;
    owner->ArmTimeout(5000, &CWatched::OnTimeout);
    owner->ArmTick(1000, &CWatched::OnTick);
    // Stopping must cope with a timer that was never obtained, since arming gives the owner no
    // sign that it failed.
    owner->StopTimeout();
    owner->StopTick();
    EXPECT_EQ(owner->TimeoutTimer(), nullptr);
    EXPECT_EQ(owner->TickTimer(), nullptr);
    EXPECT_TRUE(FakeHostTimers::All().empty());
    owner->Release(0);
}

}  // namespace

// ---- Invoke -------------------------------------------------------------------------------------

extern "C" int __cdecl Invoke(int componentId, void** out);

namespace {
// Counts from the start of the process and is not reset, so the zero expected below relies on no
// earlier use of the factory.
int g_factoryCalls;
void* g_factoryResult;
void* CountingFactory()
{
    ++g_factoryCalls;
    return g_factoryResult;
}
}  // namespace

TEST_F(Runtime, InvokeHandsOutOnlyTheHandler)
{
    void* sentinel = reinterpret_cast<void*>(0x77);
    // A marker that is neither null nor the handler, which separates an untouched out pointer from
    // one set to null.
    void* out = sentinel;
    SetHandlerFactory(nullptr);
    Invoke(1420, &out);
    EXPECT_EQ(out, nullptr) << "no handler: as for a failed allocation";

    int handler = 0;
    g_factoryResult = &handler;
    SetHandlerFactory(&CountingFactory);
    // Includes both neighbours of 1420, the ids of the memory and tick timer components, and zero
    // and negative values. None of them may touch the out pointer or reach the factory.
    for (int id : {0, 3, 50, 1419, 1421, 1425, -1}) {
        out = sentinel;
        Invoke(id, &out);
        EXPECT_EQ(out, sentinel) << id;
    }
    EXPECT_EQ(g_factoryCalls, 0);
    Invoke(1420, nullptr);
    EXPECT_EQ(g_factoryCalls, 0) << "nothing is made for a null out pointer";
    Invoke(1420, &out);
    EXPECT_EQ(out, &handler);
    EXPECT_EQ(g_factoryCalls, 1);
    // The handler is handed over as a plain pointer and does not enter the live-component map.
    EXPECT_FALSE(IsRecorded(&handler));
    // The factory returns the address of a local variable, so it has to be unset before that
    // variable goes out of scope.
    SetHandlerFactory(nullptr);
}
