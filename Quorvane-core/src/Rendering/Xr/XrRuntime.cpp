/*
 * Keeps one process-wide XR state and walks it from boot probe to shutdown. XrBootProbe obtains a
 * provider from the factories and passes it to XrRuntimeReport, which takes ownership and stores
 * the probed status. XrSessionEnd closes a running session through that provider, and XrShutdown
 * ends the session, drops the provider and allows a new probe.
 */
#include "Rendering/Xr/XrRuntime.h"

#include <cstdlib>

#include "Host/Log.h"

namespace Oskeldar::Quorvane::Xr {

namespace {

std::unique_ptr<IXrProvider> NoProvider() { return nullptr; }

struct XrState {
    XrStatus status;
    bool probed = false;
    std::unique_ptr<IXrProvider> provider;
    XrSession session;
    XrProviderFactory factories[2] = {&NoProvider, &NoProvider};
};

XrState& State() {
    static XrState state;
    return state;
}

// Not available, as the record itself says it: empty name and version, no headset.
void RecordUnavailable(std::string reason) {
    XrStatus& s = State().status;
    // Starts from a blank record so that no name or headset flag survives from an earlier probe.
    s = XrStatus{};
    s.providerFlag = 1;
    s.reason = std::move(reason);
}

}  // namespace

const XrStatus& Status() { return State().status; }
bool Probed() { return State().probed; }
bool HasProvider() { return State().provider != nullptr; }
XrSession& Session() { return State().session; }

void SetProviderFactories(XrProviderFactory first, XrProviderFactory second) {
    // Null becomes NoProvider, so XrBootProbe can call both entries unchecked.
    State().factories[0] = first ? first : &NoProvider;
    State().factories[1] = second ? second : &NoProvider;
}

void XrRuntimeReport(std::unique_ptr<IXrProvider> provider) {
    XrState& st = State();
    if (st.probed) return;  // the provider handed in is destroyed on return
    st.probed = true;
    st.provider = std::move(provider);
    if (!st.provider) {
        RecordUnavailable("built without OpenXR support");
        return;
    }
    st.status = st.provider->Probe();
    const XrStatus& s = st.status;
    if (s.available)
        LogInfo("[XR] Runtime: " + s.runtimeName + " " + s.runtimeVersion +
                (s.headsetPresent ? " -- headset detected" : " -- no headset (connect the Quest and enable Link)"));
    else
        LogWarn("[XR] OpenXR unavailable: " + s.reason);
}

void XrBootProbe() {
    XrState& st = State();
    std::unique_ptr<IXrProvider> provider = st.factories[0]();
    if (!provider) provider = st.factories[1]();
    XrRuntimeReport(std::move(provider));
    if (!st.provider) return;
    const char* skip = std::getenv("QUORVANE_XR_SKIP_BOOT_PROBE");
    // Only the first character counts: "1" discards the result, while unset, empty, "0" and "01"
    // keep it. The provider stays owned; just the status is replaced.
    if (!skip || skip[0] == '\0' || skip[0] == '0') return;
    RecordUnavailable(
        "boot probe result discarded (QUORVANE_XR_SKIP_BOOT_PROBE) -- entering VR will re-probe, exercising the "
        "hot-connect path");
    LogWarn("[XR] " + st.status.reason);
}

void XrSessionEnd() {
    XrState& st = State();
    XrSession& session = st.session;
    if (!session.active || session.ended) return;
    // Set before the callback, so a nested call from onEnd returns at once.
    session.ended = true;
    // Sampled before onEnd runs, so the callback can read it; the reset below wipes it.
    session.headsetAtEnd = st.provider && st.provider->HeadsetPresent();
    if (session.onEnd) session.onEnd();
    if (st.provider) st.provider->EndSession();
    // The callback outlives the reset and serves the next session too.
    std::function<void()> keep = std::move(session.onEnd);
    session = XrSession{};
    session.onEnd = std::move(keep);
    st.status.sessionByte = 0;
}

void XrShutdown() {
    XrState& st = State();
    // Comes before the provider is destroyed, because ending the session calls into it.
    if (st.session.active) XrSessionEnd();
    if (st.provider) {
        st.provider->Shutdown();
        st.provider.reset();
    }
    st.probed = false;
    // Unlike XrSessionEnd, this also drops the onEnd callback.
    st.session = XrSession{};
    RecordUnavailable("");
}

}  // namespace Oskeldar::Quorvane::Xr
