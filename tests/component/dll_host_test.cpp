// Loads Linkwright.dll the way a host does: by path, through its export only.
#include <gtest/gtest.h>
#include <windows.h>

namespace {
typedef int(__cdecl* InvokeFn)(int, void**);

struct DllHost : ::testing::Test {
    HMODULE dll = nullptr;
    InvokeFn invoke = nullptr;
    void SetUp() override
    {
        dll = LoadLibraryW(L"Linkwright.dll");
        ASSERT_NE(dll, nullptr) << "LoadLibrary failed: " << GetLastError();
        invoke = reinterpret_cast<InvokeFn>(GetProcAddress(dll, "Invoke"));
        ASSERT_NE(invoke, nullptr) << "Invoke is not exported undecorated";
    }
    void TearDown() override
    {
        if (dll) FreeLibrary(dll);
    }
};
}  // namespace

TEST_F(DllHost, UnknownIdLeavesOutPointerUntouched)
{
    for (int id : {0, 3, 39, 50, 51, 1419, 1421, 1425, -1}) {
        void* sentinel = reinterpret_cast<void*>(0x1234);
        void* out = sentinel;
        invoke(id, &out);
        EXPECT_EQ(out, sentinel) << "id " << id;
    }
}

TEST_F(DllHost, HandlerIdAlwaysWritesTheOutPointer)
{
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* out = sentinel;
    invoke(1420, &out);
    EXPECT_NE(out, sentinel);  // the handler's face, or null when it cannot be made
}
