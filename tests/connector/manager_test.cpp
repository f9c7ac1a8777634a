// The connector manager over a connector double: server-list files (good, damaged with
// a backup, both damaged), the order of attempts, exclusion and catalogs, the remembered
// server, time-outs driven by a stand-in for the tick timer, added servers, detection,
// and what it hands to each connector.
#include <stddef.h>

#include <algorithm>

#include "manager_test_util.h"

// Each test loads a server list, calls Connect and then plays the connector's part by hand:
// failing, succeeding, receiving or closing through the live double. The doubles record what they
// were given, and attempts are compared as strings in which a server known by name has nothing
// before the bar. Timer ticks and detector answers also come when a test fires them. The records
// and the listener's events pile up across Connects, so a test clears them before it checks a new
// round.
LW_USE_COMPONENT(CConnectorManager);

namespace {

using namespace managertest;

typedef std::vector<std::string> Strings;

// Builds the text the listener records for a failure, with the code in upper-case hex. The cast
// prints a negative code as its unsigned bit pattern: -1 would give "failed:FFFFFFFF".
std::string Fails(int code)
{
    char text[32];
    sprintf(text, "failed:%X", static_cast<unsigned>(code));
    return text;
}

// ---- server-list files ---------------------------------------------------------------

TEST_F(ManagerTest, ServerListFiles)
{
    std::vector<std::string> forty;
    for (int i = 1; i <= 40; ++i) forty.push_back("10.0.1." + std::to_string(i));
    Strings first32;
    // 443 is the port expected wherever a list names no ports.
    for (int i = 1; i <= 32; ++i) first32.push_back(Attempt("10.0.1." + std::to_string(i), 443));
    std::vector<int> twelve{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Strings tenPorts;
    for (int p = 1; p <= 10; ++p) tenPorts.push_back(Attempt("10.0.0.1", p));

    // In the row with catalogs, '  7 ' reads as 7 and matches, 'x' does not, so servers 1 and 3
    // remain. Port ' 81 ' reads as 81, but the first host keeps its leading blanks and is passed
    // on as a name. The long host in the last row has 26 + 1 + 5 = 32 characters, one case where a
    // server is dropped for its length.
    struct Case {
        const char* what;
        std::string xml;
        int catalog;
        Strings attempts;
    } cases[] = {
        {"each server on each port, in order",
         ListXml({"10.0.0.1", "10.0.0.2", "pic.example"}, {80, 8080}), 0,
         {Attempt("10.0.0.1", 80), Attempt("10.0.0.1", 8080), Attempt("10.0.0.2", 80), Attempt("10.0.0.2", 8080),
          "|pic.example:80", "|pic.example:8080"}},
        {"count 5 with server1, server2 and server4: the first gap ends the list",
         "<Server><S count='5'><server1 host='10.0.0.1'/><server2 host='10.0.0.2'/><server4 host='10.0.0.4'/>"
         "</S></Server>",
         0, {Attempt("10.0.0.1", 443), Attempt("10.0.0.2", 443)}},
        {"a server without a host ends the list",
         "<Server><S count='3'><server1 host='10.0.0.1'/><server2 catalog='0'/><server3 host='10.0.0.3'/>"
         "</S></Server>",
         0, {Attempt("10.0.0.1", 443)}},
        {"count 40 reads 32", ListXml(forty, {}), 0, first32},
        {"twelve ports read ten", ListXml({"10.0.0.1"}, twelve), 0, tenPorts},
        {"names in any case, numbers with blanks, hosts untrimmed, catalogs",
         "<server><S count=' 3 '><SERVER1 catalog='  7 ' host='  pic.example'/><server2 catalog='x' "
         "host='10.0.0.2'/><server3 catalog='7' host='10.0.0.3'/><PortList count='1' port1=' 81 '/></S></server>",
         7, {"|  pic.example:81", Attempt("10.0.0.3", 81)}},
        {"a host of 32 characters is not taken",
         "<Server><S count='2'><server1 host='10.0.0.1'/><server2 host='abcdefghijklmnopqrstuvwxyz.abcde'/>"
         "</S></Server>",
         0, {Attempt("10.0.0.1", 443)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeConnector::All().clear();
        listener.events.clear();
        // One manager serves all rows, so the catalog is set for each; the row after the one with
        // catalog 7 needs 0 again.
        manager->SetCatalogID(c.catalog);
        ASSERT_EQ(1, Load(c.xml));
        ASSERT_TRUE(manager->Connect());
        EXPECT_EQ(c.attempts, FailAll());
        // the connector's own failure codes are not passed on; one failure at the end
        EXPECT_EQ(Strings{Fails(MANAGER_ERR_NO_SERVER_LEFT)}, listener.events);
        EXPECT_EQ(nullptr, Live());
    }
}

TEST_F(ManagerTest, AListThatDoesNotLoadLeavesTheServersAsTheyWere)
{
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1"}, {80})));
    // Count zero, count negative, section absent, count absent, wrong root, root left open, and
    // plain text.
    const char* bad[] = {
        "<Server><S count='0'><server1 host='10.0.0.9'/></S></Server>",
        "<Server><S count='-2'><server1 host='10.0.0.9'/></S></Server>",
        "<Server><T count='1'><server1 host='10.0.0.9'/></T></Server>",
        "<Server><S><server1 host='10.0.0.9'/></S></Server>",
        "<Other><S count='1'><server1 host='10.0.0.9'/></S></Other>",
        "<Server><S count='1'><server1 host='10.0.0.9'/></S>",
        "not xml at all",
    };
    for (const char* xml : bad) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(0, Load(xml));
    }
    EXPECT_EQ(0, manager->LoadServers(dir.File(L"missing.xml").c_str(), L"S"));
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.1", 80)}, FailAll());
    // Seven bad texts and the missing file make eight logged failures; the good load adds none.
    EXPECT_EQ(8, logger.Count(L"CConnectorManager::LoadServers Fail!"));
}

TEST_F(ManagerTest, ADamagedListIsReplacedByItsBackup)
{
    const std::string good = ListXml({"10.0.0.5"}, {90});
    ASSERT_TRUE(dir.Write(L"list.xml.backup", good));
    // read-only: made writable first
    ASSERT_TRUE(dir.Write(L"list.xml", "<Server><S count='1'>"));
    ASSERT_TRUE(SetFileAttributesW(dir.File(L"list.xml").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(1, manager->LoadServers(dir.File(L"list.xml").c_str(), L"S"));
    // The backup's content is written over the damaged file, so a later load finds a good list
    // under the usual name.
    EXPECT_EQ(good, dir.Read(L"list.xml"));
    EXPECT_EQ(0u, GetFileAttributesW(dir.File(L"list.xml").c_str()) & FILE_ATTRIBUTE_READONLY);
    // The damaged first read is logged even though the load as a whole succeeds.
    EXPECT_EQ(1, logger.Count(L"fail!"));
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.5", 90)}, FailAll());

    // both damaged: no list, and the servers stay
    ASSERT_TRUE(dir.Write(L"two.xml", "<Server>"));
    // This backup is damaged too, as its root element is left open.
    ASSERT_TRUE(dir.Write(L"two.xml.backup", "<Server><S/>"));
    EXPECT_EQ(0, manager->LoadServers(dir.File(L"two.xml").c_str(), L"S"));
    // damaged without a backup
    ASSERT_TRUE(dir.Write(L"three.xml", "<Server>"));
    EXPECT_EQ(0, manager->LoadServers(dir.File(L"three.xml").c_str(), L"S"));
    // Drops the attempt recorded above, which would otherwise be counted again.
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.5", 90)}, FailAll());
}

TEST_F(ManagerTest, ARelativeListNameIsTakenInTheExecutablesFolder)
{
    // The process id keeps two test runs at the same time from sharing one file.
    wchar_t name[64];
    swprintf(name, 64, L"lw_manager_%lu.xml", GetCurrentProcessId());
    std::wstring path = std::wstring(GetExeDirectory()) + L"\\" + name;
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    std::string xml = ListXml({"10.0.0.7"}, {70});
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    EXPECT_EQ(1, manager->LoadServers(name, L"S"));
    // The full path in the log shows which folder was used; the return value alone would not tell
    // it from the current directory.
    EXPECT_EQ(1, logger.Count(std::wstring(L"Dynamic server config file ") + GetExeDirectory() + L"\\lw_manager_"));
    // The servers are in memory once loaded, so the file can go before Connect.
    DeleteFileW(path.c_str());
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.7", 70)}, FailAll());
}

// ---- selection -----------------------------------------------------------------------------

TEST_F(ManagerTest, PriorityExclusionAndCatalogs)
{
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, {})));
    int priority[] = {5, 9};  // 9: no such server
    ASSERT_TRUE(manager->SetPriorityList(2, priority));
    // every id given is excluded, however many servers there are
    int exclude[] = {6, 7, 8, 9, 10, 2};
    ASSERT_TRUE(manager->SetExcludeList(6, exclude));
    // A null list is refused and leaves the earlier exclusion in force, as the attempts below
    // show.
    EXPECT_FALSE(manager->SetExcludeList(1, nullptr));
    ASSERT_TRUE(manager->Connect());
    // Server 5 changes places with server 1, giving 5, 2, 3, 4, 1; taking out 2 leaves 5, 3, 4, 1.
    // That is why server 1 comes last.
    EXPECT_EQ((Strings{Attempt("10.0.0.5", 443), Attempt("10.0.0.3", 443), Attempt("10.0.0.4", 443),
                       Attempt("10.0.0.1", 443)}),
              FailAll());

    // a catalog no server has: nothing to try, nothing left running, no event
    FakeConnector::All().clear();
    listener.events.clear();
    manager->SetCatalogID(3);
    EXPECT_FALSE(manager->Connect());
    EXPECT_TRUE(FakeConnector::Attempts().empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(nullptr, Live());
    // The timer object exists after the failed Connect but must be stopped, or a later tick would
    // work on a Connect that never began.
    ASSERT_NE(nullptr, Tick());
    EXPECT_FALSE(Tick()->Running());
}

TEST_F(ManagerTest, TheRememberedServerComesAfterThePriorityServersWithItsPort)
{
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {80, 8080}), L"pics.xml"));
    // The ini name is the list's name without its extension, followed by "dynamic.ini"; the
    // section is that of the list.
    const std::wstring ini = dir.File(L"picsdynamic.ini");
    EXPECT_FALSE(dir.Exists(L"picsdynamic.ini"));
    // connected on server 3, port 8080: remembered before the user hears of it
    int seenId = -1, seenPort = -1;
    // Reads the file inside the callback, which proves it was written before the event. The
    // default of -1 tells a missing value from a stored one.
    listener.hook = [&](const std::string& event) {
        if (event != "connected") return;
        seenId = GetPrivateProfileIntW(L"S", L"successfulserverid", -1, ini.c_str());
        seenPort = GetPrivateProfileIntW(L"S", L"successfulport", -1, ini.c_str());
    };
    ASSERT_TRUE(manager->Connect());
    // Five failures use up both ports of servers 1 and 2 and port 80 of server 3, so the sixth
    // attempt is server 3 on 8080.
    for (int i = 0; i < 5; ++i) Live()->Fail();
    Live()->Succeed();
    EXPECT_EQ((Strings{"connected"}), listener.events);
    EXPECT_EQ(3, seenId);
    EXPECT_EQ(8080, seenPort);
    listener.hook = nullptr;

