// Shared by the handler tests: runs the calling thread's message loop (where the
// handler's timers and window messages arrive) until a condition holds or time is up.
#pragma once

#include <windows.h>

#include <functional>

namespace handlertest {

// Returns true once `done` holds (checked after each round of messages), false when
// `ms` milliseconds have passed first. A null `done` only runs the loop for `ms`.
inline bool Pump(int ms, const std::function<bool()>& done)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done && done()) return true;
        if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace handlertest
