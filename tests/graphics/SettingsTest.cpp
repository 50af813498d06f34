// Render settings that need no GPU: switches, the MSAA variable, memory plans, the
// texture route, the format table and the debug-message callback.
#include "GraphicsTestSupport.h"

#include "graphics/DebugMessages.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/TextureRoute.h"

#include <cstdlib>

using namespace Oskeldar::Quorvane::Graphics;
using QvGfxTest::LogHas;

namespace {

// One row of the switch table. A null value stands for a variable that isn't set at all, which
// differs from an empty string even though both must come out as Unset.
struct EnvCase {
    const char* value;
    bool on;
    EnvSource source;
};

TEST(EnvSwitch, Table) {
    // The rows fix three rules. Surrounding whitespace and letter case don't matter, so " Yes " is
    // Set, but an inner space does, so "o n" is Unrecognized. Blank text counts as unset. Unset or
    // unrecognized text leaves the switch on, so it takes a recognised "off" word to turn it off.
    const EnvCase cases[] = {
        {nullptr, true, EnvSource::Unset},   {"", true, EnvSource::Unset},      {" \t\n", true, EnvSource::Unset},
        {" Yes ", true, EnvSource::Set},     {"OFF", false, EnvSource::Set},    {"true", true, EnvSource::Set},
        {"1", true, EnvSource::Set},         {"0", false, EnvSource::Set},      {"No", false, EnvSource::Set},
        {"\tfalse\r", false, EnvSource::Set}, {"maybe", true, EnvSource::Unrecognized},
        {"yess", true, EnvSource::Unrecognized}, {"o n", true, EnvSource::Unrecognized},
    };
    for (const auto& c : cases) {
        EnvSwitch s = ParseEnvSwitch(c.value);
        // Streaming a null const char* is not allowed, so the failure text substitutes "(null)"
        // for that row.
        EXPECT_EQ(s.on, c.on) << (c.value ? c.value : "(null)");
        EXPECT_EQ(s.source, c.source) << (c.value ? c.value : "(null)");
    }
}

// A count of 0 means the variable asks for nothing, and source tells why: unset or unrecognized.
// The number is read as decimal after trimming, with any run of leading zeros ignored, so
// "0000000000004" is 4. 2 and 16 are well-formed numbers but still rejected, as are a sign, a
// suffix or a second number.
TEST(MsaaEnv, Table) {
    struct Case {
        const char* value;
        uint32_t count;
        EnvSource source;
    } cases[] = {
        {nullptr, 0, EnvSource::Unset}, {"", 0, EnvSource::Unset},     {"   ", 0, EnvSource::Unset},
        {" 4 ", 4, EnvSource::Set},     {"008", 8, EnvSource::Set},    {"1", 1, EnvSource::Set},
        {"2", 0, EnvSource::Unrecognized},   {"16", 0, EnvSource::Unrecognized},
        {"4x", 0, EnvSource::Unrecognized},  {"100", 0, EnvSource::Unrecognized},
        {"-4", 0, EnvSource::Unrecognized},  {"0000000000004", 4, EnvSource::Set},
        {"4 4", 0, EnvSource::Unrecognized},
    };
    for (const auto& c : cases) {
        MsaaEnv m = ParseMsaaEnv(c.value);
        EXPECT_EQ(m.count, c.count) << (c.value ? c.value : "(null)");
        EXPECT_EQ(m.source, c.source) << (c.value ? c.value : "(null)");
    }
    // These texts say where the sample count came from. An unrecognized value has to read
    // differently from an unset one, although both yield count 0.
    EXPECT_EQ(MsaaSourceDescription(EnvSource::Unset), "default, unset $QUORVANE_MSAA");
    EXPECT_EQ(MsaaSourceDescription(EnvSource::Set), "from $QUORVANE_MSAA");
    EXPECT_EQ(MsaaSourceDescription(EnvSource::Unrecognized), "default kept, unrecognized $QUORVANE_MSAA");
}

// Flags and hint together choose the profile. Every row with bit 0x20 gives 2, whatever the hint.
// Profile 0 needs hint 1 and bit 0x01 or 0x02, and bits 0x04 and 0x80 rule it out: 0x53 with hint
// 1 gives 0, while 0x05 and 0x81 give 1. The remaining rows, such as flags 0x00, give 1.
TEST(MemoryPlan, Choice) {
    struct Case {
        int32_t flags, hint;
        uint8_t profile;
    } cases[] = {
        {0x01, 1, 0}, {0x02, 1, 0}, {0x53, 1, 0}, {0x01, 0, 1}, {0x21, 1, 2}, {0x20, 0, 2},
        {0x7F, 1, 2}, {0x05, 1, 1}, {0x10, 1, 1}, {0x00, 1, 1}, {0x41, 1, 0}, {0x81, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildDeviceMemoryPlan(c.flags, c.hint).profile, c.profile) << std::hex << c.flags << " " << c.hint;
    // Flags 0x01 with hint 1 give profile 0, the smallest plan: a 2 MiB dynamic heap in 256 KiB
    // pages.
    DeviceMemoryPlan ui = BuildDeviceMemoryPlan(0x01, 1);
    EXPECT_EQ(ui.dynamicHeapSize, 2u << 20);
    EXPECT_EQ(ui.dynamicHeapPageSize, 256u << 10);
    EXPECT_EQ(ui.descriptorPoolDivisor, 4u);
    EXPECT_EQ(ui.uiImageStagingBudget, 12u << 20);
    EXPECT_EQ(ui.deviceLocalReserve, 0u);
    // Bit 0x20 selects profile 2 and a 1 GiB heap, while 0x10 selects profile 1 and 64 MiB.
    EXPECT_EQ(BuildDeviceMemoryPlan(0x20, 0).dynamicHeapSize, 1u << 30);
    EXPECT_EQ(BuildDeviceMemoryPlan(0x10, 0).dynamicHeapSize, 64u << 20);
}

// GoogleTest wants all tests of a suite to share one fixture class. MemoryPlan is already a plain
// TEST suite, so the test that needs the scratch directory gets a suite name of its own.
class MemoryPlanLog : public QvGfxTest::ScratchDirTest {};

TEST_F(MemoryPlanLog, AppliesAndLogsTheLine) {
    EngineVkCreateInfo ci;
    // Pool sizes are divided by descriptorPoolDivisor, here 4. 3 / 4 would be 0 in integer
    // division, so the result must be held at 1, while 8192 becomes 2048.
    ci.MainDescriptorPoolSize.NumAccelStructDescriptors = 3;  // below the divisor
    ci.MainDescriptorPoolSize.MaxDescriptorSets = 8192;
    ApplyDeviceMemoryPlan(BuildDeviceMemoryPlan(0x01, 1), ci);
    EXPECT_EQ(ci.DynamicHeapSize, 2u << 20);
    EXPECT_EQ(ci.DynamicHeapPageSize, 256u << 10);
    EXPECT_EQ(ci.MainDescriptorPoolSize.NumAccelStructDescriptors, 1u);
    EXPECT_EQ(ci.MainDescriptorPoolSize.MaxDescriptorSets, 2048u);
    // Sizes are logged in KB, so the 2 MiB heap reads as 2048 KB. The wording is matched
    // literally, so a change to the log format must be made here too.
    EXPECT_TRUE(LogHas("[INFO] [Device] memory plan ui-only: dynamic heap 2048 KB, upload pages 1024 KB, memory "
                       "pages 4096 KB local and 4096 KB host, reserves 0 KB and 8192 KB"));
    // Applying a plan rewrites the structure in place, pool sizes included, so the second plan
    // starts from a fresh one.
    EngineVkCreateInfo lit;
    ApplyDeviceMemoryPlan(BuildDeviceMemoryPlan(0x20, 0), lit);
    EXPECT_TRUE(LogHas("[INFO] [Device] memory plan lit: dynamic heap 1048576 KB, upload pages 32768 KB, memory "
                       "pages 16384 KB local and 16384 KB host, reserves 262144 KB and 262144 KB"));
}

TEST(RenderProfile, PlannedFormats) {
    // The profile is global state and the planned colour format follows it: profile 0 plans plain
    // UNORM and profile 1 the sRGB variant.
    SetRenderProfile(0);
    EXPECT_EQ(PlannedColorFormat(), TEX_FORMAT_BGRA8_UNORM);
    SetRenderProfile(1);
    EXPECT_EQ(PlannedColorFormat(), TEX_FORMAT_BGRA8_UNORM_SRGB);
    EXPECT_EQ(PlannedDepthFormat(), TEX_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(GetRenderProfile(), 1);
    // Puts the profile back for later tests. EXPECT failures don't leave the function, so this
    // line is reached even when a check above fails.
    SetRenderProfile(0);
}

// The route comes from an environment variable, which belongs to the whole process, so this
// fixture clears both the variable and the stored choice after each test.
class TextureRouteTest : public QvGfxTest::ScratchDirTest {
protected:
    void TearDown() override {
        ::unsetenv("QUORVANE_TEXTURE_ROUTE");
        Detail::ResetTextureRouteForTesting();
        ScratchDirTest::TearDown();
    }
};

TEST_F(TextureRouteTest, Table) {
    struct Case {
        const char* value;
        TextureRouteKind route;
        const char* info;
        bool error;
    } cases[] = {
        {nullptr, TextureRouteKind::Bindless, "[INFO] [Render] requested texture route: bindless (default, unset $QUORVANE_TEXTURE_ROUTE)", false},
        {" \t ", TextureRouteKind::Bindless, "[INFO] [Render] requested texture route: bindless (default, unset $QUORVANE_TEXTURE_ROUTE)", false},
        {" TexArray ", TextureRouteKind::TexArray, "[INFO] [Render] requested texture route: texarray (from $QUORVANE_TEXTURE_ROUTE)", false},
        {"PERMATERIAL", TextureRouteKind::PerMaterial, "[INFO] [Render] requested texture route: permaterial (from $QUORVANE_TEXTURE_ROUTE)", false},
        {"tex", TextureRouteKind::Bindless, "[INFO] [Render] requested texture route: bindless (default, unrecognized $QUORVANE_TEXTURE_ROUTE)", true},
        {"bindless2", TextureRouteKind::Bindless, "[INFO] [Render] requested texture route: bindless (default, unrecognized $QUORVANE_TEXTURE_ROUTE)", true},
    };
    // There is no reset between rows, so TextureRoute() has to read the variable afresh on each
    // call. A value cached from the first row would fail at " TexArray ".
    for (const auto& c : cases) {
        if (c.value) ::setenv("QUORVANE_TEXTURE_ROUTE", c.value, 1);
        else ::unsetenv("QUORVANE_TEXTURE_ROUTE");
        TextureRoute();
        EXPECT_EQ(SelectedTextureRoute(), c.route) << (c.value ? c.value : "(null)");
        EXPECT_EQ(BindlessRouteSelected(), c.route == TextureRouteKind::Bindless);
        // The array route is ruled out only by permaterial; the bindless route still allows it.
        EXPECT_EQ(ArrayRouteAllowed(), c.route != TextureRouteKind::PerMaterial);
        EXPECT_TRUE(LogHas(c.info)) << c.info;
        // Bad text such as "tex" falls back to bindless and also logs an error that quotes the
        // value. Matching is on the whole word, so a prefix or an extra character is not accepted.
        if (c.error) {
            EXPECT_TRUE(LogHas(std::string("[ERROR] [Render] QUORVANE_TEXTURE_ROUTE='") + c.value +
                               "' is not a route -- accepted values are permaterial|texarray|bindless; keeping bindless."));
        }
    }
    EXPECT_EQ(TextureRouteName(), "permaterial|texarray|bindless");
    EXPECT_STREQ(RenderModeName(0), "Editor");
    EXPECT_STREQ(RenderModeName(1), "VR");
    // A mode number without a name yields "?" rather than a null pointer.
    EXPECT_STREQ(RenderModeName(7), "?");
    EXPECT_EQ(GetRenderMode(), RenderMode::Editor);
}

TEST(GpuDurations, Saturate) {
    // 5,000,000,000 ticks at 1 GHz are 5 s, or 5,000,000,000 ns. That exceeds the 32-bit maximum
    // of 4294967295, so the result stops there instead of wrapping.
    EXPECT_EQ(DurationToNanoseconds(5'000'000'000ull, 1'000'000'000ull), 4294967295u);
    EXPECT_EQ(DurationToNanoseconds(1000, 1'000'000'000ull), 1000u);
    EXPECT_EQ(DurationToNanoseconds(3, 3'000'000ull), 1000u);  // 1 µs at 3 MHz
    EXPECT_EQ(DurationToNanoseconds(~0ull, 1), 4294967295u);    // no overflow of the product
}

TEST(FormatTable, NumberingAndNames) {
    // Pins the numeric value, name and element size of selected formats, so inserting an
    // enumerator in the middle of the list shows up here. For the ETC2 format the size is that of
    // a compressed block, 16 bytes, not of one pixel.
    struct Case {
        TEXTURE_FORMAT f;
        int value;
        const char* name;
        uint32_t bytes;
    } cases[] = {
        {TEX_FORMAT_UNKNOWN, 0, "TEX_FORMAT_UNKNOWN", 0},
        {TEX_FORMAT_RGBA16_FLOAT, 10, "TEX_FORMAT_RGBA16_FLOAT", 8},
        {TEX_FORMAT_RGBA8_UNORM, 28, "TEX_FORMAT_RGBA8_UNORM", 4},
        {TEX_FORMAT_RGBA8_UNORM_SRGB, 29, "TEX_FORMAT_RGBA8_UNORM_SRGB", 4},
        {TEX_FORMAT_D32_FLOAT, 40, "TEX_FORMAT_D32_FLOAT", 4},
        {TEX_FORMAT_D24_UNORM_S8_UINT, 45, "TEX_FORMAT_D24_UNORM_S8_UINT", 4},
        {TEX_FORMAT_R8_UNORM, 61, "TEX_FORMAT_R8_UNORM", 1},
        {TEX_FORMAT_BGRA8_UNORM, 87, "TEX_FORMAT_BGRA8_UNORM", 4},
        {TEX_FORMAT_BGRA8_UNORM_SRGB, 91, "TEX_FORMAT_BGRA8_UNORM_SRGB", 4},
        {TEX_FORMAT_ETC2_RGBA8_UNORM_SRGB, 105, "TEX_FORMAT_ETC2_RGBA8_UNORM_SRGB", 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int(c.f), c.value) << c.name;
        EXPECT_STREQ(GetTextureFormatAttribs(c.f).Name, c.name);
        EXPECT_EQ(GetTextureFormatAttribs(c.f).GetElementSize(), c.bytes) << c.name;
    }
    // 106 is one past the highest number in the rows above. Numbers outside the table must give
    // the unknown entry, not read beyond the end.
    EXPECT_STREQ(GetTextureFormatAttribs(Uint32(106)).Name, "TEX_FORMAT_UNKNOWN");
    EXPECT_STREQ(GetTextureFormatAttribs(Uint32(60000)).Name, "TEX_FORMAT_UNKNOWN");
}

// The message counters are shared by the whole process and may already be nonzero, so each test
// records them in SetUp and compares differences.
class DebugCallback : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = GetDebugMessageStats();
        errors0_ = s.errors.load();
        loss0_ = s.deviceLossConfirmedVuids.load();
    }
    uint64_t Errors() const { return GetDebugMessageStats().errors.load() - errors0_; }
    uint64_t Losses() const { return GetDebugMessageStats().deviceLossConfirmedVuids.load() - loss0_; }
    // Returns just what the callback wrote to stderr. GoogleTest permits one capture at a time, so
    // each call must finish its own before the next begins.
    std::string Run(DEBUG_MESSAGE_SEVERITY sev, const char* msg, const char* fn, const char* file, int line) {
        ::testing::internal::CaptureStderr();
        VulkanDebugCallback(sev, msg, fn, file, line);
        return ::testing::internal::GetCapturedStderr();
    }
    uint64_t errors0_ = 0, loss0_ = 0;
};

TEST_F(DebugCallback, PrintsCountsAndHides) {
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_WARNING, "slow path", "CreateThing", "Thing.cpp", 7),
              "Diligent Engine: WARNING: slow path [CreateThing(), Thing.cpp:7]\n");
    // Without a file name the whole location suffix disappears, even though a function and a line
    // were given.
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_WARNING, "slow path", "CreateThing", nullptr, 7),
              "Diligent Engine: WARNING: slow path\n");
    // A null message prints as empty text and still counts as an error.
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_ERROR, nullptr, nullptr, nullptr, 0), "Diligent Engine: ERROR: \n");
    EXPECT_EQ(Errors(), 1u);
    // This VUID is hidden from the output and raises the loss counter instead of the error
    // counter.
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_ERROR, "x VUID-vkResetFences-pFences-01123 y", nullptr, nullptr, 0), "");
    EXPECT_EQ(Losses(), 1u);
    EXPECT_EQ(Errors(), 1u);
    // Hidden as well, but neither counter moves: the two checks below repeat the earlier values.
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_ERROR, "InvalidImageLayout VUID-vkQueueSubmit-pCommandBuffers", nullptr,
                  nullptr, 0),
              "");
    EXPECT_EQ(Losses(), 1u);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_INFO, "hello", nullptr, nullptr, 0), "");
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_FATAL_ERROR, "boom", nullptr, nullptr, 0), "Diligent Engine: FATAL ERROR: boom\n");
    EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_ERROR, "again", nullptr, nullptr, 0), "Diligent Engine: ERROR: again\n");
    // The first empty error, "boom" and "again" make three, so a fatal error counts as an error
    // and the hidden messages do not.
    EXPECT_EQ(Errors(), 3u);
    // These are sent as warnings and still count as losses, so the VUID decides and not the
    // severity. One earlier loss plus these three gives 4.
    for (const char* v : {"VUID-vkResetCommandBuffer-commandBuffer-00045", "VUID-vkBeginCommandBuffer-commandBuffer-00049",
                          "VUID-vkResetDescriptorPool-descriptorPool-00313"})
        EXPECT_EQ(Run(DEBUG_MESSAGE_SEVERITY_WARNING, v, nullptr, nullptr, 0), "");
    EXPECT_EQ(Losses(), 4u);
}

}  // namespace
