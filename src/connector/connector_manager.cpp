// CConnectorManager (1131): server lists, the remembered server, selection and
// connection through one connector at a time.
#include "connector/connector_manager.h"

#include <io.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

#include <new>
#include <string>

#include "component/log.h"
#include "component/timer.h"
#include "handler/linkwright.h"  // ProxyInfo
#include "xmlparser/xml_config_itf.h"

// Loads numbered servers from an XML list, tries them port by port through a connector until one
// connects, and passes that connector's events on to its own listeners. Loading fills the record
// array and orders it; Connect then starts the tick and either waits for a speed measurement or
// makes the first attempt. Failures, detection answers and section time-outs meet in NextAttempt,
// which advances the shared server and port position and attempts again. Success stores the server
// in an INI file for the next ordering; running out of servers or of total time ends in one
// failure event. Settings reach a connector when it is created, so they belong before Connect.
LW_USE_COMPONENT(CXmlConfig);

namespace {

// Capacities count characters including the terminator; the tick and the time-outs are in
// milliseconds.
enum {
    LIST_PATH_CAPACITY = 520,
    SECTION_CAPACITY = 260,
    ATTRIBUTE_CAPACITY = 260,
    NUMBER_CAPACITY = 128,
    DETECT_HOST_CAPACITY = 64,
    DETECT_VALUE = 200,
    TICK_MILLISECONDS = 1000,
    DEFAULT_SECTION_TIMEOUT = 60000,
    DEFAULT_TOTAL_TIMEOUT = 300000,
};
// SetProxy copies a whole ProxyInfo into a block of this size, so a ProxyInfo that outgrew it
// would write past m_proxy; the build stops instead.
static_assert(sizeof(ProxyInfo) <= CONNECTOR_PROXY_BLOCK_SIZE, "ProxyInfo fits the connector layer's copy");

// One place in the server array. A place with valid 0 is free, even if it already has an id. A
// port of 0 means that the default port is tried.
struct ServerRecord {
    int valid;
    int id;
    int catalog;
    unsigned long address;  // reserved, always 0 (the dump prints it)
    wchar_t host[MANAGER_HOST_CAPACITY];
    int ports[MANAGER_MAX_PORTS];
};

// A detection request: the list head and room for every server.
struct DetectRequest {
    ServerEndpointList list;
    // StartDetection counts on from list.entries[0] into this array, so no other member may come
    // between the two.
    ServerEndpoint more[MANAGER_MAX_SERVERS - 1];
};

// Length of text within at most n characters.
size_t BoundedLength(const wchar_t* text, size_t n)
{
    // Returns n when no terminator turns up, which lets the caller tell an overlong text without
    // reading past n characters.
    size_t length = 0;
    while (length < n && text[length]) ++length;
    return length;
}

// The text without the blanks at both ends.
std::wstring TrimBlanks(const std::wstring& text)
{
    // Spaces alone count as blanks; tabs and line ends stay. Text of nothing but spaces gives npos
    // here and must leave before the substr below. For " 80 " the first is 1 and the last is 2, so
    // two characters are kept.
    size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// A number as the list writes it: decimal after the blanks at both ends are removed;
// empty or overlong text reads as 0.
int ListNumber(const wchar_t* text)
{
    // The text must not be null, since a string is built from it at once.
    std::wstring value = TrimBlanks(text);
    if (value.empty() || value.size() >= NUMBER_CAPACITY) return 0;
    // _wtoi stops at the first character that is no digit: "12ab" reads as 12 and "abc" as 0, so a
    // result of 0 does not tell a written zero from bad text.
    return _wtoi(value.c_str());
}

// Plays two receiving roles besides its own interface: listener of the connector it creates and
// sink of the port detector. The server and port indexes are the single position that all paths
// share; m_tickRunning and m_awaitingDetection tell late callbacks whether they still matter.
class CConnectorManager : public TEventSource<IConnectorManager, IConnectorListener>,
                          public TTimerHolder<CConnectorManager>,
                          public IConnectorListener,
                          public IDetectSink {
public:
    CConnectorManager() : TTimerHolder<CConnectorManager>(this)
    {
        m_socketParam.nSocketType = CONNECTOR_SOCKET_TCP;
        m_socketParam.pProxy = nullptr;
        // LoadList replaces this reader if it is missing or fails to load the list.
        GetComponent(&m_xml);
    }
    // SecureZeroMemory is not optimized away, as a plain memset just before the object's end could
    // be, so the proxy settings do not linger in freed memory.
    ~CConnectorManager() override { SecureZeroMemory(m_proxy, sizeof m_proxy); }

    int GetComponentID() override { return CONNECTOR_MANAGER_COMPONENT_ID; }

    // ---- server lists --------------------------------------------------------------

    int LoadServers(const wchar_t* file, const wchar_t* section) override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"读入服务器列表");
        LogTrace(L"File: %ls", file ? file : L"");
        // A null or overlong argument keeps the value of the call before, for the file as for the
        // section, so a reload of the same list can pass null twice.
        ResolveListFile(file);
        if (section && IsShorterThan(section, SECTION_CAPACITY)) wcscpy(m_section, section);
        // Has to run before Order, which looks up the remembered server in this INI file under the
        // section just set.
        DeriveDynamicIni();
        LogTrace(L"Dynamic server config file %ls", m_dynamicIni);
        // On failure the records, ports and time-outs of an earlier list are left as they were.
        int result = ParseList();
        if (result) {
            Order();
            Dump();
        } else {
            LogError(L"CConnectorManager::LoadServers Fail!, time : 【 %d 】", (int)GetTickCount());
        }
        return result;
    }

