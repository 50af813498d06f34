// The XR runtime record: the boot probe without a provider (this build), a test provider
// reaching the report, skip-switch, session-end and shutdown paths, and the host's slots.
#include "Rendering/Xr/XrRuntime.h"

#include "Host/EngineServices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Xr;

namespace {

// What the test provider answers and what was done to it.
struct ProviderScript {
    XrStatus answer;
    bool headset = true;
    std::vector<std::string> calls;
    int live = 0;
};
ProviderScript g_script;

class TestProvider : public IXrProvider {
public:
    TestProvider() { ++g_script.live; }
    ~TestProvider() override {
        --g_script.live;
        g_script.calls.push_back("destroy");
    }
    XrStatus Probe() override {
        g_script.calls.push_back("probe");
        return g_script.answer;
    }
    void EndSession() override { g_script.calls.push_back("end session"); }
    bool HeadsetPresent() override {
        g_script.calls.push_back("headset?");
        return g_script.headset;
    }
    void Shutdown() override { g_script.calls.push_back("shutdown"); }
};

std::unique_ptr<IXrProvider> None() { return nullptr; }
std::unique_ptr<IXrProvider> Make() { return std::make_unique<TestProvider>(); }

XrStatus Runtime(bool available, bool headset) {
    XrStatus s;
    s.available = available;
    s.runtimeName = "TestXR";
    s.runtimeVersion = "1.2.3";
    s.headsetPresent = headset;
    s.providerCode = 7;
    s.sessionByte = 1;
    s.reason = available ? "" : "runtime not running";
    s.providerFlag = 0;
    return s;
}

int XrLines() {
    int n = 0;
    for (const std::string& m : QvTest::LogMessages())
        n += m.find("[XR]") != std::string::npos || m.find("XR runtime") != std::string::npos;
    return n;
}

class XrRuntimeTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        XrShutdown();
        g_script = ProviderScript{};
        SetProviderFactories(nullptr, nullptr);
        ::unsetenv("QUORVANE_XR_SKIP_BOOT_PROBE");
    }
    void TearDown() override {
        XrShutdown();
        SetProviderFactories(nullptr, nullptr);
        ::unsetenv("QUORVANE_XR_SKIP_BOOT_PROBE");
        QvTest::TempDirTest::TearDown();
    }
};

void ExpectUnavailable(const std::string& reason) {
    const XrStatus& s = Status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.runtimeName, "");
    EXPECT_EQ(s.runtimeVersion, "");
    EXPECT_FALSE(s.headsetPresent);
    EXPECT_EQ(s.reason, reason);
    EXPECT_EQ(s.providerCode, 0);
    EXPECT_EQ(s.sessionByte, 0);
    EXPECT_EQ(s.providerFlag, 1);
}

TEST_F(XrRuntimeTest, WithoutProviderTheRecordSaysSoAndNothingIsLogged) {
    for (const char* skip : {"", "1"}) {
        SCOPED_TRACE(std::string("skip switch '") + skip + "'");
        XrShutdown();
        if (*skip) ::setenv("QUORVANE_XR_SKIP_BOOT_PROBE", skip, 1);
        XrBootProbe();
        EXPECT_TRUE(Probed());
        EXPECT_FALSE(HasProvider());
        ExpectUnavailable("built without OpenXR support");
        EXPECT_EQ(XrLines(), 0);
    }
}

TEST_F(XrRuntimeTest, TheSecondFactoryIsAskedWhenTheFirstYieldsNone) {
    g_script.answer = Runtime(true, true);
    SetProviderFactories(&None, &Make);
    XrBootProbe();
    EXPECT_TRUE(HasProvider());
    EXPECT_TRUE(Status().available);
    EXPECT_EQ(g_script.calls, std::vector<std::string>{"probe"});
}