    // the next list load puts server 3 first, port 8080 first
    manager->Release(0);
    // A fresh manager has no memory of the last connection, so the order below can come from the
    // ini file alone.
    manager = NewManager();
    Events(manager)->AddListener(&listener, 0);
    FakeConnector::All().clear();
    ASSERT_EQ(1, manager->LoadServers(dir.File(L"pics.xml").c_str(), L"S"));
    ASSERT_TRUE(manager->Connect());
    // (it changes places with the first server)
    EXPECT_EQ((Strings{Attempt("10.0.0.3", 8080), Attempt("10.0.0.3", 80), Attempt("10.0.0.2", 80),
                       Attempt("10.0.0.2", 8080), Attempt("10.0.0.1", 80), Attempt("10.0.0.1", 8080)}),
              FailAll());

    // ... after the priority servers
    int priority[] = {2};
    ASSERT_TRUE(manager->SetPriorityList(1, priority));
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    Strings attempts = FailAll();
    ASSERT_EQ(6u, attempts.size());
    EXPECT_EQ(Attempt("10.0.0.2", 80), attempts[0]);
    // Indexes 0 and 1 are the two ports of priority server 2, so the remembered server starts at
    // index 2, still with 8080 first.
    EXPECT_EQ(Attempt("10.0.0.3", 8080), attempts[2]);
}