    int SetCatalogID(int catalog) override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"设置使用下面的服务器分类 ID:%d", catalog);
        // Takes effect through Usable, which compares catalogs when a server's turn comes; no
        // record is moved or dropped.
        m_catalog = catalog;
        return 1;
    }

    BOOL SetPriorityList(int count, const int* ids) override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"设置优先服务器列表");
        // Null ids leave the earlier list in place. A list set before LoadServers is not lost,
        // because LoadServers orders its records by it too.
        BOOL copied = CopyIds(m_priority, &m_priorityCount, count, ids);
        Order();
        Dump();
        return copied;
    }

    BOOL SetExcludeList(int count, const int* ids) override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"设置排除服务器列表");
        // No new order is needed: Usable looks an id up in this list when the server's turn comes.
        BOOL copied = CopyIds(m_exclude, &m_excludeCount, count, ids);
        Dump();
        return copied;
    }

    // Fills the free (invalid) positions from the first one after the leading run of
    // valid records, never beyond the 32 records, and never over a valid one.
    BOOL AddServers(const ServerEndpointList* servers) override
    {
        COMPONENT_CALL_GUARD();
        if (!servers) return FALSE;
        int position = 0;
        while (position < MANAGER_MAX_SERVERS && m_records[position].valid) ++position;
        if (position >= MANAGER_MAX_SERVERS) return FALSE;
        const ServerEndpoint* entries = servers->entries;
        for (int i = 0; i < servers->usCount && position < MANAGER_MAX_SERVERS; ++i) {
            const ServerEndpoint& entry = entries[i];
            size_t length = BoundedLength(entry.szHost, 66);
            // an empty host is skipped, and so is one too long to keep
            if (length == 0 || length >= MANAGER_HOST_CAPACITY) continue;
            // HighestId looks at free places too, and the id is taken before this place is reset.
            // With ids 1 and 2 valid and a free place still holding id 3, the new server gets 4,
            // so no number from the list is given out twice.
            int id = HighestId() + 1;
            ServerRecord& record = m_records[position];
            // The reset supplies the host's terminator, which wmemcpy below does not write. It
            // also sets catalog 0, so an added server is usable only while the selected catalog is
            // 0.
            record = ServerRecord();
            record.id = id;
            wmemcpy(record.host, entry.szHost, length);
            record.ports[0] = entry.usPort;
            record.valid = 1;
            // m_recordCount is the end of the used range, not the number of valid records; filling
            // a gap inside the range leaves it alone.
            if (position + 1 > m_recordCount) m_recordCount = position + 1;
            while (position < MANAGER_MAX_SERVERS && m_records[position].valid) ++position;
        }
        // With a port count of 0, Attempt would ignore ports[0] and use the default port. If the
        // list set more ports, the added server's remaining ones are 0 and are tried as the
        // default port.
        if (m_portCount == 0) m_portCount = 1;
        Dump();
        // Tells that there was a free place, not that an entry was taken: a list of empty hosts
        // gives TRUE as well.
        return TRUE;
    }

    // ---- settings for the connectors -------------------------------------------------

    void SetProxy(const ProxyInfo* proxy) override
    {
        COMPONENT_CALL_GUARD();
        if (!proxy) return;
        // the host's block is sizeof (ProxyInfo); the rest of the copy stays zero
        memset(m_proxy, 0, sizeof m_proxy);
        memcpy(m_proxy, proxy, sizeof(ProxyInfo));
        // Points into this object's own copy, so the caller's block is not needed after the call.
        m_socketParam.pProxy = reinterpret_cast<const ProxyInfo*>(m_proxy);
        switch (proxy->nProxyType) {
        case PROXY_TYPE_NONE: m_socketParam.nSocketType = CONNECTOR_SOCKET_TCP; break;
        case PROXY_TYPE_SOCKS5: m_socketParam.nSocketType = CONNECTOR_SOCKET_SOCKS5; break;
        case PROXY_TYPE_HTTP: m_socketParam.nSocketType = CONNECTOR_SOCKET_HTTP; break;
        default: LogError(L"nProxyType=[%d] error,not support", proxy->nProxyType); break;
        }
    }

    void EnableDetect(BOOL enable) override
    {
        COMPONENT_CALL_GUARD();
        m_detectOn = enable;
    }
    void EnableFraming(BOOL enable) override
    {
        COMPONENT_CALL_GUARD();
        m_framing = enable;
    }
    void InitBuffer(int size, short lengthWidth, int lengthOffset) override
    {
        COMPONENT_CALL_GUARD();
        // Merely stored here; NewConnector passes the values to each connector it makes, and does
        // so only with framing on.
        m_bufferSize = size;
        m_lengthWidth = lengthWidth;
        m_lengthOffset = lengthOffset;
    }
    int SetLengthAdjust(int adjust) override { return m_lengthAdjust = adjust; }
    void SetSecondLengthField(short width, int offset) override
    {
        COMPONENT_CALL_GUARD();
        m_secondWidth = width;
        m_secondOffset = offset;
    }
    void SetKeepSocket() override { m_keepSocket = 1; }

    int Shuffle() override
    {
        LogTrace(L"随机打乱");
        // The seed changes once a second, so two calls within the same second make the same series
        // of swaps.
        srand(static_cast<unsigned>(time(nullptr)));
        for (int i = 0; i < m_recordCount; ++i) {
            // The remainder cannot divide by zero, because with no records the loop body does not
            // run.
            int a = rand() % m_recordCount;
            int b = rand() % m_recordCount;
            SwapRecords(a, b);
        }
        // Shuffling also scatters the priority servers and the remembered one, so they are brought
        // forward again.
        Order();
        Dump();
        return 1;
    }

    // ---- connection -------------------------------------------------------------------

    BOOL Connect() override
    {
        COMPONENT_CALL_GUARD();
        BeginConnect();
        // Position -1/-1 lies before the first server. Attempt finds it out of range and advances,
        // which gives server 0, port 0.
        m_serverIndex = -1;
        m_portIndex = -1;
        // Keeps ReorderByDetection from using results until this Connect's own measurement has
        // answered.
        m_detectReplied = 0;
        if (m_detectOn && m_detectPort != 0) {
            LogTrace(L"启动测速!");
            if (StartDetection()) {
                // TRUE means here that the measurement runs, not that a connect does. The first
                // attempt comes from OnDetectReply or OnDetectTimeout; if neither is called, the
                // tick still ends the wait at the total time-out.
                m_awaitingDetection = true;
                return TRUE;
            }
            // no detector to wait for: the servers are tried in their own order
            ReleaseComponent(&m_detector);
        } else {
            LogTrace(L"不启动测速!");
        }
        // When no server can be started, this path fires no OnConnectFailed: the caller learns it
        // from the return value alone, unlike with ConnectNext.
        BOOL started = Attempt();
        // nothing is running, so nothing is left to wait for
        if (!started) Halt();
        return started;
    }

    int Disconnect() override
    {
        COMPONENT_CALL_GUARD();
        // Listeners get no event for this, since the connector loses its listener before it is
        // disconnected.
        Halt();
        ReleaseComponent(&m_detector);
        return 1;
    }

    BOOL ConnectNext() override
    {
        COMPONENT_CALL_GUARD();
        // Goes on from the current position instead of the first server, but with a fresh total
        // time-out. If nothing is left, listeners have already had OnConnectFailed when FALSE
        // comes back.
        BeginConnect();
        return NextAttempt();
    }

    BOOL Send(const char* data, int length) override
    {
        COMPONENT_CALL_GUARD();
        if (!m_connector || !data || length == 0) return FALSE;
        return m_connector->Send(data, length);
    }

    SOCKET GetSocket() override { return m_connector ? m_connector->GetSocket() : INVALID_SOCKET; }

    void Uninitialize() override
    {
        ReleaseComponent(&m_xml);
        ReleaseComponent(&m_detector);
        // Takes this object off the connector's listeners, so no event arrives after the shutdown.
        ReleaseConnector();
        if (m_tickRunning) StopTick();
        m_tickRunning = 0;
        SecureZeroMemory(m_proxy, sizeof m_proxy);
    }

    // ---- the connector's events (IConnectorListener) ----------------------------------------

    int ListenerReady() override { return 1; }

    void OnConnected() override
    {
        COMPONENT_CALL_GUARD();
        // Without this the section time-out would later give up a connection that stands.
        if (m_tickRunning) StopTickNow();
        // The position still names the server that has just connected. Servers added without any
        // list file are not remembered.
        if (m_serverIndex >= 0 && m_serverIndex < m_recordCount && m_portIndex >= 0 &&
            m_portIndex < MANAGER_MAX_PORTS && m_listFile[0]) {
            const ServerRecord& record = m_records[m_serverIndex];
            int port = record.ports[m_portIndex];
            // A port of 0 was tried as the default port, so that number is stored;
            // ReadLastSuccessServer takes a stored 0 as nothing remembered.
            WriteLastSuccessServer(record.id, port ? port : MANAGER_DEFAULT_PORT);
        }
        FireEvent([](IConnectorListener* listener, int) { listener->OnConnected(); }, 0);
    }

    void OnConnectFailed(int) override
    {
        COMPONENT_CALL_GUARD();
        // a failure inside the connector's Connect is taken up by the attempt loop
        if (m_insideConnect) {
            // The connector's Connect is still on the call stack here. Going to NextAttempt would
            // release that connector in the middle of its own call, so the failure is noted and
            // Attempt handles it after the return.
            m_failedAtOnce = true;
            return;
        }
        // One failed server is not reported to the listeners; they hear of a failure once no
        // server is left, with the manager's own code in place of the connector's.
        NextAttempt();
    }

    void OnClosed(int code) override
    {
        COMPONENT_CALL_GUARD();
        // No reconnect follows a close; the owner decides on that through Connect or ConnectNext.
        FireEvent([](IConnectorListener* listener, int value) { listener->OnClosed(value); }, code);
    }

    void OnReceived(const char* data, int length) override
    {
        COMPONENT_CALL_GUARD();
        // FireEvent passes a single integer, so the length travels as that value and the pointer
        // in the capture. A listener that needs the bytes after the call has to copy them.
        FireEvent([data](IConnectorListener* listener, int value) { listener->OnReceived(data, value); }, length);
    }

    // ---- the port detector's answers (IDetectSink) ---------------------------------------------

    int SinkReady() override { return 1; }

    int OnDetectReply(const wchar_t* text, int, int) override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"CConnectorManager::OnDetectReply(), time : 【 %d 】", (int)GetTickCount());
        if (text) LogTrace(L"CConnectorManager::OnDetectReply( %ls ), time : 【 %d 】", text,
                           (int)GetTickCount());
        // an answer after the Connect has ended starts nothing
        if (!m_awaitingDetection) return 0;
        // Must be set before NextAttempt, whose Advance reorders the servers only after an answer.
        m_detectReplied = 1;
        // If an attempt was made during the wait, for example by ConnectNext, the answer must not
        // push that attempt aside. It still serves the order from the next Advance on.
        return m_attemptMade ? 0 : NextAttempt();
    }

    int OnDetectTimeout() override
    {
        COMPONENT_CALL_GUARD();
        LogTrace(L"CConnectorManager::OnDetectTimeout(), Detect timeout!");
        if (!m_awaitingDetection) return 0;
        // m_detectReplied stays 0 here, so the servers are tried in the order they already have.
        return m_attemptMade ? 0 : NextAttempt();
    }

