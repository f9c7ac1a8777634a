// The memory component (id 3): tracked blocks, foreign frees, the leak report at shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "component/log.h"
#include "component/memory.h"

namespace {

// Stands in for the log component so that tests can compare whole messages. It is a member of the
// fixture and not a heap object, so Release just returns 0 and must not delete it.
struct RecordingLogger : ILogger {
    std::vector<std::wstring> lines;
    int GetComponentID() override { return COMPONENT_ID; }
    int GetVersion() override { return 1; }
    int Release(int) override { return 0; }
    int GetAutoRelease() override { return 0; }
    int SetAutoRelease(int flag) override { return flag; }
    int Reserved1() override { return 0; }
    int Reserved2() override { return 0; }
    int Reserved3() override { return 0; }
    int Write(int category, int level, const wchar_t* text) override
    {
        // Checked for every message, so a line with the right text but another category or level
        // still fails the test that provoked it.
        EXPECT_EQ(category, 0);
        EXPECT_EQ(level, LOG_LEVEL_ERROR);
        lines.push_back(text);
        return 0;
    }
};

// The line as the log front end writes it: prefix, text, line feed.
std::wstring Line(const wchar_t* format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 511, format, args);
    va_end(args);
    // _vsnwprintf writes no terminator when the text has 511 characters or more, so the last
    // element is set by hand.
    text[511] = 0;
    // The ids are those of the caller, so an expected line matches only if the component logged on
    // the thread that builds it.
    return L"[P" + std::to_wstring(GetCurrentProcessId()) + L"][T" + std::to_wstring(GetCurrentThreadId()) + L"]" +
           text + L"\n";
}

struct Memory : ::testing::Test {
    RecordingLogger logger;
    IMemoryManager* memory = nullptr;
    void SetUp() override
    {
        // Set before the component is created and taken away after its release, so the leak report
        // written by a forced release still reaches the recorded lines.
        SetLogger(&logger);
        memory = static_cast<IMemoryManager*>(CreateComponentById(IMemoryManager::COMPONENT_ID, 361));
        ASSERT_NE(memory, nullptr);
    }
    void TearDown() override
    {
        // A test that has already released the component sets memory to null, which keeps it from
        // being released twice here.
        if (memory) memory->Release(1);
        SetLogger(nullptr);
    }
};

TEST_F(Memory, AllocAndFreeCases)
{
    EXPECT_EQ(memory->Alloc(322, 0), nullptr);
    void* block = memory->Alloc(322, 64);
    ASSERT_NE(block, nullptr);
    memset(block, 0xAB, 64);
    EXPECT_EQ(memory->Free(block), 1);
    EXPECT_TRUE(logger.lines.empty());
    EXPECT_EQ(memory->Free(block), 0);  // given back twice: freed once
    EXPECT_EQ(memory->Free(nullptr), 1);
    int onStack = 0;
    EXPECT_EQ(memory->Free(&onStack), 0);  // not from the heap: must be left alone
    // Two lines, not three: freeing null returns 1 and logs nothing.
    ASSERT_EQ(logger.lines.size(), 2u);
    EXPECT_EQ(logger.lines[0], Line(L"Try to free memory not alloced by me. pMemory=0x%p", block));
    EXPECT_EQ(logger.lines[1], Line(L"Try to free memory not alloced by me. pMemory=0x%p", &onStack));
}

TEST_F(Memory, HeapExhaustionIsLogged)
{
    // 0x7FFFFFF0 is 2,147,483,632 bytes, 16 short of 2^31, so it stays positive in a 32-bit int
    // while asking for more than the heap is expected to give.
    EXPECT_EQ(memory->Alloc(54, 0x7FFFFFF0), nullptr);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0], Line(L"Memory alloc fail!"));
}

TEST_F(Memory, ReleaseWithoutForceIsRefused)
{
    void* block = memory->Alloc(54, 16);
    // The refusal returns 0, as a forced release does too, so only the Free below shows that the
    // instance survived.
    EXPECT_EQ(memory->Release(0), 0);
    EXPECT_TRUE(logger.lines.empty());
    EXPECT_EQ(memory->Free(block), 1);  // still serving
}

TEST_F(Memory, ShutdownListsOutstandingBlocksInAddressOrder)
{
    void* a = memory->Alloc(322, 24);
    void* b = memory->Alloc(54, 8);
    EXPECT_EQ(memory->Alloc(322, 0), nullptr);  // leaves no record
    EXPECT_EQ(memory->Release(1), 0);
    memory = nullptr;
    struct Block {
        int creator, size;
        void* at;
    } blocks[] = {{322, 24, a}, {54, 8, b}};
    // The heap may place the two blocks in either order, so the expected records are sorted by
    // address like the report.
    std::sort(std::begin(blocks), std::end(blocks), [](const Block& x, const Block& y) { return x.at < y.at; });
    std::vector<std::wstring> expected = {Line(L"Detect memory leak, block count = %d", 2)};
    // The creator is printed in hex and the size in decimal: the first block gives
    // Creator:0x00000142 Size:24.
    for (const Block& block : blocks)
        expected.push_back(Line(L"Creator:0x%08x Size:%d Location:0x%08x", block.creator, block.size,
                                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block.at))));
    EXPECT_EQ(logger.lines, expected);

    // A later request gets a working instance, not the destroyed one.
    memory = static_cast<IMemoryManager*>(CreateComponentById(3, 361));
    ASSERT_NE(memory, nullptr);
    // The new instance starts without the old records, so it treats a as foreign.
    EXPECT_EQ(memory->Free(a), 0);
    void* c = memory->Alloc(1, 4);
    EXPECT_EQ(memory->Free(c), 1);
    // The shutdown reported these blocks but did not free them, so they go straight back to the
    // heap.
    free(a);
    free(b);
}

TEST_F(Memory, BlocksFromSeveralThreads)
{
    auto churn = [this] {
        for (int i = 0; i < 2000; ++i) {
            // Sizes run from 16 to 79 bytes, and the four threads make 8000 pairs of calls in
            // total.
            void* block = memory->Alloc(54, 16 + i % 64);
            if (!block || memory->Free(block) != 1) ADD_FAILURE() << "lost a block";
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(churn);
    for (std::thread& t : threads) t.join();
    memory->Release(1);
    memory = nullptr;
    EXPECT_TRUE(logger.lines.empty()) << "no false 'not alloced' lines, no leak report";
}

}  // namespace