TEST_F(ManagerTest, NoRememberedServerWithoutAFileNameToDeriveItFrom)
{
    // a list without an extension in a folder whose name has a dot
    ASSERT_TRUE(dir.MakeFolder(L"a.b"));
    ASSERT_TRUE(dir.Write(L"a.b\\list", ListXml({"10.0.0.1"}, {80})));
    ASSERT_EQ(1, manager->LoadServers(dir.File(L"a.b\\list").c_str(), L"S"));
    ASSERT_TRUE(manager->Connect());
    Live()->Succeed();
    EXPECT_EQ(Strings{"connected"}, listener.events);
    EXPECT_FALSE(dir.Exists(L"a.b\\listdynamic.ini"));
    EXPECT_FALSE(dir.Exists(L"a.b\\dynamic.ini"));
    // The last dot in this path belongs to the folder "a.b". Cutting the path there would put the
    // ini beside the folder as "adynamic.ini"; the two checks above cover other wrong cuts.
    EXPECT_FALSE(dir.Exists(L"adynamic.ini"));
}

TEST_F(ManagerTest, AConnectorThatFailsAtOnceMovesToTheNextServer)
{
    // 0.0.0.0 gives neither an address nor a host name: the connector fails inside Connect
    ASSERT_EQ(1, Load(ListXml({"0.0.0.0", "10.0.0.2"}, {})));
    ASSERT_TRUE(manager->Connect());
    // Both attempts are recorded by the time Connect returns: the first failed within the call and
    // the second is the live one.
    EXPECT_EQ((Strings{"|:443", Attempt("10.0.0.2", 443)}), FakeConnector::Attempts());
    EXPECT_TRUE(listener.events.empty());
    Live()->Succeed();
    EXPECT_EQ(Strings{"connected"}, listener.events);

    // every server fails at once: Connect says so, and nothing is left waiting
    ASSERT_EQ(1, Load(ListXml({"0.0.0.0", "0.0.0.0"}, {})));
    listener.events.clear();
    // The false result takes the place of a failure event, so a caller hears of this failure once
    // and not twice.
    EXPECT_FALSE(manager->Connect());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(nullptr, Live());
    EXPECT_FALSE(Tick()->Running());
}