private:
    // ---- the list file and the dynamic INI file ---------------------------------------------------

    void ResolveListFile(const wchar_t* file)
    {
        if (!file) return;
        // A colon anywhere or a leading backslash marks a path to be used as given; "servers.xml"
        // is put behind the program's folder.
        if (wcschr(file, L':') || file[0] == L'\\') {
            if (IsShorterThan(file, LIST_PATH_CAPACITY)) wcscpy(m_listFile, file);
            return;
        }
        SafeSnwprintf(m_listFile, LIST_PATH_CAPACITY, LIST_PATH_CAPACITY - 1, L"%ls\\%ls", GetExeDirectory(), file);
    }

    // "<folder>\<name without extension>dynamic.ini"; the earlier path stays when
    // the folder or the name cannot be taken from the list's path.
    void DeriveDynamicIni()
    {
        if (!IsShorterThan(m_listFile, MAX_PATH)) return;
        std::wstring path(m_listFile);
        size_t separator = path.find_last_of(L"\\/");
        if (separator == std::wstring::npos) return;
        std::wstring folder = path.substr(0, separator);
        // C:\app\list.xml has its last separator at 6 and its last dot at 11, so the name is
        // "list" and the result C:\app\listdynamic.ini. Only the last extension goes: list.v2.xml
        // gives list.v2dynamic.ini.
        size_t dot = path.rfind(L'.');
        size_t nameEnd = dot == std::wstring::npos ? path.size() : dot;
        if (nameEnd <= separator) return;  // the last dot is in the folder's name
        std::wstring name = path.substr(separator + 1, nameEnd - separator - 1);
        if (folder.empty() || name.empty() || folder.size() >= MAX_PATH || name.size() >= MAX_PATH) return;
        SafeSnwprintf(m_dynamicIni, LIST_PATH_CAPACITY, LIST_PATH_CAPACITY - 1, L"%ls\\%ls%ls", folder.c_str(),
                      name.c_str(), L"dynamic.ini");
    }

    int ReadLastSuccessServer(int* id, int* port) const
    {
        // Mode 0 asks just whether the file exists.
        if (!m_dynamicIni[0] || _waccess(m_dynamicIni, 0) != 0) return 0;
        *id = static_cast<int>(GetPrivateProfileIntW(m_section, L"successfulserverid", 0, m_dynamicIni));
        *port = static_cast<int>(GetPrivateProfileIntW(m_section, L"successfulport", 0, m_dynamicIni) & 0xFFFF);
        // A missing key reads as the default 0, so half an entry counts as none.
        if (*id == 0 || *port == 0) return 0;
        LogTrace(L"Read LastSuccessServer :%d, %d", *id, *port);
        return 1;
    }

    void WriteLastSuccessServer(int id, int port) const
    {
        LogTrace(L"Write Last Success Server : %d, %d", id, port);
        if (!m_dynamicIni[0]) return;
        wchar_t text[SECTION_CAPACITY];
        SafeSnwprintf(text, SECTION_CAPACITY, SECTION_CAPACITY - 1, L"%u", static_cast<unsigned>(id));
        // If the id cannot be written, the port is not either; otherwise a new port would stand
        // beside the old server's id.
        if (!text[0] || !WritePrivateProfileStringW(m_section, L"successfulserverid", text, m_dynamicIni)) return;
        SafeSnwprintf(text, SECTION_CAPACITY, SECTION_CAPACITY - 1, L"%u", static_cast<unsigned>(port & 0xFFFF));
        WritePrivateProfileStringW(m_section, L"successfulport", text, m_dynamicIni);
    }

    // Only the read-only attribute is taken away; the file's other attributes stay.
    void MakeWritable() const
    {
        // CopyFileW fails on a read-only destination and carries the source's attributes over, so
        // this runs before loading and again after a backup has been copied.
        if (!m_listFile[0]) return;
        DWORD attributes = GetFileAttributesW(m_listFile);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(m_listFile, attributes & ~FILE_ATTRIBUTE_READONLY);
    }

    // ---- parsing the list ---------------------------------------------------------------------------

    // The attribute's number; false when the current element lacks it.
    bool Number(const wchar_t* name, int* value)
    {
        // When the attribute is missing, *value is not touched, so a caller can set its default
        // beforehand.
        wchar_t text[ATTRIBUTE_CAPACITY];
        if (!m_xml->GetAttribute(name, text, ATTRIBUTE_CAPACITY)) return false;
        *value = ListNumber(text);
        return true;
    }
    // Like Number, but an empty attribute counts as missing. An empty time-out therefore keeps its
    // default, where Number would turn it into 0.
    bool NonEmpty(const wchar_t* name, int* value)
    {
        wchar_t text[ATTRIBUTE_CAPACITY];
        if (!m_xml->GetAttribute(name, text, ATTRIBUTE_CAPACITY) || !text[0]) return false;
        *value = ListNumber(text);
        return true;
    }

    bool LoadList()
    {
        // The first pass loads the list. If that fails, the second tries again with a new reader,
        // on the backup's content if it could be copied over the list, else on the same file.
        for (int pass = 0; pass < 2; ++pass) {
            if (m_xml && m_xml->LoadFromFile(m_listFile)) return true;
            if (pass == 1) break;
            ReleaseComponent(&m_xml);
            GetComponent(&m_xml);
            LogError(L"Load File %ls fail!", m_listFile);
            wchar_t backup[LIST_PATH_CAPACITY];
            // The copy is skipped for a path that fills the array, since its end may have been cut
            // off.
            if (SafeSnwprintf(backup, LIST_PATH_CAPACITY, LIST_PATH_CAPACITY - 1, L"%ls%ls", m_listFile, L".backup") >
                    0 &&
                IsShorterThan(backup, LIST_PATH_CAPACITY - 1) && CopyFileW(backup, m_listFile, FALSE))
                MakeWritable();
        }
        return false;
    }

    int ParseList()
    {
        MakeWritable();
        // entered adds up the levels gone into, and the loop at the end leaves as many, so the
        // reader returns to its starting level whether or not the list was usable.
        int result = 0, count = 0, entered = 0;
        if (LoadList()) {
            m_xml->RewindCurrent();
            result = m_xml->FindElement(L"Server");
            if (result) {
                entered += m_xml->EnterElement();
                // Finding the Server element is not enough; the list counts as read only with its
                // section present and a count above 0.
                result = 0;
                if (m_xml->FindElement(m_section) && Number(L"count", &count)) {
                    result = count > 0;
                    int value;
                    if (result) {
                        // what the list leaves out has its default, not an earlier list's value
                        m_sectionTimeout = DEFAULT_SECTION_TIMEOUT;
                        m_totalTimeout = DEFAULT_TOTAL_TIMEOUT;
                        m_detectPort = 0;
                        // Negative numbers turn into large unsigned ones: -1 becomes 4294967295,
                        // which no elapsed tick count exceeds, so that time-out does not strike.
                        if (NonEmpty(L"SectionTimeOut", &value)) m_sectionTimeout = static_cast<unsigned>(value);
                        if (NonEmpty(L"TotalTimeOut", &value)) m_totalTimeout = static_cast<unsigned>(value);
                        if (Number(L"DetectPort", &value) && value > 0) m_detectPort = value;
                    }
                }
            }
        }
        if (result) {
            if (count > MANAGER_MAX_SERVERS) count = MANAGER_MAX_SERVERS;
            m_recordCount = count;
            // Clears all places, also those past the new count, so that no id of an earlier list
            // raises HighestId.
            for (ServerRecord& record : m_records) record = ServerRecord();
            entered += m_xml->EnterElement();
            for (int i = 1; i <= count; ++i) {
                ServerRecord& record = m_records[i - 1];
                // Set before the server is looked up, so the id is the number in the list even if
                // the place stays invalid.
                record.id = i;
                wchar_t name[32];
                swprintf(name, 32, L"%ls%d", L"server", i);
                // Reading stops at the first gap. With count 5 and server3 missing, places 0 and 1
                // are valid, place 2 has just its id, and m_recordCount stays 5.
                if (!m_xml->FindElement(name)) break;
                int catalog = 0;
                if (Number(L"catalog", &catalog)) record.catalog = catalog;
                wchar_t host[ATTRIBUTE_CAPACITY];
                if (m_xml->GetAttribute(L"host", host, ATTRIBUTE_CAPACITY) && IsShorterThan(host, MANAGER_HOST_CAPACITY))
                    wcscpy(record.host, host);
                // An overlong host was not copied above and so ends the reading just as an empty
                // one does.
                if (!record.host[0]) break;
                record.valid = 1;
            }
            // Needs the section still entered and m_recordCount set, as the ports are copied into
            // that many records.
            ReadPorts();
        }
        while (entered-- > 0) m_xml->LeaveElement();
        return result;
    }

    // A list without a port list has no ports: every server is tried on 443.
    void ReadPorts()
    {
        int count = 0;
        int ports[MANAGER_MAX_PORTS] = {0};
        if (m_xml->FindElement(L"portlist")) {
            Number(L"count", &count);
            if (count > MANAGER_MAX_PORTS - 1) count = MANAGER_MAX_PORTS;
            for (int j = 1; j <= count; ++j) {
                wchar_t name[32];
                swprintf(name, 32, L"%ls%d", L"port", j);
                // A port that is missing from the list stays 0 and is tried as the default port.
                Number(name, &ports[j - 1]);
            }
            if (count > 0)
                for (int i = 0; i < m_recordCount; ++i) memcpy(m_records[i].ports, ports, sizeof ports);
        }
        m_portCount = count > 0 ? count : 0;
    }

    // ---- selection ----------------------------------------------------------------------------

    // The ids given (at most 32), and how many of them count.
    static BOOL CopyIds(int* list, int* listed, int count, const int* ids)
    {
        if (!ids) return FALSE;
        // The rest is zeroed because Dump prints the first ten entries whatever the count is. A
        // count of 0 with non-null ids empties the list.
        for (int i = 0; i < MANAGER_MAX_SERVERS; ++i) list[i] = i < count ? ids[i] : 0;
        *listed = count < 0 ? 0 : (count > MANAGER_MAX_SERVERS ? MANAGER_MAX_SERVERS : count);
        return TRUE;
    }
    static bool Listed(const int* list, int count, int id)
    {
        for (int i = 0; i < count; ++i)
            if (list[i] == id) return true;
        return false;
    }
    bool IsExcluded(int id) const { return Listed(m_exclude, m_excludeCount, id); }
    bool IsPriority(int id) const { return Listed(m_priority, m_priorityCount, id); }

    bool Usable(const ServerRecord& record) const
    {
        // Evaluated when a server's turn comes, so changes of catalog or exclusions apply from the
        // next server looked at.
        return record.valid && record.catalog == m_catalog && record.id != 0 && record.host[0] &&
               !IsExcluded(record.id);
    }

    int HighestId() const
    {
        int highest = 0;
        for (const ServerRecord& record : m_records)
            if (record.id > highest) highest = record.id;
        return highest;
    }

    void SwapRecords(int a, int b)
    {
        // The limit is the array's size, not m_recordCount; indexes outside it are ignored without
        // a report.
        if (a == b || a < 0 || b < 0 || a >= MANAGER_MAX_SERVERS || b >= MANAGER_MAX_SERVERS) return;
        ServerRecord kept = m_records[a];
        m_records[a] = m_records[b];
        m_records[b] = kept;
    }

    int FindValid(int id, int from) const
    {
        for (int j = from; j < m_recordCount; ++j)
            if (m_records[j].valid && m_records[j].id == id) return j;
        return -1;
    }

    // Priority servers first, in their order, then the remembered server with its
    // remembered port first.
    void Order()
    {
        // With ids 1 2 3 4 5, priorities 5 and 2, and 4 remembered: 5 swaps to the front (5 2 3 4
        // 1), 2 is already in place, and 4 swaps to position 2, giving 5 2 4 3 1.
        int lastPriority = -1;
        for (int i = 0; i < m_recordCount && i < m_priorityCount; ++i) {
            if (m_priority[i] == 0) continue;
            // The search begins at i so that a priority server already placed is not moved again.
            // An id that is not found leaves position i as it was.
            int found = FindValid(m_priority[i], i);
            if (found < 0) continue;
            SwapRecords(i, found);
            lastPriority = i;
        }
        int id = 0, port = 0;
        if (!ReadLastSuccessServer(&id, &port) || lastPriority + 1 >= m_recordCount) return;
        int found = FindValid(id, 0);
        if (found < 0) return;
        ServerRecord& record = m_records[found];
        if (m_portCount > 0) {
            int j = 0;
            while (j < m_portCount && j < MANAGER_MAX_PORTS && record.ports[j] != port && record.ports[j] != 0) ++j;
            // Ports 80, 443, 8080 with 8080 remembered stop at j = 2 and become 8080, 443, 80. A 0
            // also stops the search and gives its place to the old first port. At j = 0 there is
            // nothing to swap, and at m_portCount the port is not in the list.
            if (j > 0 && j < m_portCount) {
                record.ports[j] = record.ports[0];
                record.ports[0] = port;
            }
        }
        SwapRecords(lastPriority + 1, found);
    }

    // ---- connecting -------------------------------------------------------------------------------

    // The tick runs and the total time-out starts again.
    void BeginConnect()
    {
        LogTrace(L"开始建立一个连接");
        if (!m_tickRunning) StartTick();
        m_connectStart = GetTickCount();
        // 0 means that no attempt is running, which keeps the section time-out quiet while
        // detection is awaited.
        m_attemptStart = 0;
        m_attemptMade = 0;
    }

    void StartTick()
    {
        // Time-outs are checked on this tick, so they are noticed up to about a second late.
        ArmTick(TICK_MILLISECONDS, &CConnectorManager::OnTick);
        m_tickRunning = 1;
    }
    void StopTickNow()
    {
        StopTick();
        m_tickRunning = 0;
    }

    // Stops everything an attempt runs on: the tick and the connector.
    void Halt()
    {
        // Makes a detection answer that arrives later start nothing.
        m_awaitingDetection = false;
        if (m_tickRunning) StopTickNow();
        ReleaseConnector();
    }

    IEventSource<IConnectorListener>* ConnectorEvents() const
    {
        return static_cast<IEventSource<IConnectorListener>*>(m_connector);
    }
    IConnectorListener* ListenerFace() { return static_cast<IConnectorListener*>(this); }

    void NewConnector()
    {
        ReleaseConnector();
        if (!GetComponent(&m_connector)) {
            m_connector = nullptr;
            // The null pointer ends Attempt's loop, so a connector that cannot be created counts
            // as a failed start.
            return;
        }
        m_connector->SetSocketParam(&m_socketParam);
        m_connector->EnableFraming(m_framing);
        if (m_framing) {
            m_connector->InitBuffer(m_bufferSize, m_lengthWidth, m_lengthOffset);
            if (m_secondWidth > 0) m_connector->SetSecondLengthField(m_secondWidth, m_secondOffset);
        }
        // Zero and negative values are not passed on; the connector then keeps its own setting.
        if (m_lengthAdjust > 0) m_connector->SetLengthAdjust(m_lengthAdjust);
        if (m_keepSocket) m_connector->SetKeepSocket();
        ConnectorEvents()->AddListener(ListenerFace(), 0);
    }

    void ReleaseConnector()
    {
        if (!m_connector) return;
        // The listener goes first: an event raised by the disconnect could otherwise come back as
        // a failure and start the next attempt.
        ConnectorEvents()->RemoveListener(ListenerFace());
        m_connector->Disconnect();
        ReleaseComponent(&m_connector);
        m_connector = nullptr;
    }

    // The connect target of a record: a dotted address (as inet_ntoa writes it) or a host name.
    ServerAddress TargetOf(const ServerRecord& record, int port) const
    {
        ServerAddress target = {};
        target.usPort = static_cast<unsigned short>(port);
        char ansi[MANAGER_HOST_CAPACITY * 2];
        WideToAnsi(record.host, ansi, sizeof ansi);
        unsigned long address = inet_addr(ansi);
        // INADDR_NONE means that the text is no dotted address, so it goes out as a host name for
        // lookup. Just one of the two text fields is filled.
        if (address == INADDR_NONE) {
            wcscpy(target.szHostName, record.host);
        } else if (address != 0) {
            in_addr in;
            in.s_addr = address;
            AnsiToWide(inet_ntoa(in), target.szAddress, 16);
        }
        return target;
    }

    // From the current position, the first usable server and port that a connect
    // could start on; TRUE when one runs. A connector that fails at once moves the
    // loop on (no recursion through its event).
    BOOL Attempt()
    {
        LogTrace(L"开始建立一个连接");
        NewConnector();
        BOOL started = FALSE;
        while (m_connector) {
            bool inRange = m_serverIndex >= 0 && m_serverIndex < m_recordCount;
            if (inRange && Usable(m_records[m_serverIndex])) {
                const ServerRecord& record = m_records[m_serverIndex];
                int port = MANAGER_DEFAULT_PORT;
                // Covers the list without ports as well as a single port of 0.
                if (m_portCount >= 1 && m_portIndex >= 0 && record.ports[m_portIndex] != 0) port = record.ports[m_portIndex];
                ServerAddress target = TargetOf(record, port);
                // Set before Connect, so that the section time-out also covers the time spent
                // inside it.
                m_attemptStart = GetTickCount();
                m_attemptMade = 1;
                m_failedAtOnce = false;
                // While this is set, OnConnectFailed just records the failure. Both flags have to
                // be ready before Connect, which may report a failure before it returns.
                m_insideConnect = true;
                m_connector->Connect(&target);
                m_insideConnect = false;
                LogTrace(L"Connect Server -> %ls : %d, time : 【 %d 】", record.host, port,
                         (int)GetTickCount());
                // TRUE means that a connect is under way; its outcome comes later as an event.
                if (!m_failedAtOnce) {
                    started = TRUE;
                    break;
                }
                if (!Advance()) break;
                // The next try gets a new connector in place of the one that has just failed.
                NewConnector();
                continue;
            }
            // An unusable server costs no connector: the position moves on and the same one is
            // used for the next.
            if (!Advance() || m_serverIndex >= m_recordCount) break;
        }
        Dump();
        return started;
    }

    BOOL Advance()
    {
        // Has to come before the position moves, because it reorders what lies behind the current
        // server.
        ReorderByDetection();
        if (m_connector) {
            // The listener is off during the disconnect so that its events are not taken for a
            // failed attempt, and back on because Attempt may connect with this same connector.
            ConnectorEvents()->RemoveListener(ListenerFace());
            m_connector->Disconnect();
            ConnectorEvents()->AddListener(ListenerFace(), 0);
        }
        // With two servers and two ports the positions run -1/-1, 0/0, 0/1, 1/0, 1/1, then 2/0,
        // where no server is left. The server changes whenever the port wraps to 0, or at each
        // call when there are no ports.
        if (m_portCount > 0) m_portIndex = (m_portIndex + 1) % m_portCount;
        if (m_portIndex == 0 || m_portCount == 0) {
            m_portIndex = 0;
            // The index stops at m_recordCount, the position past the last server, so further
            // calls keep returning FALSE.
            if (m_serverIndex < m_recordCount) ++m_serverIndex;
        }
        if (m_serverIndex < m_recordCount)
            LogTrace(L"切换当前服务器到下一个服务器【 %d 】", m_serverIndex);
        else
            LogError(L"所有服务器均试过!");
        Dump();
        return m_serverIndex < m_recordCount;
    }

    BOOL NextAttempt()
    {
        // Advance comes first, so the position that failed is not tried again.
        if (Advance() && Attempt()) return TRUE;
        LogError(L"没有空闲IP去建立连接");
        Fail(MANAGER_ERR_NO_SERVER_LEFT);
        return FALSE;
    }

    void Fail(int code)
    {
        // Everything is stopped before the event is fired, so a listener may call Connect from its
        // handler without this cleanup undoing the new attempt.
        m_awaitingDetection = false;
        ReleaseConnector();
        if (m_tickRunning) StopTickNow();
        FireEvent([](IConnectorListener* listener, int value) { listener->OnConnectFailed(value); }, code);
    }

    void OnTick(int)
    {
        COMPONENT_CALL_GUARD();
        // A tick that arrives after the stop is ignored.
        if (!m_tickRunning || m_connectStart == 0) return;
        DWORD now = GetTickCount();
        // The unsigned difference stays right when GetTickCount wraps: from 4294967000 to 704 it
        // gives 1000. The total time-out is tested first, so when both have passed the connect
        // ends instead of moving to another server.
        if (m_totalTimeout < now - m_connectStart) {
            LogError(L"连接总体超时, ConnectStartTime : 【 %d 】, current time : [ %d ]", (int)m_connectStart,
                     (int)now);
            Fail(MANAGER_ERR_TOTAL_TIMEOUT);
        } else if (m_attemptStart != 0 && m_sectionTimeout < now - m_attemptStart) {
            LogTrace(L"单次连接尝试超时, LastMakeConnectTime : 【 %d 】,\t\t\t\t\tcurrent time : [ %d ]",
                     (int)m_attemptStart, (int)now);
            NextAttempt();
        }
    }

    // ---- port detection -----------------------------------------------------------------------------

    // The usable servers that are not priority servers, with the detect port; FALSE
    // when there is no detector or nothing to measure.
    BOOL StartDetection()
    {
        if (!m_detector && !GetComponent(&m_detector)) {
            m_detector = nullptr;
            return FALSE;
        }
        // Set for every measurement, since the detector may be the one kept from an earlier
        // Connect.
        m_detector->SetDetectSink(static_cast<IDetectSink*>(this));
        DetectRequest request = {};
        int count = 0;
        for (int i = 0; i < m_recordCount; ++i) {
            const ServerRecord& record = m_records[i];
            // Priority servers keep their own order at the front, so measuring them would change
            // nothing.
            if (!Usable(record) || IsPriority(record.id)) continue;
            ServerEndpoint& entry = (&request.list.entries[0])[count++];
            // wcsncpy writes no terminator when the host fills the limit; the zeroed request
            // provides it.
            wcsncpy(entry.szHost, record.host, DETECT_HOST_CAPACITY - 1);
            entry.usPort = static_cast<unsigned short>(m_detectPort);
        }
        // FALSE makes Connect go straight to the first attempt instead of waiting for an answer
        // that cannot come.
        if (count == 0) return FALSE;
        request.list.usCount = static_cast<unsigned short>(count);
        return m_detector->StartDetect(&request.list, DETECT_VALUE);
    }

    // The k-th detected host takes position P + k among the servers not tried yet;
    // nothing moves while the next server is still a priority server.
    void ReorderByDetection()
    {
        if (!m_detector || !m_detectReplied) return;
        int priority = m_priorityCount;
        int current = m_serverIndex;
        if (current + 1 < priority) return;
        // Results up to this index belong to positions already passed. With one priority server
        // and position 1 current, k starts at 1 and its target is 2, the next server to be tried.
        int first = current - priority + 1;
        DetectResultList* result = new (std::nothrow) DetectResultList();
        // Lack of memory costs just the reordering; the servers are then tried as they stand.
        if (!result) return;
        m_detector->GetDetectResult(result);
        // Bounds the detector's own count before it is used as an index.
        int count = result->nCount < 0 ? 0 : (result->nCount > 128 ? 128 : result->nCount);
        for (int k = first < 0 ? 0 : first; k < count; ++k) {
            wchar_t* text = result->szHosts[k];
            text[21] = L'\0';
            std::wstring host = TrimBlanks(text);
            if (host.size() > 15) host.clear();
            int target = priority + k;
            if (target >= m_recordCount) continue;
            // The search starts behind the current server, so servers already tried are not
            // brought back.
            for (int i = current + 1; i < m_recordCount; ++i)
                if (i >= 0 && host == m_records[i].host) {
                    SwapRecords(target, i);
                    break;
                }
        }
        delete result;
    }

    // ---- diagnostic dump ------------------------------------------------------------------------------

    void Dump() const
    {
        const wchar_t* rule = L"================================================";
        LogTrace(L"%ls", rule);
        LogTrace(L"Dump of CConnectManager");
        LogTrace(L"INI file:%ls CatalogID:%d CurrentIndex:%d", m_listFile, m_catalog, m_serverIndex);
        const int* p = m_priority;
        LogTrace(L"优先列表:%d %d %d %d %d %d %d %d %d %d", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                 p[8], p[9]);
        const int* e = m_exclude;
        LogTrace(L"排除列表:%d %d %d %d %d %d %d %d %d %d", e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7],
                 e[8], e[9]);
        LogTrace(L"服务器列表");
        for (int i = 0; i < m_recordCount; ++i) {
            const ServerRecord& record = m_records[i];
            if (!record.valid) continue;
            in_addr in;
            in.s_addr = record.address;
            // inet_ntoa returns narrow text, hence %hs among the wide arguments.
            LogTrace(L"ServerID:%d CatalogID:%d IP:%hs Host:%ls", record.id, record.catalog, inet_ntoa(in),
                     record.host);
        }
        LogTrace(L"%ls", rule);
    }

    int m_catalog = 0;
    // Ranges from -1, before the first server, to m_recordCount, past the last.
    int m_serverIndex = -1;
    int m_portIndex = -1;
    int m_recordCount = 0;
    // 0 when the list has no ports; each server then gets a single try on the default port.
    int m_portCount = 0;
    DWORD m_connectStart = 0;
    DWORD m_attemptStart = 0;
    unsigned m_sectionTimeout = DEFAULT_SECTION_TIMEOUT;
    unsigned m_totalTimeout = DEFAULT_TOTAL_TIMEOUT;
    int m_tickRunning = 0;
    int m_detectOn = 0;
    int m_detectReplied = 0;
    int m_attemptMade = 0;
    int m_keepSocket = 0;
    int m_detectPort = 0;
    int m_lengthAdjust = 0;
    wchar_t m_listFile[LIST_PATH_CAPACITY] = {0};
    wchar_t m_dynamicIni[LIST_PATH_CAPACITY] = {0};
    wchar_t m_section[SECTION_CAPACITY] = {0};
    int m_priority[MANAGER_MAX_SERVERS] = {0};
    int m_exclude[MANAGER_MAX_SERVERS] = {0};
    ServerRecord m_records[MANAGER_MAX_SERVERS] = {};
    int m_priorityCount = 0;
    int m_excludeCount = 0;
    unsigned char m_proxy[CONNECTOR_PROXY_BLOCK_SIZE] = {0};
    // pProxy is null until SetProxy and then points to m_proxy, so both must live as long as a
    // connector may read them.
    SocketParam m_socketParam;
    int m_framing = 0;
    int m_bufferSize = 0;
    short m_lengthWidth = 0;
    int m_lengthOffset = 0;
    short m_secondWidth = 0;
    int m_secondOffset = 0;
    IConnector* m_connector = nullptr;
    IPortDetector* m_detector = nullptr;
    IXmlConfig* m_xml = nullptr;
    bool m_insideConnect = false;
    bool m_failedAtOnce = false;
    // True from the start of a measurement until Halt or Fail; an attempt does not clear it, which
    // is why the detector's callbacks also test m_attemptMade.
    bool m_awaitingDetection = false;
};

IComponent* CreateConnectorManager()
{
    // Gives null when memory runs out, since the allocation does not throw and the cast keeps a
    // null pointer null.
    return static_cast<IConnectorManager*>(new (std::nothrow) CConnectorManager);
}

}  // namespace

LW_REGISTER_COMPONENT(CConnectorManager, CONNECTOR_MANAGER_COMPONENT_ID, &CreateConnectorManager);
