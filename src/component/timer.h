// The host platform's timer components (50 tick timer, 51 time-out timer) and the
// holder through which a component uses them. No creator for either is registered in
// this module: without one, arming starts nothing and the owner runs without it.
#pragma once

#include "component/component.h"

// Notification interface of both timers.
struct ITimerSink {
    virtual int SinkReady() = 0;         // returns 1
    virtual int OnTimer(int value) = 0;  // the value is ignored by every sink
};

struct ITickTimer : IComponent {
    enum { COMPONENT_ID = 50 };
    // Notifies at every interval until stopped. The last three arguments are 0.
    virtual int StartTimer(int milliseconds, ITimerSink* sink, int reserved1, int reserved2, int reserved3) = 0;
    virtual int StopTimer() = 0;
};

struct ITimeoutTimer : IComponent {
    enum { COMPONENT_ID = 51 };
    // Notifies when the time is up. The last two arguments are 0.
    virtual int StartTimer(int milliseconds, ITimerSink* sink, int reserved1, int reserved2) = 0;
    virtual int StopTimer() = 0;
};

// The two sink faces of a TTimerHolder: first the time-out face, then the tick face.
// Each forwards to the holder, which calls the owner's member callback.
template <class Holder>
struct TTimeoutSinkFace : ITimerSink {
    int SinkReady() override { return 1; }
    int OnTimer(int value) override { return static_cast<Holder*>(this)->FireTimeout(value); }
};
template <class Holder>
struct TTickSinkFace : ITimerSink {
    int SinkReady() override { return 1; }
    int OnTimer(int value) override { return static_cast<Holder*>(this)->FireTick(value); }
};

// Owner is a component class (it has a TComponentCache) and lists TTimerHolder<Owner>
// after its TComponent base, so that the cache still stands when the holder gives its
// timers back during destruction. Arming a timer stops and
// retires the current one of that kind and starts a fresh one; retired timers are given
// back when the holder goes (a timer may be re-armed from inside its own notification,
// so it cannot be released at that point).
template <class Owner>
class TTimerHolder : public TTimeoutSinkFace<TTimerHolder<Owner>>, public TTickSinkFace<TTimerHolder<Owner>> {
public:
    typedef void (Owner::*TimerCallback)(int value);

    explicit TTimerHolder(Owner* owner) : m_owner(owner) {}
    virtual ~TTimerHolder()
    {
        GiveBack(m_timeoutTimer);
        GiveBack(m_tickTimer);
        ReleaseRetiredTimers();
    }
    TTimerHolder(const TTimerHolder&) = delete;
    TTimerHolder& operator=(const TTimerHolder&) = delete;

    ITimerSink* TimeoutSink() { return static_cast<TTimeoutSinkFace<TTimerHolder>*>(this); }
    ITimerSink* TickSink() { return static_cast<TTickSinkFace<TTimerHolder>*>(this); }
    ITimeoutTimer* TimeoutTimer() const { return m_timeoutTimer; }
    ITickTimer* TickTimer() const { return m_tickTimer; }

    void ArmTimeout(int milliseconds, TimerCallback callback)
    {
        Retire(m_timeoutTimer);
        m_timeoutCallback = callback;
        m_timeoutTimer = CreateTimer<ITimeoutTimer>();
        if (m_timeoutTimer) m_timeoutTimer->StartTimer(milliseconds, TimeoutSink(), 0, 0);
    }
    void ArmTick(int milliseconds, TimerCallback callback)
    {
        Retire(m_tickTimer);
        m_tickCallback = callback;
        m_tickTimer = CreateTimer<ITickTimer>();
        if (m_tickTimer) m_tickTimer->StartTimer(milliseconds, TickSink(), 0, 0, 0);
    }
    // Stops the current timer of that kind; it stays current.
    void StopTimeout()
    {
        if (m_timeoutTimer) m_timeoutTimer->StopTimer();
    }
    void StopTick()
    {
        if (m_tickTimer) m_tickTimer->StopTimer();
    }

    void ReleaseRetiredTimers()
    {
        std::list<IComponent*> retired;
        retired.swap(m_retired);
        for (IComponent* timer : retired) m_owner->ReleaseComponent(&timer);
    }

    int FireTimeout(int value)
    {
        if (m_timeoutCallback) (m_owner->*m_timeoutCallback)(value);
        return 0;
    }
    int FireTick(int value)
    {
        if (m_tickCallback) (m_owner->*m_tickCallback)(value);
        return 0;
    }

private:
    template <class Timer>
    static Timer* CreateTimer()
    {
        TCalvioPtr<Timer> holder(Timer::COMPONENT_ID);
        return holder.Detach();
    }
    template <class Timer>
    void Retire(Timer*& current)
    {
        if (!current) return;
        current->StopTimer();
        m_retired.push_back(static_cast<IComponent*>(current));
        current = nullptr;
    }
    template <class Timer>
    void GiveBack(Timer*& current)
    {
        IComponent* face = static_cast<IComponent*>(current);
        current = nullptr;
        if (face) m_owner->ReleaseComponent(&face);
    }

    Owner* m_owner;
    ITimeoutTimer* m_timeoutTimer = nullptr;
    ITickTimer* m_tickTimer = nullptr;
    TimerCallback m_timeoutCallback = nullptr;
    TimerCallback m_tickCallback = nullptr;
    std::list<IComponent*> m_retired;
};
