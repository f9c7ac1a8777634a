// Shared-memory segments on files in the data folder.
#include "ymng/ysm_shm.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <map>
#include <string>
#include <mutex>

#include "ymng/ysm_internal.h"
#include "ymng/ysm_shm_internal.h"

// Keeps shared-memory segments in files and maps them into the process. ysm_shmget turns a key
// into an id, by reading the key file or by making a backing file and entering the key. ysm_shmat
// maps that file, checks its head and records the view in the attachment table; ysm_shmdt uses the
// record to unmap and, once Count falls below 1, to delete the files. The table and its generation
// number change under g_att_lock. The named mutexes do not touch the segments but use the same
// folder and security attributes.
#define YSM_UNIT "ysm_shm"

namespace {

const char kDefaultDir[] = "C:\\WINDOWS\\YSM_DATA";

#pragma pack(push, 4)
// The head starts both the backing file and the mapped view, so its layout is shared between
// processes. Size includes the head: a request for 1000 bytes stores 1024. Count is changed with
// interlocked calls because several processes can have it mapped at once.
struct ShmHead {
    int32_t Magic, Version, Key, Id, Size;
    volatile LONG Count;
};
#pragma pack(pop)
static_assert(sizeof(ShmHead) == YSM_SHM_HEAD_SIZE, "segment head");

// ---- security attributes: full access for the current account only ----

struct Security {
    // sa points to sd and sd points to acl, so a built object must stay in place; security() keeps
    // it in a static.
    SECURITY_ATTRIBUTES sa{};
    SECURITY_DESCRIPTOR sd{};
    char token_user[512];
    char acl[512];
    int result = 0;
};

// GetLastError is read before another call here can replace it, and step becomes the record's
// code, which tells which call failed.
int push_system_error(int step) {
    char text[1024] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof text - 1, nullptr);
    return YSM_PUSH(step, "%s", text);
}

int build_security(Security* s) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return push_system_error(1);
    DWORD len = 0;
    BOOL ok = GetTokenInformation(token, TokenUser, s->token_user, sizeof s->token_user, &len);
    CloseHandle(token);
    if (!ok) return push_system_error(2);
    PSID sid = ((TOKEN_USER*)s->token_user)->User.Sid;
    if (!InitializeSecurityDescriptor(&s->sd, SECURITY_DESCRIPTOR_REVISION)) return push_system_error(3);
    if (!InitializeAcl((PACL)s->acl, sizeof s->acl, ACL_REVISION)) return push_system_error(4);
    if (!AddAccessAllowedAce((PACL)s->acl, ACL_REVISION, GENERIC_ALL, sid)) return push_system_error(5);
    if (!SetSecurityDescriptorDacl(&s->sd, TRUE, (PACL)s->acl, FALSE)) return push_system_error(6);
    s->sa.nLength = sizeof s->sa;
    s->sa.lpSecurityDescriptor = &s->sd;
    s->sa.bInheritHandle = FALSE;
    return 0;
}

// the process's attributes, built on first use; null when building failed
SECURITY_ATTRIBUTES* security() {
    static Security s;
    static std::once_flag once;
    std::call_once(once, [] { s.result = build_security(&s); });
    return s.result == 0 ? &s.sa : nullptr;
}

// ---- ids: one generator for the process, never two ids in a row alike ----

std::mutex g_id_lock;
uint32_t g_id_state = 0;

int32_t next_id() {
    std::lock_guard<std::mutex> hold(g_id_lock);
    if (g_id_state == 0) {
        LARGE_INTEGER pc;
        QueryPerformanceCounter(&pc);
        g_id_state = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (uint32_t)pc.QuadPart ^ 0x9E3779B9u;
        if (g_id_state == 0) g_id_state = 1;
    }
    // An xorshift step turns a non-zero state into another non-zero state, so the sequence cannot
    // stick at 0. Dropping the sign bit keeps ids apart from the failure value -1; state
    // 0x80000000 would give id 0 and is passed over.
    for (;;) {
        g_id_state ^= g_id_state << 13;
        g_id_state ^= g_id_state >> 17;
        g_id_state ^= g_id_state << 5;
        int32_t id = (int32_t)(g_id_state & 0x7FFFFFFF);
        if (id != 0) return id;
    }
}