// ---- time-outs ------------------------------------------------------------------------------------

TEST_F(ManagerTest, TimeOutsRunOnTheTick)
{
    // A section limit of 0 is overdue at the first tick, while the large total keeps the whole
    // Connect from ending first.
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2"}, {}, " SectionTimeOut='0' TotalTimeOut='600000'")));
    ASSERT_TRUE(manager->Connect());
    auto tick = Tick();
    ASSERT_NE(nullptr, tick);
    EXPECT_TRUE(tick->Running());
    EXPECT_EQ(1000, tick->milliseconds);
    EXPECT_EQ(0, tick->extraArgumentSum);
    EXPECT_EQ(3, tick->extraArgumentCount);
    // Kept because the tick makes the manager let go of this connector, and its state is checked
    // afterwards.
    auto first = FakeConnector::All().back();
    // The tick is fired by hand but does not move the clock, so real time has to pass before a
    // limit of 0 is exceeded.
    Sleep(50);
    EXPECT_EQ(1, FakeHostTimers::Fire(ITickTimer::COMPONENT_ID));
    // the silent attempt is dropped and the next one runs
    EXPECT_TRUE(first->released);
    EXPECT_GE(first->disconnects, 1);
    EXPECT_EQ((Strings{Attempt("10.0.0.1", 443), Attempt("10.0.0.2", 443)}), FakeConnector::Attempts());
    Sleep(50);
    FakeHostTimers::Fire(ITickTimer::COMPONENT_ID);
    // The second tick drops the last server, so the reason given is that none is left and not the
    // total time-out.
    EXPECT_EQ(Strings{Fails(MANAGER_ERR_NO_SERVER_LEFT)}, listener.events);
    EXPECT_FALSE(Tick()->Running());

    // the default time-outs do not end an attempt at the first tick; OnConnected stops the tick
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1"}, {})));
    listener.events.clear();
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    Sleep(50);
    FakeHostTimers::Fire(ITickTimer::COMPONENT_ID);
    EXPECT_EQ(1u, FakeConnector::Attempts().size());
    Live()->Succeed();
    EXPECT_FALSE(Tick()->Running());

    // the whole Connect is bounded
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1"}, {}, " TotalTimeOut='0'")));
    listener.events.clear();
    ASSERT_TRUE(manager->Connect());
    Sleep(50);
    FakeHostTimers::Fire(ITickTimer::COMPONENT_ID);
    EXPECT_EQ(Strings{Fails(MANAGER_ERR_TOTAL_TIMEOUT)}, listener.events);
    EXPECT_EQ(nullptr, Live());
    // Fire returns how many timers it ran; 0 shows that the tick was stopped with the failure.
    EXPECT_EQ(0, FakeHostTimers::Fire(ITickTimer::COMPONENT_ID));
}

