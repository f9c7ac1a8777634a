// Stand-ins for the host platform's timer components (50 tick, 51 time-out), for tests
// of components that arm timers. Nothing fires by itself: a test calls Fire on the
// thread that started the timers.
//
//   FakeHostTimers::Install();          // once per program: registers creators for 50 and 51
//   FakeHostTimers::Enable(true);       // creators now yield timers (false: they yield null)
//   ... the component arms a timer ...
//   FakeHostTimers::Fire(51);           // OnTimer on every running time-out timer
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/timer.h"

namespace fake_timers {

// What happened to one timer component; kept after the component is gone.
struct TimerState {
    int componentId = 0;
    int serial = 0;             // creation order across both kinds
    int milliseconds = 0;
    int extraArgumentSum = -1;  // the trailing arguments of StartTimer (all 0 from correct callers)
    int extraArgumentCount = 0; // 2 for 51, 3 for 50
    ITimerSink* sink = nullptr;
    int starts = 0;
    int stops = 0;
    bool released = false;
    bool Running() const { return starts > 0 && stops == 0 && !released; }
};

class FakeHostTimers {
public:
    static void Install()
    {
        static bool installed = false;
        if (installed) return;
        installed = true;
        RegisterComponentCreator(ITickTimer::COMPONENT_ID, &CreateTick);
        RegisterComponentCreator(ITimeoutTimer::COMPONENT_ID, &CreateTimeout);
    }
    static void Enable(bool enabled) { Data().enabled = enabled; }
    // Forgets the history (timers still alive keep their state objects).
    static void Clear()
    {
        Shared& data = Data();
        data.forgotten.insert(data.forgotten.end(), data.all.begin(), data.all.end());
        data.all.clear();
    }
    static std::vector<std::shared_ptr<TimerState>>& All() { return Data().all; }
    static std::vector<std::shared_ptr<TimerState>> Of(int componentId)
    {
        std::vector<std::shared_ptr<TimerState>> found;
        for (auto& state : Data().all)
            if (state->componentId == componentId) found.push_back(state);
        return found;
    }
    // Calls OnTimer (0) on every running timer of that kind; returns how many were called.
    static int Fire(int componentId)
    {
        int fired = 0;
        for (auto& state : Of(componentId))
            if (state->Running()) {
                state->sink->OnTimer(0);
                ++fired;
            }
        return fired;
    }

private:
    struct Shared {
        bool enabled = false;
        int serial = 0;
        std::vector<std::shared_ptr<TimerState>> all;
        std::vector<std::shared_ptr<TimerState>> forgotten;
    };
    static Shared& Data()
    {
        static Shared shared;
        return shared;
    }

    template <class Itf>
    struct Base : TComponent<Itf> {
        std::shared_ptr<TimerState> state = std::make_shared<TimerState>();
        Base()
        {
            state->componentId = Itf::COMPONENT_ID;
            state->serial = Data().serial++;
            Data().all.push_back(state);
        }
        ~Base() override { state->released = true; }
        int GetComponentID() override { return Itf::COMPONENT_ID; }
        void Uninitialize() override {}
        int Start(int milliseconds, ITimerSink* sink, int sum, int count)
        {
            state->milliseconds = milliseconds;
            state->sink = sink;
            state->extraArgumentSum = sum;
            state->extraArgumentCount = count;
            state->stops = 0;
            ++state->starts;
            return 0;
        }
        int StopTimer() override
        {
            ++state->stops;
            return 0;
        }
    };
    struct Tick : Base<ITickTimer> {
        int StartTimer(int ms, ITimerSink* sink, int a, int b, int c) override { return Start(ms, sink, a + b + c, 3); }
    };
    struct Timeout : Base<ITimeoutTimer> {
        int StartTimer(int ms, ITimerSink* sink, int a, int b) override { return Start(ms, sink, a + b, 2); }
    };
    static IComponent* CreateTick() { return Data().enabled ? static_cast<IComponent*>(new Tick) : nullptr; }
    static IComponent* CreateTimeout() { return Data().enabled ? static_cast<IComponent*>(new Timeout) : nullptr; }
};

}  // namespace fake_timers