// ---- attachments of this process ----

struct Attachment {
    char* view;
    uint32_t size;  // bytes after the head
    bool read_only;
};
std::mutex g_att_lock;
LONG g_att_generation = 0;  // changes whenever an attachment is made or released
std::map<uintptr_t, Attachment>& attachments() {
    static std::map<uintptr_t, Attachment> m;
    return m;
}

// ---- files ----

HANDLE open_file(const char* path, DWORD access, DWORD disposition, SECURITY_ATTRIBUTES* sa = nullptr) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool write_all(HANDLE f, const void* data, DWORD len) {
    DWORD done = 0;
    return WriteFile(f, data, len, &done, nullptr) && done == len;
}

bool read_all(HANDLE f, void* data, DWORD len) {
    DWORD done = 0;
    return ReadFile(f, data, len, &done, nullptr) && done == len;
}

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// the head of a backing file, checked against its id
bool read_head(int id, ShmHead* head) {
    char path[YSM_PATH_MAX];
    if (!ysm_shm_path(path, sizeof path, id, ".mmf")) return false;
    HANDLE f = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = read_all(f, head, sizeof *head);
    CloseHandle(f);
    // The id must match the one in the file name, and a Size of at least 24 keeps the subtraction
    // of the head in ysm_shmat from going negative.
    return ok && head->Magic == YSM_MAGIC && head->Version == 1 && head->Id == id &&
           head->Size >= YSM_SHM_HEAD_SIZE;
}

// a new backing file of size bytes for key; the id or -1
int make_segment(int size, int key) {
    // The largest size is 0x7FFFFFE7, since size plus the 24-byte head must still fit in an int32.
    if (size < 0 || size > 0x7FFFFFFF - YSM_SHM_HEAD_SIZE) return -1;
    for (int attempt = 0; attempt < 10; ++attempt) {
        int32_t id = next_id();
        char path[YSM_PATH_MAX];
        if (!ysm_shm_path(path, sizeof path, id, ".mmf")) {
            YSM_PUSH(1, "取得路径失败 mmf(%08X)", (unsigned)id);
            return -1;
        }
        HANDLE f = open_file(path, GENERIC_WRITE, CREATE_NEW, security());
        if (f == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            return -1;
        }
        // Count starts at 1 for the segment itself, so it outlives its last detach until
        // YSM_SHM_RMID takes that 1 away. Just the head is written here; the file grows to full
        // length when ysm_shmat first creates a mapping of it.
        ShmHead head{YSM_MAGIC, 1, key, id, size + YSM_SHM_HEAD_SIZE, 1};
        bool ok = write_all(f, &head, sizeof head);
        CloseHandle(f);
        if (!ok) {
            DeleteFileA(path);
            return -1;
        }
        return id;
    }
    return -1;
}

void delete_segment_files(int id, int key) {
    char path[YSM_PATH_MAX];
    if (ysm_shm_path(path, sizeof path, id, ".mmf")) DeleteFileA(path);
    // -1 means no key file: private segments store it as their key, and ysm_shmget passes it to
    // spare a key file that another process entered.
    if (key == -1 || !ysm_shm_path(path, sizeof path, key, ".mmk")) return;
    // the key file goes only when it still names this segment
    HANDLE f = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE) return;
    int32_t held = -1;
    bool ok = read_all(f, &held, 4);
    CloseHandle(f);
    if (ok && held == id) DeleteFileA(path);
}

// enters the key file atomically: written under a private name, then renamed
// (the rename fails when the key file exists); true when entered
bool enter_key_file(const char* keypath, int32_t id) {
    static LONG counter = 0;
    char tmp[YSM_PATH_MAX + 40];
    snprintf(tmp, sizeof tmp, "%s.%lu.%ld.tmp", keypath, GetCurrentProcessId(), InterlockedIncrement(&counter));
    HANDLE f = open_file(tmp, GENERIC_WRITE, CREATE_NEW, security());
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(f, &id, 4);
    CloseHandle(f);
    if (ok && MoveFileA(tmp, keypath)) return true;
    DeleteFileA(tmp);
    return false;
}