TEST_F(XrRuntimeTest, TheReportLogsWhatTheProviderAnswers) {
    struct Row {
        bool available, headset;
        const char* line;
    } rows[] = {
        {true, true, "[INFO] [XR] Runtime: TestXR 1.2.3 -- headset detected"},
        {true, false, "[INFO] [XR] Runtime: TestXR 1.2.3 -- no headset (connect the Quest and enable Link)"},
        {false, false, "[WARN] [XR] OpenXR unavailable: runtime not running"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        XrShutdown();
        Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
        g_script.answer = Runtime(r.available, r.headset);
        SetProviderFactories(&Make, &None);
        XrBootProbe();
        EXPECT_EQ(QvTest::LogCount(r.line), 1);
        EXPECT_EQ(XrLines(), 1);
        EXPECT_EQ(Status().available, r.available);
        EXPECT_EQ(Status().providerCode, 7);  // the provider's own values are kept
    }
}

TEST_F(XrRuntimeTest, TheSkipSwitchDiscardsAProbeOnlyForValuesNotStartingWithZero) {
    const std::string discarded =
        "boot probe result discarded (QUORVANE_XR_SKIP_BOOT_PROBE) -- entering VR will re-probe, exercising the "
        "hot-connect path";
    struct Row {
        const char* value;  // nullptr: unset
        bool discard;
    } rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}, {" ", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value ? std::string("'") + r.value + "'" : "unset");
        XrShutdown();
        Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
        if (r.value) ::setenv("QUORVANE_XR_SKIP_BOOT_PROBE", r.value, 1);
        else ::unsetenv("QUORVANE_XR_SKIP_BOOT_PROBE");
        g_script.answer = Runtime(true, true);
        SetProviderFactories(&Make, &None);
        XrBootProbe();
        EXPECT_TRUE(HasProvider());  // the provider stays recorded either way
        if (r.discard) {
            ExpectUnavailable(discarded);
            EXPECT_EQ(QvTest::LogCount("[WARN] [XR] " + discarded), 1);
        } else {
            EXPECT_TRUE(Status().available);
            EXPECT_EQ(QvTest::LogCount("[WARN] [XR] " + discarded), 0);
        }
    }
}

TEST_F(XrRuntimeTest, ASecondReportDestroysItsProviderAndKeepsTheFirstStatus) {
    g_script.answer = Runtime(true, false);
    XrRuntimeReport(std::make_unique<TestProvider>());
    ASSERT_EQ(g_script.live, 1);
    g_script.answer = Runtime(false, false);
    XrRuntimeReport(std::make_unique<TestProvider>());
    EXPECT_EQ(g_script.live, 1);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"probe", "destroy"}));
    EXPECT_TRUE(Status().available);
    XrRuntimeReport(nullptr);
    EXPECT_TRUE(Status().available);
}

TEST_F(XrRuntimeTest, ShutdownEndsTheSessionShutsDownAndDestroysOnce) {
    g_script.answer = Runtime(true, true);
    g_script.headset = false;
    SetProviderFactories(&Make, &None);
    XrBootProbe();
    int ended = 0;
    Session().active = true;
    Session().onEnd = [&] { ++ended; };
    ASSERT_EQ(Status().sessionByte, 1);
    XrShutdown();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"probe", "headset?", "end session", "shutdown", "destroy"}));
    EXPECT_EQ(g_script.live, 0);
    EXPECT_FALSE(Probed());
    EXPECT_FALSE(Session().active);
    ExpectUnavailable("");
    XrShutdown();  // nothing left to do
    EXPECT_EQ(g_script.calls.size(), 5u);
    EXPECT_EQ(ended, 1);
}

TEST_F(XrRuntimeTest, SessionEndRecordsTheHeadsetAndClearsTheSessionByte) {
    g_script.answer = Runtime(true, true);
    SetProviderFactories(&Make, &None);
    XrBootProbe();
    XrSessionEnd();  // no session: nothing happens
    EXPECT_EQ(g_script.calls, std::vector<std::string>{"probe"});
    bool headsetSeen = false;
    Session().active = true;
    Session().onEnd = [&] { headsetSeen = Session().headsetAtEnd; };
    XrSessionEnd();
    EXPECT_TRUE(headsetSeen);
    EXPECT_FALSE(Session().active);
    EXPECT_EQ(Status().sessionByte, 0);
    EXPECT_TRUE(Status().available);  // the rest of the record stays
    EXPECT_EQ(Status().providerCode, 7);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"probe", "headset?", "end session"}));
}

TEST_F(XrRuntimeTest, TheRenderServicesFillTheHostsXrSlots) {
    const EngineServices saved = MutableEngineServices();
    MutableEngineServices().xrBootProbe = nullptr;
    MutableEngineServices().xrShutdown = nullptr;
    Rendering::InstallRenderServices();
    ASSERT_TRUE(bool(Services().xrBootProbe));
    ASSERT_TRUE(bool(Services().xrShutdown));
    ::setenv("QUORVANE_XR_SKIP_BOOT_PROBE", "1", 1);
    Services().xrBootProbe();
    ExpectUnavailable("built without OpenXR support");
    Services().xrShutdown();
    EXPECT_FALSE(Probed());
    EXPECT_EQ(XrLines(), 0);
    MutableEngineServices() = saved;
}

}  // namespace