TEST_F(ManagerTest, WithoutTheHostsTimerTheConnectStillRuns)
{
    FakeHostTimers::Enable(false);
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2"}, {})));
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(nullptr, Tick());
    // With no tick there are no time-outs, so the connector's own failure is what moves the
    // attempt to the second server.
    Live()->Fail();
    Live()->Succeed();
    EXPECT_EQ(Strings{"connected"}, listener.events);
}

// ---- added servers -------------------------------------------------------------------------------

struct Endpoints {
    ServerEndpointList head;
    ServerEndpoint more[63];
    explicit Endpoints(const std::vector<std::pair<std::wstring, int>>& servers)
    {
        // Clears the whole object byte by byte, which is valid while the members are plain data; a
        // member with its own constructor would be overwritten.
        memset(this, 0, sizeof *this);
        head.usCount = static_cast<unsigned short>(servers.size());
        for (size_t i = 0; i < servers.size(); ++i) {
            ServerEndpoint& entry = (&head.entries[0])[i];
            wcsncpy(entry.szHost, servers[i].first.c_str(), 65);
            entry.usPort = static_cast<unsigned short>(servers[i].second);
        }
    }
};
// Padding between the two members would put the later entries where the manager does not look for
// them.
static_assert(offsetof(Endpoints, more) == sizeof(ServerEndpointList), "entries follow the head");

TEST_F(ManagerTest, AddedServersFillFreePlacesOnly)
{
    EXPECT_EQ(1, manager->Shuffle());  // nothing to shuffle
    EXPECT_FALSE(manager->AddServers(nullptr));
    // The entry with an empty host is passed over and takes no id, so the second entry becomes
    // server 1, with port 99.
    Endpoints two({{L"", 1}, {L"10.0.0.9", 99}});
    ASSERT_TRUE(manager->AddServers(&two.head));
    EXPECT_EQ(1, logger.Count(L"ServerID:1 CatalogID:0 IP:0.0.0.0 Host:10.0.0.9"));
    // Added servers are enough for a Connect; no list has been loaded yet.
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.9", 99)}, FailAll());

    // a list of five with two servers: the added ones take the free places, new ids
    ASSERT_EQ(1, Load("<Server><S count='5'><server1 host='10.0.0.1'/><server2 host='10.0.0.2'/></S></Server>"));
    Endpoints added({{L"10.0.0.3", 3}, {L"name.example", 4}});
    ASSERT_TRUE(manager->AddServers(&added.head));
    // An id is not a position: the third and fourth servers in the order of attempts carry ids 4
    // and 5.
    EXPECT_EQ(1, logger.Count(L"ServerID:4 CatalogID:0 IP:0.0.0.0 Host:10.0.0.3"));
    EXPECT_EQ(1, logger.Count(L"ServerID:5 CatalogID:0 IP:0.0.0.0 Host:name.example"));
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ((Strings{Attempt("10.0.0.1", 443), Attempt("10.0.0.2", 443), Attempt("10.0.0.3", 3),
                       "|name.example:4"}),
              FailAll());

    // never more than 32 servers, however many are added
    std::vector<std::pair<std::wstring, int>> many;
    for (int i = 0; i < 60; ++i) many.push_back({L"10.0.2." + std::to_wstring(i), 1000 + i});
    Endpoints lots(many);
    // Four servers are present, so 28 of the 60 fit. The call still returns true, as it added
    // some; the next one adds none and returns false.
    ASSERT_TRUE(manager->AddServers(&lots.head));
    EXPECT_FALSE(manager->AddServers(&lots.head));  // full
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    Strings attempts = FailAll();
    ASSERT_EQ(32u, attempts.size());
    EXPECT_EQ(Attempt("10.0.0.1", 443), attempts[0]);
    EXPECT_EQ(Attempt("10.0.2.27", 1027), attempts[31]);

    // shuffled, every server is still tried once
    manager->Shuffle();
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    attempts = FailAll();
    // The shuffled order is not predictable, so the attempts are sorted. Equal neighbours would
    // then reveal a server tried twice, and 32 distinct entries mean none was lost.
    std::sort(attempts.begin(), attempts.end());
    EXPECT_EQ(32u, attempts.size());
    EXPECT_EQ(attempts.end(), std::adjacent_find(attempts.begin(), attempts.end()));
}

