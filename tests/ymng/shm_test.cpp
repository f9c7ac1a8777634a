// Shared-memory segments on files, in a fresh data folder per test; a child
// process (this program in a role) attaches the same segments.
#include <gtest/gtest.h>

#include <set>

#include "ymng/ysm_shm.h"
#include "ymng_test_util.h"

namespace {

// Gives the eight uppercase hex digits used in segment file names, so 0x2A becomes "0000002A".
std::string Hex8(int n) {
  char b[16];
  snprintf(b, sizeof b, "%08X", (unsigned)n);
  return b;
}

// Reads the int32 just below the attached address. It is valid only while the segment stays
// attached, since detaching takes that memory away.
int32_t CountOf(const void* address) { return ((const int32_t*)address)[-1]; }

// child: attach the segment, say so, wait to be told to go, detach
const bool kHold = RegisterChildRole("hold", [](const std::vector<std::string>& a) {
  int id = atoi(a.at(0).c_str());
  // OpenEventA finds events that already exist, so the parent must create both before it starts
  // this role.
  HANDLE attached = OpenEventA(EVENT_MODIFY_STATE, FALSE, a.at(1).c_str());
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, a.at(2).c_str());
  char* p = (char*)ysm_shmat(id, nullptr, 0);
  // A failed attach may show as null or as -1, so both are tested before p is used. Exit code 2
  // means the setup failed, 3 that the text or the detach was wrong.
  if (!p || p == (char*)-1 || !attached || !release) return 2;
  int ok = strcmp(p, "from the parent") == 0;
  // Offset 64 lies past the parent's 16 bytes of text, so both strings stay readable; this one
  // ends at byte 79 of 100.
  strcpy(p + 64, "from the child");
  // Signalled after the write, so a parent that wakes finds both the attach and the text in place.
  SetEvent(attached);
  WaitForSingleObject(release, 60000);
  return ysm_shmdt(p) == 0 && ok ? 0 : 3;
});

class Segments : public ::testing::Test {
 protected:
  // As a member it is built before the test body and destroyed after it, so YSM_DATA_PATH holds
  // for the whole test.
  TempDataDir dir;
};

TEST_F(Segments, FilesAreNamedByKeyAndId) {
  char path[YSM_PATH_MAX];
  ASSERT_LT(0, ysm_shm_path(path, sizeof path, 0x2A, ".mmk"));
  EXPECT_EQ(dir.path() + "\\ysm_0000002A.mmk", path);
  char name[16];
  EXPECT_LT(0, ysm_shm_name(name, sizeof name, 0x1234ABCD));
  EXPECT_STREQ("ysm_1234ABCD", name);
  // "ysm_00000001" needs 13 bytes with its terminator; a buffer of 8 gives 0 instead of a cut
  // name.
  EXPECT_EQ(0, ysm_shm_name(name, 8, 1));
  int id = ysm_shmget(0x2A, 100, YSM_SHM_CREATE);
  ASSERT_NE(-1, id);
  EXPECT_TRUE(dir.Has("ysm_0000002A.mmk"));
  EXPECT_TRUE(dir.Has("ysm_" + Hex8(id) + ".mmf"));
  // The size includes 24 bytes beyond the 100 asked for.
  EXPECT_EQ(124, ysm_shm_size(id));
}

TEST_F(Segments, DefaultFolder) {
  // Both answers are expected in one process, so the folder has to follow the variable as it
  // changes, not be kept from an earlier call.
  SetEnvironmentVariableA("YSM_DATA_PATH", nullptr);
  EXPECT_STREQ("C:\\WINDOWS\\YSM_DATA", ysm_shm_dir());
  SetEnvironmentVariableA("YSM_DATA_PATH", dir.path().c_str());
  EXPECT_EQ(dir.path(), ysm_shm_dir());
}

TEST_F(Segments, ExclusiveCreateAndOpen) {
  int id = ysm_shmget(77, 100, YSM_SHM_CREATE | YSM_SHM_EXCL | 0660);
  ASSERT_NE(-1, id);
  EXPECT_EQ(-1, ysm_shmget(77, 100, YSM_SHM_CREATE | YSM_SHM_EXCL));
  EXPECT_EQ(id, ysm_shmget(77, 100, YSM_SHM_CREATE));
  // Size 0 with no flags is a plain lookup: it finds key 77 and fails for key 78 instead of
  // creating it.
  EXPECT_EQ(id, ysm_shmget(77, 0, 0));
  EXPECT_EQ(-1, ysm_shmget(78, 0, 0));
}