// the id in a key file whose segment exists; -1 (a stale key file is deleted)
int open_key(const char* keypath, int key) {
    HANDLE f = open_file(keypath, GENERIC_READ, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE) return -1;
    int32_t id = -1;
    bool ok = read_all(f, &id, 4);
    CloseHandle(f);
    ShmHead head;
    if (ok && read_head(id, &head) && head.Key == key) return id;
    // Reached for a short key file, a missing or damaged segment, or one made under another key.
    // Deleting the file lets a later create call enter the key again.
    DeleteFileA(keypath);
    return -1;
}

}  // namespace

// Answers from a one-entry cache when it can, else from the table under g_att_lock. Cache writers
// hold that lock, so two increments of seq bracket a write: from 4 it goes to 5 during the write
// and 6 after it. A reader that began at 4 and then sees 5 or 6 drops what it read and takes the
// lock.
uint32_t ysm_shm_attached_size(const void* address) {
    // the last answer, read without the lock: its sequence count is odd while
    // it is written, and the answer holds until an attachment is made or released
    static LONG seq = 0;
    static const void* cached_address = nullptr;
    static uint32_t cached_size = 0;
    static LONG cached_generation = -1;
    LONG before = __atomic_load_n(&seq, __ATOMIC_ACQUIRE);
    if (!(before & 1)) {
        const void* a = __atomic_load_n(&cached_address, __ATOMIC_RELAXED);
        uint32_t size = __atomic_load_n(&cached_size, __ATOMIC_RELAXED);
        LONG generation = __atomic_load_n(&cached_generation, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (a == address && address && __atomic_load_n(&seq, __ATOMIC_RELAXED) == before &&
            generation == __atomic_load_n(&g_att_generation, __ATOMIC_ACQUIRE))
            return size;
    }
    std::lock_guard<std::mutex> hold(g_att_lock);
    auto it = attachments().find((uintptr_t)address);
    // An unknown address is cached too, as size 0; attaching it later changes the generation and
    // ends that answer.
    uint32_t size = it == attachments().end() ? 0 : it->second.size;
    __atomic_add_fetch(&seq, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&cached_address, address, __ATOMIC_RELAXED);
    __atomic_store_n(&cached_size, size, __ATOMIC_RELAXED);
    __atomic_store_n(&cached_generation, __atomic_load_n(&g_att_generation, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    __atomic_add_fetch(&seq, 1, __ATOMIC_RELEASE);
    return size;
}

// The name joins the key with a hash of the folder, so the same key in two folders normally gives
// two mutexes. ASCII letters are lowered first because Windows paths ignore case: Ab and aB both
// hash to 97 * 33 + 98 = 3299. A repeated open in this process finds the handle in the map and
// returns 0, even if the first returned 1.
int ysm_lock_open(YSMLock* lock, int key) {
    char name[64];
    const char* dir = ysm_shm_dir();
    uint32_t h = 0;
    for (const char* p = dir; *p; ++p) h = h * 33u + (uint32_t)(unsigned char)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    snprintf(name, sizeof name, "ysm_lock_%08X_%08X", (unsigned)key, (unsigned)h);
    // the handles stay open for the process, so that the death of another
    // holder is seen as an abandoned lock
    static std::mutex guard;
    static std::map<std::string, HANDLE> opened;
    std::lock_guard<std::mutex> hold(guard);
    auto it = opened.find(name);
    if (it != opened.end()) {
        lock->handle = it->second;
        return 0;
    }
    HANDLE m = CreateMutexA(security(), FALSE, name);
    if (!m) return -1;
    // CreateMutexA also succeeds for an existing mutex and reports that through GetLastError,
    // which must be read before the map insertion can change it.
    bool fresh = GetLastError() != ERROR_ALREADY_EXISTS;
    opened[name] = m;
    lock->handle = m;
    return fresh ? 1 : 0;
}

int ysm_lock_acquire(YSMLock* lock) {
    if (!lock->handle) return -1;
    DWORD r = WaitForSingleObject(lock->handle, INFINITE);
    if (r == WAIT_OBJECT_0) return 0;
    // An abandoned wait gives ownership as well, so the caller must release the lock in this case
    // too. The mutex belongs to the waiting thread, and the release has to come from that thread.
    if (r == WAIT_ABANDONED) return 1;
    return -1;
}

void ysm_lock_release(YSMLock* lock) {
    if (lock->handle) ReleaseMutex(lock->handle);
}

// Just forgets the handle; the map in ysm_lock_open keeps it for the next open.
void ysm_lock_close(YSMLock* lock) { lock->handle = nullptr; }

extern "C" {

const char* ysm_shm_dir(void) {
    static thread_local char dir[YSM_PATH_MAX];
    DWORD n = GetEnvironmentVariableA("YSM_DATA_PATH", dir, sizeof dir);
    // For a value that does not fit, GetEnvironmentVariableA returns the room it needs, so the
    // default folder is taken instead of a cut path.
    if (n == 0 || n >= sizeof dir) snprintf(dir, sizeof dir, "%s", kDefaultDir);
    if (!exists(dir)) CreateDirectoryA(dir, security());
    return dir;
}

int ysm_shm_path(char* buffer, int room, int number, const char* extension) {
    if (!buffer || room <= 0) return 0;
    char file[16];
    snprintf(file, sizeof file, "ysm_%08X", (unsigned)number);
    int n = snprintf(buffer, (size_t)room, "%s\\%s%s", ysm_shm_dir(), file, extension ? extension : "");
    if (n < 0 || n >= room || n >= YSM_PATH_MAX) {
        buffer[0] = '\0';
        return 0;
    }
    return n;
}

int ysm_shm_name(char* buffer, int room, int id) {
    if (!buffer || room <= 0) return 0;
    int n = snprintf(buffer, (size_t)room, "ysm_%08X", (unsigned)id);
    if (n < 0 || n >= room) {
        buffer[0] = '\0';
        return 0;
    }
    return n;
}

int ysm_shm_size(int id) {
    ShmHead head;
    return read_head(id, &head) ? head.Size : 0;
}

int ysm_shmget(int key, int size, int flags) {
    if (key == 0) {
        int id = make_segment(size, -1);
        if (id == -1) YSM_PUSH(1, "取得 shmid失败");
        return id;
    }
    char keypath[YSM_PATH_MAX];
    if (!ysm_shm_path(keypath, sizeof keypath, key, ".mmk"))
        return YSM_PUSH(4, "根据 key取得路径失败 (%08X)", (unsigned)key);
    bool create = flags & YSM_SHM_CREATE, excl = flags & YSM_SHM_EXCL;
    if (create && (excl || !exists(keypath))) {
        if (exists(keypath)) return -1;
        int id = make_segment(size, key);
        if (id == -1) {
            YSM_PUSH(5, "取得 shmid失败");
            return -1;
        }
        if (enter_key_file(keypath, id)) return id;
        // another process entered the key first
        delete_segment_files(id, -1);
        if (excl) return -1;
    }
    return open_key(keypath, key);
}

// address is ignored. Failures up to the path step return null and later ones (void*)-1, so
// callers have to test for both, as ysm_shmctl does.
void* ysm_shmat(int id, const void* address, int flags) {
    (void)address;
    int size = ysm_shm_size(id);
    if (size == 0) {
        YSM_PUSH(1, "get_size_i 失败 (%d)", id);
        return nullptr;
    }
    char name[32], path[YSM_PATH_MAX];
    if (!ysm_shm_name(name, sizeof name, id)) {
        YSM_PUSH(2, "get_file_i 失败 (%d)", id);
        return nullptr;
    }
    if (!ysm_shm_path(path, sizeof path, id, ".mmf")) {
        YSM_PUSH(3, "get_path_i 失败 (%d)", id);
        return nullptr;
    }
    // A mapping that another attachment still holds is found by name and shared; the file is
    // opened when there is none.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping) {
        SECURITY_ATTRIBUTES* sa = security();
        if (!sa) return (void*)-1;
        HANDLE f = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        if (f == INVALID_HANDLE_VALUE) return (void*)-1;
        mapping = CreateFileMappingA(f, sa, PAGE_READWRITE, 0, (DWORD)size, name);
        CloseHandle(f);
        if (!mapping) return (void*)-1;
    }
    bool read_only = flags & YSM_SHM_RDONLY;
    char* view = (char*)MapViewOfFile(mapping, read_only ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, 0, 0, 0);
    CloseHandle(mapping);
    if (!view) return (void*)-1;
    // the mapping must be this segment and hold all of it
    MEMORY_BASIC_INFORMATION info{};
    const ShmHead* head = (const ShmHead*)view;
    // The name does not contain the folder, so the mapping found may be another segment with the
    // same id. RegionSize counts whole pages, hence the test for at least size.
    if (VirtualQuery(view, &info, sizeof info) == 0 || info.RegionSize < (SIZE_T)size || head->Magic != YSM_MAGIC ||
        head->Id != id || head->Size != size) {
        UnmapViewOfFile(view);
        return (void*)-1;
    }
    if (!read_only) InterlockedIncrement(&((ShmHead*)view)->Count);
    std::lock_guard<std::mutex> hold(g_att_lock);
    attachments()[(uintptr_t)(view + YSM_SHM_HEAD_SIZE)] =
        Attachment{view, (uint32_t)(size - YSM_SHM_HEAD_SIZE), read_only};
    __atomic_add_fetch(&g_att_generation, 1, __ATOMIC_RELEASE);
    return view + YSM_SHM_HEAD_SIZE;
}

int ysm_shmdt(const void* address) {
    Attachment att;
    {
        // The entry leaves the table before the view is unmapped, so ysm_shm_attached_size stops
        // answering for the address first and a second detach gets -1.
        std::lock_guard<std::mutex> hold(g_att_lock);
        auto it = attachments().find((uintptr_t)address);
        if (it == attachments().end()) return -1;
        att = it->second;
        attachments().erase(it);
        __atomic_add_fetch(&g_att_generation, 1, __ATOMIC_RELEASE);
    }
    if (att.read_only) return UnmapViewOfFile(att.view) ? 0 : -1;
    ShmHead* head = (ShmHead*)att.view;
    // Copied now because the head is gone after the unmapping, which comes before the deletion
    // since Windows refuses to delete a mapped file.
    int32_t id = head->Id, key = head->Key;
    LONG left = InterlockedDecrement(&head->Count);
    if (left >= 1) FlushViewOfFile(att.view, 0);
    if (!UnmapViewOfFile(att.view)) return -1;
    if (left < 1) delete_segment_files(id, key);
    return 0;
}

int ysm_shmctl(int id, int command, void* buffer) {
    if (command == YSM_SHM_RMID) {
        char* p = (char*)ysm_shmat(id, nullptr, 0);
        if (!p || p == (char*)-1) return -1;
        // Takes away the 1 that make_segment stored; ysm_shmdt then drops the attachment made
        // here. With no other attachment Count goes 1, 2, 1, 0 and the files are deleted. With one
        // other it goes 2, 3, 2, 1 and they stay until that one detaches.
        InterlockedDecrement(&((ShmHead*)(p - YSM_SHM_HEAD_SIZE))->Count);
        return ysm_shmdt(p);
    }
    if (command == YSM_SHM_STAT) {
        if (!buffer) return -1;
        memset(buffer, 0, YSM_SHM_STAT_SIZE);
        char* p = (char*)ysm_shmat(id, nullptr, YSM_SHM_RDONLY);
        if (!p || p == (char*)-1) {
            *(ysm_i32*)((char*)buffer + 24) = 22;
            return -1;
        }
        MEMORY_BASIC_INFORMATION info{};
        // The region is counted in whole pages: with 4 KB pages a segment whose Size is 1024 is
        // reported as 4096.
        VirtualQuery(p - YSM_SHM_HEAD_SIZE, &info, sizeof info);
        *(ysm_i32*)((char*)buffer + 24) = (int32_t)info.RegionSize;
        ysm_shmdt(p);
        return 0;
    }
    return 0;
}

}  // extern "C"
