// A small DLL built on the component library: it makes components that stay alive, so
// that unloading it writes the leak report.
#include "probe.h"

namespace {
IComponent* CreateLeakProbe() { return new probe::CProbe(0); }
}  // namespace

LW_REGISTER_COMPONENT(CLeakProbe, probe::IProbe::COMPONENT_ID, &CreateLeakProbe);

// Creates count probes, and the memory component when withMemory is set.
extern "C" __declspec(dllexport) int __cdecl ProbeCreate(int count, int withMemory)
{
    int made = 0;
    for (int i = 0; i < count; ++i)
        if (CreateComponentById(probe::IProbe::COMPONENT_ID, CALVIO_CREATOR_ID)) ++made;
    if (withMemory && CreateComponentById(3, CALVIO_CREATOR_ID)) ++made;
    return made;
}

// Calls an operation of a component that is no longer alive, then finishes normally.
extern "C" __declspec(dllexport) int __cdecl ProbeDeadCall()
{
    probe::CProbe* live = static_cast<probe::CProbe*>(
        ComponentCast<probe::IProbe>(CreateComponentById(probe::IProbe::COMPONENT_ID, CALVIO_CREATOR_ID)));
    if (!live) return 0;
    int carriedOn = 0;
    probe::RunIn(live, [&] {
        live->Release(0);
        probe::RunIn(live, [&] { carriedOn = 1; });
    });
    return carriedOn;
}
