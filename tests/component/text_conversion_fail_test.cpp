// AnsiToWide when the system conversion fails without writing anything: this
// program supplies its own MultiByteToWideChar (through the import pointer
// the helpers call), which Wine's never does for a text that fits.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "component/helpers.h"

namespace {
bool g_failing = false;
int g_calls = 0;
int WINAPI FailingConversion(UINT page, DWORD flags, LPCCH text, int length, LPWSTR out, int capacity)
{
    if (!g_failing) {  // the runtime's own conversions
        using Real = int(WINAPI*)(UINT, DWORD, LPCCH, int, LPWSTR, int);
        static Real real = reinterpret_cast<Real>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "MultiByteToWideChar")));
        return real(page, flags, text, length, out, capacity);
    }
    ++g_calls;
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}
}  // namespace

extern "C" void* lw_import_MultiByteToWideChar __asm__("__imp__MultiByteToWideChar@24");
void* lw_import_MultiByteToWideChar = reinterpret_cast<void*>(&FailingConversion);

TEST(TextHelpers, AFailedConversionLeavesNoEarlierText)
{
    wchar_t buffer[8] = L"stale";
    g_failing = true;
    EXPECT_EQ(AnsiToWide("abc", buffer, 8), buffer);
    g_failing = false;
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(std::wstring(buffer), L"");
}
