// Shared by the handler tests that link the handler statically: a plan for the link's
// fault hook that fails one allocation (the n-th of one site, or the n-th of any site)
// and remembers which site it failed.
#pragma once

#include <windows.h>

#include "handler/link_faults.h"

namespace handlertest {

struct FaultPlan {
    volatile LONG site = 0;    // 0: any site
    volatile LONG failAt = 0;  // 1-based; 0 fails nothing
    volatile LONG calls = 0;   // calls at the planned site(s) so far
    volatile LONG failed = 0;  // the site that was failed, 0 while none
};

inline FaultPlan& CurrentFaultPlan()
{
    static FaultPlan plan;
    return plan;
}

inline bool FailAsPlanned(int site)
{
    FaultPlan& plan = CurrentFaultPlan();
    if (plan.site != 0 && plan.site != site) return false;
    if (InterlockedIncrement(&plan.calls) != plan.failAt) return false;
    InterlockedExchange(&plan.failed, site);
    return true;
}

// Fails the `failAt`-th allocation of `site` (of any site for 0) from now on, once.
inline void PlanFault(int site, int failAt)
{
    FaultPlan& plan = CurrentFaultPlan();
    InterlockedExchange(&plan.failAt, 0);
    InterlockedExchange(&plan.calls, 0);
    InterlockedExchange(&plan.failed, 0);
    InterlockedExchange(&plan.site, site);
    InterlockedExchange(&plan.failAt, failAt);
    SetLinkFaultHook(&FailAsPlanned);
}

inline void EndFaultPlan()
{
    SetLinkFaultHook(nullptr);
    InterlockedExchange(&CurrentFaultPlan().failAt, 0);
}

}  // namespace handlertest