TEST_F(Segments, CountsSizesAndRemovalAcrossTwoProcesses) {
  int id = ysm_shmget(5, 100, YSM_SHM_CREATE);
  char* p = (char*)ysm_shmat(id, nullptr, 0);
  ASSERT_TRUE(p && p != (char*)-1);
  std::string mmf = "ysm_" + Hex8(id) + ".mmf";
  EXPECT_EQ(124, dir.SizeOf(mmf));
  // One attach already reads as 2, so what matters below is the change: 3 while the child is
  // attached, 2 after it leaves.
  EXPECT_EQ(2, CountOf(p));
  strcpy(p, "from the parent");

  std::string attached = "ysm_test_attached_" + std::to_string(GetCurrentProcessId());
  std::string release = "ysm_test_release_" + std::to_string(GetCurrentProcessId());
  // Manual-reset events stay signalled, so it does not matter which side waits first. The process
  // id in the names keeps parallel runs apart.
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, attached.c_str());
  HANDLE r = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
  HANDLE child = nullptr;
  // With a place for the handle, RunChild returns 0 at once and leaves the child running;
  // WaitChild later collects the exit code and closes the handle.
  ASSERT_EQ(0u, RunChild("hold", {std::to_string(id), attached, release}, &child));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 60000));
  EXPECT_EQ(3, CountOf(p));
  EXPECT_STREQ("from the child", p + 64);
  SetEvent(r);
  EXPECT_EQ(0u, WaitChild(child));
  EXPECT_EQ(2, CountOf(p));
  CloseHandle(a);
  CloseHandle(r);

  unsigned char stat[YSM_SHM_STAT_SIZE];
  EXPECT_EQ(0, ysm_shmctl(id, YSM_SHM_STAT, stat));
  EXPECT_EQ(4096, *(int32_t*)(stat + 24));
  EXPECT_EQ(2, CountOf(p));  // the status attach is read-only and not counted

  // Removal of an attached segment is put off: both files stay until the last detach below deletes
  // them.
  EXPECT_EQ(0, ysm_shmctl(id, YSM_SHM_RMID, nullptr));
  EXPECT_TRUE(dir.Has(mmf));  // still attached
  EXPECT_TRUE(dir.Has("ysm_00000005.mmk"));
  EXPECT_EQ(0, ysm_shmdt(p));
  EXPECT_FALSE(dir.Has(mmf));
  EXPECT_FALSE(dir.Has("ysm_00000005.mmk"));
  EXPECT_EQ(-1, ysm_shmdt(p));  // no longer attached
  EXPECT_EQ(-1, ysm_shmctl(id, YSM_SHM_RMID, nullptr));
  EXPECT_EQ(-1, ysm_shmctl(id, YSM_SHM_STAT, stat));
  // A failed status call writes to the buffer too: this word was 4096 after the successful one.
  EXPECT_EQ(22, *(int32_t*)(stat + 24));
}

TEST_F(Segments, ReadOnlyAttachWritesNothing) {
  // Key 0 makes a new segment even without the create flag.
  int id = ysm_shmget(0, 64, 0);
  char* rw = (char*)ysm_shmat(id, nullptr, 0);
  const char* ro = (const char*)ysm_shmat(id, nullptr, YSM_SHM_RDONLY);
  ASSERT_TRUE(ro && ro != (char*)-1);
  // Two attaches exist, yet the count is what one writable attach gives; detaching the read-only
  // one must not lower it either.
  EXPECT_EQ(2, CountOf(rw));
  strcpy(rw, "seen");
  EXPECT_STREQ("seen", ro);
  EXPECT_EQ(0, ysm_shmdt(ro));
  EXPECT_EQ(2, CountOf(rw));
  EXPECT_EQ(0, ysm_shmdt(rw));
}

TEST_F(Segments, StaleKeyFileIsRemoved) {
  int id = ysm_shmget(9, 10, YSM_SHM_CREATE);
  // Nothing has the segment attached, so its file can be deleted, which leaves a key file pointing
  // to an id without a segment.
  ASSERT_TRUE(DeleteFileA((dir.path() + "\\ysm_" + Hex8(id) + ".mmf").c_str()));
  EXPECT_EQ(-1, ysm_shmget(9, 10, 0));
  EXPECT_FALSE(dir.Has("ysm_00000009.mmk"));
}

TEST_F(Segments, DamagedBackingFilesAreRefused) {
  int id = ysm_shmget(0, 100, 0);
  std::string path = dir.path() + "\\ysm_" + Hex8(id) + ".mmf";
  struct Case {
    int offset;
    int32_t value;
  } cases[] = {{0, 0x12345678}, {4, 2}, {12, id + 1}, {16, 3}, {16, 0x7FFFFFF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Each case damages one word and puts the old one back, so a refusal can come from that word
    // alone.
    int32_t saved = PatchWord(path, c.offset, c.value);
    void* p = ysm_shmat(id, nullptr, 0);
    EXPECT_TRUE(p == nullptr || p == (void*)-1);
    PatchWord(path, c.offset, saved);
  }
  // The restored file attaches again, which shows that the patched words caused the refusals.
  void* p = ysm_shmat(id, nullptr, 0);
  EXPECT_TRUE(p && p != (void*)-1);
  ysm_shmdt(p);
}

TEST_F(Segments, ManyPrivateSegmentsAtOnceGetDistinctIds) {
  std::set<int> ids;
  for (int i = 0; i < 40; ++i) {
    int id = ysm_shmget(0, 16, 0x7B0);
    ASSERT_NE(-1, id);
    EXPECT_GT(id, 0);
    ids.insert(id);
  }
  // The set drops duplicates, so 40 entries mean that no id was given twice while all the segments
  // existed.
  EXPECT_EQ(40u, ids.size());
  EXPECT_GT(*ids.rbegin(), 0x8000);  // ids are not cut to 15 bits
}

}  // namespace