// ---- detection ----------------------------------------------------------------------------------

TEST_F(ManagerTest, PortDetectionOrdersTheServersNotTriedYet)
{
    // Detection asks on port 7000, while the attempts themselves still go to 443.
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, {}, " DetectPort='7000'")));
    int priority[] = {4};
    ASSERT_TRUE(manager->SetPriorityList(1, priority));
    manager->EnableDetect(TRUE);

    // without the host's detector the servers are tried at once, in their order
    EXPECT_TRUE(manager->Connect());
    EXPECT_EQ(Strings{Attempt("10.0.0.4", 443)}, FakeConnector::Attempts());
    manager->Disconnect();

    Detector().enabled = true;
    // The answer sets the order: 3, found despite the blanks around it, then 1. The overlong third
    // text matches no server, and server 2, which has no answer, goes last.
    Detector().answer = {L" 10.0.0.3 ", L"10.0.0.1", L"10.0.0.1234567890123"};
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    EXPECT_EQ(1, Detector().starts);
    // the priority server is measured no more than tried first
    EXPECT_EQ((Strings{"10.0.0.2:7000", "10.0.0.3:7000", "10.0.0.1:7000"}), Detector().asked);
    // Attempts wait for the detector, even the one for the priority server, which is not measured.
    EXPECT_TRUE(FakeConnector::Attempts().empty());
    ASSERT_NE(nullptr, Detector().sink);
    Detector().sink->OnDetectReply(L"done", 0, 0);
    EXPECT_EQ((Strings{Attempt("10.0.0.4", 443), Attempt("10.0.0.3", 443), Attempt("10.0.0.1", 443),
                       Attempt("10.0.0.2", 443)}),
              FailAll());

    // a detector that times out: the servers in their own order
    FakeConnector::All().clear();
    ASSERT_TRUE(manager->Connect());
    Detector().sink->OnDetectTimeout();
    EXPECT_EQ(1u, FakeConnector::Attempts().size());

    // an answer after the Connect has ended (total time-out) starts nothing
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1"}, {}, " DetectPort='7000' TotalTimeOut='0'")));
    FakeConnector::All().clear();
    listener.events.clear();
    // Connect returns true while it still waits for detection, and the total time-out already runs
    // during that wait.
    ASSERT_TRUE(manager->Connect());
    Sleep(50);
    FakeHostTimers::Fire(ITickTimer::COMPONENT_ID);
    EXPECT_EQ(Strings{Fails(MANAGER_ERR_TOTAL_TIMEOUT)}, listener.events);
    // Reply and time-out both come late, so the sink must stay callable after the Connect has
    // ended and must ignore them.
    Detector().sink->OnDetectReply(nullptr, 0, 0);
    Detector().sink->OnDetectTimeout();
    EXPECT_TRUE(FakeConnector::Attempts().empty());
    EXPECT_EQ(1u, listener.events.size());
}

// ---- what the connectors get -----------------------------------------------------------------------

