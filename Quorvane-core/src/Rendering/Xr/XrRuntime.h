#pragma once
// The XR runtime as the engine sees it: one process-wide status record filled by the boot
// probe and reset at shutdown, at most one provider (an object standing for one runtime)
// owned from the probe until shutdown, and the session record. This build has no OpenXR
// provider, so the probe records "built without OpenXR support"; a provider behind the
// same operations can be handed in through the factories. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Oskeldar::Quorvane::Xr {

struct XrStatus {
    bool available = false;
    std::string runtimeName;
    std::string runtimeVersion;
    bool headsetPresent = false;
    // Three values the provider reports and nothing reads; a session's end clears the byte.
    int32_t providerCode = 0;
    uint8_t sessionByte = 0;
    std::string reason;
    uint8_t providerFlag = 0;
};

class IXrProvider {
public:
    virtual ~IXrProvider() = default;
    virtual XrStatus Probe() = 0;
    virtual void EndSession() = 0;
    virtual bool HeadsetPresent() = 0;
    virtual void Shutdown() = 0;
};

using XrProviderFactory = std::unique_ptr<IXrProvider> (*)();

// Nothing starts a session on this build; the record exists so that its end is one path.
struct XrSession {
    bool active = false;
    bool ended = false;
    bool headsetAtEnd = false;
    std::function<void()> onEnd;
};

const XrStatus& Status();
bool Probed();
bool HasProvider();
XrSession& Session();

// Asks the two factories in turn, reports the result, then applies the skip switch
// QUORVANE_XR_SKIP_BOOT_PROBE when a provider was recorded.
void XrBootProbe();
// Records the provider and its status the first time; later calls destroy what they get.
void XrRuntimeReport(std::unique_ptr<IXrProvider> provider);
// Ends an active session, shuts the provider down and destroys it, resets the record.
void XrShutdown();
void XrSessionEnd();

// The two provider factories; both yield none on this build. Tests install their own.
void SetProviderFactories(XrProviderFactory first, XrProviderFactory second);

}  // namespace Oskeldar::Quorvane::Xr