TEST_F(ManagerTest, SettingsAndEventsPassThrough)
{
    // Four servers are needed: one for the SOCKS5 attempt and one for each of the three proxy
    // types tried below.
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1", "10.0.0.2", "10.0.0.3", "pic.example"}, {})));
    // Before Connect there is no connector to ask, so the socket is invalid and Send fails.
    EXPECT_EQ(INVALID_SOCKET, manager->GetSocket());
    EXPECT_FALSE(manager->Send("x", 1));
    manager->EnableFraming(TRUE);
    // 0x500000 is 5,242,880 and does not fit in 16 bits, so a size cut short on its way to the
    // connector would show.
    manager->InitBuffer(0x500000, 2, 0);
    manager->SetSecondLengthField(1, 2);
    EXPECT_EQ(3, manager->SetLengthAdjust(3));
    manager->SetKeepSocket();
    ProxyInfo proxy = {};
    proxy.nProxyType = PROXY_TYPE_SOCKS5;
    wcscpy(proxy.szProxyHost, L"proxy.example");
    manager->SetProxy(&proxy);
    ASSERT_TRUE(manager->Connect());
    const ConnectorRecord& first = *Live()->record;
    EXPECT_EQ(CONNECTOR_SOCKET_SOCKS5, first.socketType);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&proxy), sizeof proxy), first.proxy.substr(0, sizeof proxy));
    // The connector gets a block of 1640 bytes: the proxy settings byte for byte, then zeros to
    // the end.
    EXPECT_EQ(std::string(1640 - sizeof proxy, '\0'), first.proxy.substr(sizeof proxy));
    EXPECT_EQ(1, first.framing);
    EXPECT_EQ(0x500000, first.bufferSize);
    EXPECT_EQ(2, first.lengthWidth);
    EXPECT_EQ(0, first.lengthOffset);
    EXPECT_EQ(1, first.secondWidth);
    EXPECT_EQ(2, first.secondOffset);
    EXPECT_EQ(3, first.lengthAdjust);
    EXPECT_TRUE(first.keepSocket);

    // proxy types: 3 HTTP, 0 none, anything else refused with a log line
    struct {
        int type, socket;
    } types[] = {{PROXY_TYPE_HTTP, CONNECTOR_SOCKET_HTTP}, {2, CONNECTOR_SOCKET_HTTP}, {PROXY_TYPE_NONE, CONNECTOR_SOCKET_TCP}};
    // A changed proxy reaches the next connector, so each round sets it, fails the live attempt
    // and looks at the following one. The order of the rows matters: the refused type 2 leaves the
    // HTTP setting of the row before it in place.
    for (auto t : types) {
        proxy.nProxyType = t.type;
        manager->SetProxy(&proxy);
        Live()->Fail();
        EXPECT_EQ(t.socket, Live()->record->socketType) << t.type;
    }
    EXPECT_EQ(1, logger.Count(L"nProxyType=[2] error,not support"));
    EXPECT_EQ("|pic.example:443", FakeConnector::Attempts().back());

    // events of the connection go to the listeners unchanged
    Live()->Succeed();
    EXPECT_EQ(4242u, manager->GetSocket());
    EXPECT_TRUE(manager->Send("abc", 3));
    EXPECT_EQ("abc", Live()->record->sent);
    // The length is given because the text begins with a zero byte, where a plain C string would
    // end. The five bytes are the two-byte length field and "xyz".
    Live()->Receive(std::string("\x00\x05xyz", 5));
    Live()->Close(7);
    EXPECT_EQ((Strings{"connected", "packet", "closed:7"}), listener.events);
    EXPECT_EQ(std::string("\x00\x05xyz", 5), listener.packets.at(0));
    // Disconnect still succeeds after the peer has closed, and it is what releases the connector.
    EXPECT_EQ(1, manager->Disconnect());
    EXPECT_EQ(nullptr, Live());
    EXPECT_EQ(INVALID_SOCKET, manager->GetSocket());
}

TEST_F(ManagerTest, ListenersMayDisconnectOrReleaseFromTheirCallbacks)
{
    ASSERT_EQ(1, Load(ListXml({"10.0.0.1"}, {})));
    listener.hook = [&](const std::string& event) {
        // A failure event carries its code after the colon, so just the first six characters are
        // compared.
        if (event.compare(0, 6, "failed") == 0 || event == "closed:0") manager->Disconnect();
    };
    ASSERT_TRUE(manager->Connect());
    Live()->Fail();
    EXPECT_EQ(Strings{Fails(MANAGER_ERR_NO_SERVER_LEFT)}, listener.events);
    // Connecting again shows that a Disconnect made inside the failure callback left the manager
    // usable.
    ASSERT_TRUE(manager->Connect());
    Live()->Succeed();
    Live()->Close(0);
    EXPECT_EQ(nullptr, Live());

    // the last holder lets the manager go inside its own event
    listener.events.clear();
    ASSERT_TRUE(manager->Connect());
    listener.hook = [&](const std::string&) {
        IConnectorManager* gone = manager;
        // Cleared before the release, so that nothing finds the pointer once the manager may be
        // gone; the local copy is what gets released.
        manager = nullptr;
        gone->Release(0);
    };
    // The release happens while the manager is still delivering this failure, so it has to stay
    // alive until the callback has returned.
    Live()->Fail();
    EXPECT_EQ(nullptr, manager);
    EXPECT_EQ(nullptr, Live());
    EXPECT_EQ(1u, listener.events.size());
}

}  // namespace
