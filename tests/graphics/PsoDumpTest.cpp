// The pipeline descriptor dump without a device: the switch, the records and their
// statuses, the file around them with its failures, and the record text formatters over
// stand-in shaders, pipelines and variables.
#include "graphics/PsoDump.h"

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace Oskeldar::Quorvane::Graphics;

namespace {

const INTERFACE_ID kIid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// A bound resource reduced to its name, since the name is what the static binding lines print
// after "bound=".
class NamedObject : public ObjectBase<IDeviceObject> {
public:
    explicit NamedObject(std::string n) : ObjectBase(kIid), name(std::move(n)) {}
    const char* GetName() const override { return name.c_str(); }
    Int32 GetUniqueID() const override { return 1; }
    std::string name;
};

class StandInShader : public ObjectBase<IShader> {
public:
    // desc.Name points into the name member rather than at a copy, so the text stays valid as long
    // as the object lives and its name isn't changed behind desc's back.
    StandInShader(std::string n, SHADER_TYPE type) : ObjectBase(kIid), name(std::move(n)) {
        desc.Name = name.c_str();
        desc.ShaderType = type;
    }
    const char* GetName() const override { return name.c_str(); }
    Int32 GetUniqueID() const override { return 2; }
    const ShaderDesc& GetDesc() const override { return desc; }
    Uint32 GetResourceCount() const override { return 0; }
    void GetResourceDesc(Uint32, ShaderResourceDesc&) const override {}
    // There is no bytecode here: the caller gets a null pointer and size 0, so a record of this
    // shader can't rest on compiled code.
    void GetBytecode(const void** p, Uint64& size) const override {
        *p = nullptr;
        size = 0;
    }
    // Assigning the string may move its buffer, so desc.Name is pointed at it again. Without that
    // second line GetName() and GetDesc().Name could disagree, or the latter dangle.
    void Rename(const std::string& n) {
        name = n;
        desc.Name = name.c_str();
    }
    std::string name;
    ShaderDesc desc;
};

class StandInVariable : public ObjectBase<IShaderResourceVariable> {
public:
    StandInVariable(const char* n, SHADER_RESOURCE_TYPE type, uint32_t size) : ObjectBase(kIid), name(n), bound(size) {
        desc.Name = name.c_str();
        desc.Type = type;
        desc.ArraySize = size;
    }
    void Set(IDeviceObject* o, SET_SHADER_RESOURCE_FLAGS) override { bound[0] = o; }
    void SetArray(IDeviceObject* const*, Uint32, Uint32, SET_SHADER_RESOURCE_FLAGS) override {}
    SHADER_RESOURCE_VARIABLE_TYPE GetType() const override { return SHADER_RESOURCE_VARIABLE_TYPE_STATIC; }
    void GetResourceDesc(ShaderResourceDesc& d) const override { d = desc; }
    Uint32 GetIndex() const override { return 0; }
    // An index past the array gives null instead of reading outside the vector.
    IDeviceObject* Get(Uint32 i) const override { return i < bound.size() ? bound[i] : nullptr; }
    std::string name;
    ShaderResourceDesc desc;
    // Raw pointers that hold no reference. A test must keep the objects it puts here alive until
    // the text has been formatted.
    std::vector<IDeviceObject*> bound;
};

// A pipeline that carries just what the dump reads: default descriptors and a list of static
// variables tagged with their stage, which tests fill directly through vars.
class StandInPipeline : public ObjectBase<IPipelineState> {
public:
    StandInPipeline() : ObjectBase(kIid) {}
    const char* GetName() const override { return "pso"; }
    Int32 GetUniqueID() const override { return 3; }
    const PipelineStateDesc& GetDesc() const override { return desc; }
    const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const override { return graphics; }
    // Counts the variables of one stage, so the valid indices for GetStaticVariableByIndex run
    // from 0 to this count minus 1, separately for each stage.
    Uint32 GetStaticVariableCount(SHADER_TYPE stage) const override {
        uint32_t n = 0;
        for (const auto& v : vars) n += v.first == stage;
        return n;
    }
    IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE, const char*) override { return nullptr; }
    // The index counts within the stage. The decrement sits behind the stage test, so variables of
    // other stages don't use it up. With vars {VERTEX a, PIXEL b, VERTEX c}, VERTEX index 1 passes
    // a and drops to 0, skips b, then returns c. The result is a plain pointer that vars still
    // owns.
    IShaderResourceVariable* GetStaticVariableByIndex(SHADER_TYPE stage, Uint32 index) override {
        for (auto& v : vars)
            if (v.first == stage && index-- == 0) return v.second;
        return nullptr;
    }
    void CreateShaderResourceBinding(IShaderResourceBinding** pp, bool) override { *pp = nullptr; }
    PipelineStateDesc desc;
    GraphicsPipelineDesc graphics;
    std::vector<std::pair<SHADER_TYPE, RefCntAutoPtr<StandInVariable>>> vars;
};

template <typename T, typename... A> RefCntAutoPtr<T> Make(A&&... a) {
    RefCntAutoPtr<T> p;
    p.Attach(MakeNewRCObj<T>(std::forward<A>(a)...));
    return p;
}

using QvTest::CaptureLog;

// The lines of the record of one type, from its "===" line up to the next empty line.
std::string RecordOf(const std::string& file, int type) {
    // The leading newline ties the match to the start of a line, and the closing bracket keeps
    // type 4 from matching type 48.
    const std::string head = "\n=== [" + std::to_string(type) + "] ";
    const size_t at = file.find(head);
    if (at == std::string::npos) return {};
    // The search starts after the newline that head matched. The length end - at takes in the
    // newline that ends the last record line: with at=10 and end=50, characters 11 to 50 are
    // returned. If no empty line follows, end is npos and substr stops at the end of the file.
    const size_t end = file.find("\n\n", at + 1);
    return file.substr(at + 1, end - at);
}

// Gives each test a fresh folder and a cleared dump. Settings and records belong to the process,
// not to the fixture, so they are reset both before and after a test to keep one test's records
// out of the next.
class PsoDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Anything an earlier process with the same id left behind is removed first.
        dir_ = std::filesystem::temp_directory_path() / ("qv-psodump-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        PsoDump::Detail::ResetForTesting();
        PsoDump::MutableSettings() = {};
    }
    void TearDown() override {
        PsoDump::MutableSettings() = {};
        PsoDump::Detail::ResetForTesting();
        // With an error code, a folder that can't be deleted doesn't throw out of TearDown and
        // fail a test that passed.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Turns the dump on for a file in the test's folder and returns its path. It neither makes the
    // file nor any folder in front of it, which FileFailures relies on.
    std::filesystem::path Enable(const std::string& name = "dump.txt") {
        const std::filesystem::path p = dir_ / name;
        PsoDump::MutableSettings() = {true, p.string()};
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(PsoDumpTest, OffByDefaultAndWithAnEmptyPath) {
    GraphicsPipelineStateCreateInfo ci;
    auto pso = Make<StandInPipeline>();
    // The dump needs both the switch and a path: the three cases are neither, the switch alone and
    // the path alone.
    for (const PsoDump::Settings& s : {PsoDump::Settings{}, PsoDump::Settings{true, ""}, PsoDump::Settings{false, "x.txt"}}) {
        PsoDump::MutableSettings() = s;
        EXPECT_FALSE(PsoDump::IsEnabled());
        // Goes through the recording and writing calls in turn. Each must be silent and leave no
        // trace, so a program with the dump off sees no log line, no record and no file.
        const std::string log = CaptureLog([&] {
            PsoDump::RecordCreateInfo(0, ci, pso);
            PsoDump::RecordSkipReason(1, "why");
            PsoDump::NoteCacheSlot(0, true);
            EXPECT_FALSE(PsoDump::Write(false));
            PsoDump::Run();
        });
        EXPECT_EQ(log, "");
        EXPECT_FALSE(PsoDump::Record(0)->recorded);
        EXPECT_EQ(PsoDump::Record(0)->createCount, 0u);
        EXPECT_EQ(PsoDump::Record(1)->skipReason, "");
        EXPECT_FALSE(std::filesystem::exists("x.txt"));
    }
    // The table covers types 0 to 87. 88 is the first index past the end and -1 lies before it;
    // both give null rather than a record.
    EXPECT_EQ(PsoDump::Record(88), nullptr);
    EXPECT_EQ(PsoDump::Record(-1), nullptr);
}

TEST_F(PsoDumpTest, StatusesFollowTheRecords) {
    const std::filesystem::path path = Enable();
    GraphicsPipelineStateCreateInfo ci;
    auto pso = Make<StandInPipeline>();
    // 0: two creates, the last successful; 1: two creates, the last failed; 2: created then
    // released; 3: a reason then a create; 4: a create then a reason; 5, 6: empty reasons;
    // 7: a reason; 8: nothing at all; 9: one create.
    PsoDump::RecordCreateInfo(0, ci, nullptr);
    // The order of these calls matters, because the last create decides. Type 0 fails and then
    // succeeds, so it shows just the duplicate status; type 1 does the reverse and shows
    // CREATE-FAILED as well.
    PsoDump::RecordCreateInfo(0, ci, pso);
    PsoDump::RecordCreateInfo(1, ci, pso);
    PsoDump::RecordCreateInfo(1, ci, nullptr);
    // Type 2 is left out of the NoteCacheSlot loop below. A successful create without a filled
    // slot is what makes it CREATED-THEN-RELEASED.
    PsoDump::RecordCreateInfo(2, ci, pso);
    PsoDump::RecordSkipReason(3, "first");
    PsoDump::RecordCreateInfo(3, ci, pso);
    PsoDump::RecordCreateInfo(4, ci, pso);
    PsoDump::RecordSkipReason(4, "late");
    // A null and an empty reason still count as a reason given, so both end as "<unnamed>". That
    // differs from type 8, where no call is made and the record reports an unclaimed gap.
    PsoDump::RecordSkipReason(5, nullptr);
    PsoDump::RecordSkipReason(6, "");
    PsoDump::RecordSkipReason(7, "earlier");
    // A later reason replaces the earlier one; the record checked below holds just this text.
    PsoDump::RecordSkipReason(7, "the family said so");
    PsoDump::RecordCreateInfo(9, ci, pso);
    PsoDump::RecordCreateInfo(88, ci, pso);  // out of range: ignored
    // Type 1 is marked as filled too, yet still reads CREATE-FAILED, so a filled slot doesn't hide
    // a failed last create.
    for (int t : {0, 1, 3, 4, 9}) PsoDump::NoteCacheSlot(t, true);
    // The argument of Write ends up in the textureArray header line: false here gives supported=0
    // below, true in the next test gives supported=1.
    std::string log = CaptureLog([] { EXPECT_TRUE(PsoDump::Write(false)); });
    const std::string file = QvTest::ReadWhole(path);

    // The expected bodies come from Body itself, so this test pins the status lines and the layout
    // around them. The body text is checked on its own in the tests further down.
    const std::string body = PsoDump::Body(ci, pso);
    const std::string failedBody = PsoDump::Body(ci, nullptr);
    EXPECT_EQ(RecordOf(file, 0), "=== [0] SolidColor\n  status: DUPLICATE-CREATE (2 creates for one type)\n" + body);
    EXPECT_EQ(RecordOf(file, 1), "=== [1] SolidColorBlend\n  status: DUPLICATE-CREATE (2 creates for one type)\n"
                                 "  status: CREATE-FAILED\n" + failedBody);
    EXPECT_EQ(RecordOf(file, 2),
              "=== [2] CsgBrushVolume\n  status: CREATED-THEN-RELEASED (the family rolled back; the cache slot is empty)\n" + body);
    EXPECT_EQ(RecordOf(file, 3), "=== [3] CubemapSkybox\n  status: CREATED\n" + body);
    EXPECT_EQ(RecordOf(file, 4), "=== [4] SpaceSky\n  status: CREATED\n" + body);
    EXPECT_EQ(RecordOf(file, 5), "=== [5] ProceduralSky\n  status: ABSENT\n  reason: <unnamed>\n");
    EXPECT_EQ(RecordOf(file, 6), "=== [6] TriplanarLit\n  status: ABSENT\n  reason: <unnamed>\n");
    EXPECT_EQ(RecordOf(file, 7), "=== [7] SelectionOutline\n  status: ABSENT\n  reason: the family said so\n");
    EXPECT_EQ(RecordOf(file, 8), "=== [8] BlockArray\n  status: ABSENT\n  reason: no create was attempted and no skip "
                                 "reason was recorded -- an unclaimed gap, investigate\n");
    // Type 87 is the last one. Finding it behind an empty line shows that the records run to the
    // end of the table, including types nothing was recorded for.
    EXPECT_NE(file.find("\n\n=== [87] Vec2DImageArray\n"), std::string::npos);
    // created: 0, 3, 4, 9; the other 84 absent or failed; duplicates: 0 and 1.
    const std::string summary = "\n\n# summary: created=4 absentOrFailed=84 duplicateCreates=2 of 88 pipeline types\n";
    // This has to stop the test. For a file shorter than the summary the subtraction below would
    // wrap around and substr would throw. In the summary, 4 and 84 add up to the 88 types, while
    // the duplicates overlap them: type 0 is also counted as created and type 1 as failed.
    ASSERT_GE(file.size(), summary.size());
    EXPECT_EQ(file.substr(file.size() - summary.size()), summary);
    // The log line gives the byte count of the finished file and its absolute path, so it must
    // agree with what was read back from disk.
    const std::string info = "[INFO]   [PsoDump] wrote " + std::to_string(file.size()) + " bytes to " +
                             std::filesystem::absolute(path).string() + " (created=4 absentOrFailed=84 duplicates=2)";
    EXPECT_NE(log.find(info), std::string::npos) << log;

    // The header without a swap chain, and a second run gives the same bytes.
    EXPECT_EQ(file.rfind("# Quorvane PSO descriptor dump -- issue #450 stage S0b\n# format-version: 1\n"
                         "# configuration: RELEASE\n# platform: WINDOWS\n# backend: VULKAN\n# editor-2rt-rule: inactive\n"
                         "# swapchain: <none>\n# bindless: supported=0 nonUniformIndexing=0 tableCapacity=0 dxcForSpirv=0\n",
                         0),
              0u);
    // Starts with the end of the bindless line, which shows that the textureArray line follows it
    // directly.
    EXPECT_NE(file.find("dxcForSpirv=0\n# textureArray: supported=0\n# pipelineTypes: 88\n# not-covered: "), std::string::npos);
    EXPECT_NE(file.find("#   sibling is built will NOT show up in a diff of this file.\n#\n# Records follow PipelineType"),
              std::string::npos);
    // Equal bytes mean that the second write replaces the file instead of appending to it, and
    // that nothing in it changes from run to run. Dumps can then be compared with a plain diff.
    log = CaptureLog([] { EXPECT_TRUE(PsoDump::Write(false)); });
    EXPECT_EQ(QvTest::ReadWhole(path), file);
}

TEST_F(PsoDumpTest, HeaderCarriesTheDeviceFacts) {
    const std::filesystem::path path = Enable();
    // The four values come out in this order in the bindless line: supported=1,
    // nonUniformIndexing=0, tableCapacity=1024, dxcForSpirv=1.
    PsoDump::SetDeviceFactsSource([] { return PsoDump::DeviceFacts{true, false, 1024, true}; });
    (void)CaptureLog([] { EXPECT_TRUE(PsoDump::Write(true)); });
    // The source is set back by hand once the file is written. The EXPECT above doesn't end the
    // test when it fails, so this line is reached either way.
    PsoDump::SetDeviceFactsSource(nullptr);
    EXPECT_NE(QvTest::ReadWhole(path).find("# bindless: supported=1 nonUniformIndexing=0 tableCapacity=1024 dxcForSpirv=1\n"
                                 "# textureArray: supported=1\n"),
              std::string::npos);
}

TEST_F(PsoDumpTest, FileFailures) {
    // A regular file where a folder should be: nothing can be opened, nothing is written.
    std::ofstream(dir_ / "blocker") << "x";
    // A path that leads through a regular file can't be created or opened by any user, so this
    // case doesn't depend on folder permissions.
    const std::string bad = (dir_ / "blocker" / "dump.txt").string();
    PsoDump::MutableSettings() = {true, bad};
    std::string log = CaptureLog([] { EXPECT_FALSE(PsoDump::Write(false)); });
    // The error quotes the path just as the settings hold it, while the success line prints the
    // absolute one.
    EXPECT_NE(log.find("[ERROR] [PsoDump] cannot open '" + bad + "' for writing -- no descriptor dump produced."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("wrote"), std::string::npos);

    // Missing folders are made.
    const std::filesystem::path deep = Enable("a/b/c/dump.txt");
    log = CaptureLog([] { EXPECT_TRUE(PsoDump::Write(false)); });
    EXPECT_TRUE(std::filesystem::is_regular_file(deep));

    // A device that refuses every byte ("no space left"): the failure is reported and the
    // device itself is left alone.
    if (std::filesystem::exists("/dev/full")) {
        // Opening this device works and the failure comes with the written bytes. A stream may
        // hold those back until it is flushed, so success can't be judged from the open or from
        // the first insertions.
        PsoDump::MutableSettings() = {true, "/dev/full"};
        log = CaptureLog([] { EXPECT_FALSE(PsoDump::Write(false)); });
        EXPECT_NE(log.find("[ERROR] [PsoDump] could not write '/dev/full' -- no descriptor dump produced."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("wrote"), std::string::npos) << log;
        // The next test expects a cut-off regular file to be deleted. The same clean-up must not
        // touch a device node, which a run with enough rights could really remove.
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
}

// Makes a write fail halfway by lowering the process's file size limit. The limit and the signal
// handler apply to the whole process, so both are put back before anything is checked.
TEST_F(PsoDumpTest, AFileCutShortIsRemoved) {
    const std::filesystem::path path = Enable("short.txt");
    // 88 reasons of 1000 characters come to 88000 bytes before any other text, well past the 32768
    // allowed below, so the limit is sure to be reached.
    const std::string reason(1000, 'r');
    for (int t = 0; t < 88; ++t) PsoDump::RecordSkipReason(t, reason.c_str());  // about 90 KB of text
    // Writes past 32 KB fail with EFBIG instead of the signal.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process. The old handler is kept so that it can be
    // restored.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits leaves the hard limit as it was. Just the soft one is lowered, and a
    // process may raise that again without special rights.
    rlimit small = old;
    small.rlim_cur = 32768;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Starts as true, so the check below passes only if Write ran and returned false.
    bool written = true;
    // The result is stored and checked later, because a failed expectation could itself write to a
    // file while the low limit is in force.
    const std::string log = CaptureLog([&] { written = PsoDump::Write(false); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so no write over the low limit can meet the default handler.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    // The part that fitted had already reached the disk. It must go, or a truncated dump could be
    // taken for a complete one.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(log.find("[ERROR] [PsoDump] could not write '" + path.string() + "' -- no descriptor dump produced."),
              std::string::npos)
        << log;
}

// FormatShader stores where a shader came from, and Body looks that up later by the shader object.
// The stored entry is used as long as the object still has the name it had when it was stored.
TEST_F(PsoDumpTest, ShaderLinesUseTheirProvenanceOnlyForTheSameName) {
    Enable();
    auto vs = Make<StandInShader>("Solid_vs", SHADER_TYPE_VERTEX);
    auto ps = Make<StandInShader>("Solid_ps", SHADER_TYPE_PIXEL);
    // The returned text is ignored; the call is made for what it stores. The stored name "Solid"
    // is printed in place of the object's own "Solid_vs". With both flags false the line reads
    // lang=HLSL compiler=default, with both true it has the baked and DXC wording.
    PsoDump::FormatShader(vs, "Solid", "CoreShaders/HLSL/Solid.hlsl", "vs", {{"A", "1"}, {"B", "x"}}, false, false);
    PsoDump::FormatShader(ps, "Solid", "CoreShaders/HLSL/Solid.hlsl", "ps", {}, true, true);
    // A null shader must be accepted without a crash and without disturbing the two entries above.
    PsoDump::FormatShader(nullptr, "x", "y", "vs", {}, false, false);
    GraphicsPipelineStateCreateInfo ci;
    ci.pVS = vs;
    ci.pPS = ps;
    std::string body = PsoDump::Body(ci, nullptr);
    EXPECT_NE(body.find("  shaders:\n"
                        "    VS: name=Solid stage=vs source=CoreShaders/HLSL/Solid.hlsl lang=HLSL compiler=default macros=[A=1,B=x]\n"
                        "    PS: name=Solid stage=ps source=CoreShaders/HLSL/Solid.hlsl lang=BAKED-WGSL "
                        "compiler=DXC-SM6.6-unbounded-arrays macros=[]\n"
                        "  inputLayout: "),
              std::string::npos)
        << body;
    // The address is unchanged, as when a new shader is placed where a released one was. The
    // differing name keeps the old source from being printed for it.
    vs->Rename("Other_vs");  // the object now stands for another shader
    ci.pPS = nullptr;
    body = PsoDump::Body(ci, nullptr);
    EXPECT_NE(body.find("    VS: name=Other_vs provenance=<unrecorded>\n    PS: <none>\n  inputLayout"), std::string::npos)
        << body;
}

// Float text must be short, the same on each run, and exact enough to read back as the same value.
// The sign of zero and of NaN is dropped, so equal settings don't show up as a difference.
TEST_F(PsoDumpTest, FloatText) {
    const std::vector<std::pair<float, const char*>> cases = {
        {0.5f, "0.5"}, {-0.0f, "0"}, {0.0f, "0"}, {1e30f, "1e+30"}, {std::nanf(""), "nan"}, {-std::nanf(""), "nan"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {100.0f, "100"}, {-2.25f, "-2.25"}, {1e-7f, "1e-07"},
        {FLT_MAX, "3.4028235e+38"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(PsoDump::FloatText(v), text) << text;
    // A fixed seed makes a failing value come up again on the next run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach all exponents, tiny subnormal values included, which random
        // numbers from a plain range would hardly touch.
        uint32_t bits = rng();
        float v;
        std::memcpy(&v, &bits, 4);
        // NaN, infinity and zero are skipped because their text doesn't keep every bit: -0 is
        // written as "0" and would come back with another sign bit.
        if (!std::isfinite(v) || v == 0) continue;
        const std::string t = PsoDump::FloatText(v);
        const float back = std::strtof(t.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &v, 4), 0) << t;
    }
}

TEST_F(PsoDumpTest, SmallFormatters) {
    EXPECT_EQ(PsoDump::CreateFlagsText(0), "NONE");
    // 0x9 is bits 0x1 and 0x8; the names come out from the lowest bit up.
    EXPECT_EQ(PsoDump::CreateFlagsText(0x9), "IGNORE_MISSING_VARIABLES|ASYNCHRONOUS");
    EXPECT_EQ(PsoDump::CreateFlagsText(0x10), "0x10");
    // Known bits are named and the rest follows as one hex number: 0x21 is 0x1 plus an unnamed
    // 0x20. No set bit is lost from the dump.
    EXPECT_EQ(PsoDump::CreateFlagsText(0x21), "IGNORE_MISSING_VARIABLES|0x20");
    EXPECT_EQ(PsoDump::CreateFlagsText(0x6), "IGNORE_MISSING_IMMUTABLE_SAMPLERS|DONT_REMAP_SHADER_RESOURCES");
    EXPECT_EQ(PsoDump::TopologyName(0), "UNDEFINED");
    EXPECT_EQ(PsoDump::TopologyName(9), "LINE_STRIP_ADJ");
    // From 10 on the value minus 9 is the number of control points, so 12 gives 3 and 41 gives 32.
    // 42 is past the last patch list and falls back to UNKNOWN with its number.
    EXPECT_EQ(PsoDump::TopologyName(10), "CONTROL_POINT_PATCHLIST_1");
    EXPECT_EQ(PsoDump::TopologyName(12), "CONTROL_POINT_PATCHLIST_3");
    EXPECT_EQ(PsoDump::TopologyName(41), "CONTROL_POINT_PATCHLIST_32");
    EXPECT_EQ(PsoDump::TopologyName(42), "UNKNOWN_42");
    EXPECT_EQ(PsoDump::TopologyName(50), "UNKNOWN_50");
    EXPECT_EQ(PsoDump::WriteMaskText(0xF), "RGBA");
    EXPECT_EQ(PsoDump::WriteMaskText(0), "----");
    // Each channel keeps its place and an unset one becomes a dash: 0x5 is R (1) and B (4).
    EXPECT_EQ(PsoDump::WriteMaskText(0x5), "R-B-");
    // The low four bits are the channels, here 3 for R and G. The bits above them are shifted down
    // and appended, so 0xA3 ends in "+0xa".
    EXPECT_EQ(PsoDump::WriteMaskText(0xA3), "RG--+0xa");
    EXPECT_EQ(PsoDump::StagesText(0), "NONE");
    EXPECT_EQ(PsoDump::StagesText(0x3), "SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL");
    // 0x4020 is 0x20 for compute plus 0x4000 for tile, again from the lowest bit up.
    EXPECT_EQ(PsoDump::StagesText(0x4020), "SHADER_TYPE_COMPUTE, SHADER_TYPE_TILE");
    const uint8_t bytes[4] = {1, 0, 0, 0xAB};
    // Bytes are written in memory order with two lowercase digits each, so the leading zero of 01
    // stays.
    EXPECT_EQ(PsoDump::HexBytes(bytes, 4), "010000ab");
    EXPECT_EQ(PsoDump::HexBytes(nullptr, 4), "<none>");
    EXPECT_EQ(PsoDump::HexBytes(bytes, 0), "<none>");
    EXPECT_STREQ(PsoDump::NameOrUnnamed(nullptr), "<unnamed>");
    EXPECT_STREQ(PsoDump::NameOrUnnamed(""), "<unnamed>");
    EXPECT_STREQ(PsoDump::FormatName(TEX_FORMAT_UNKNOWN), "TEX_FORMAT_UNKNOWN");
    // A number outside the format table gets the same name as format 0 instead of a read past the
    // table.
    EXPECT_STREQ(PsoDump::FormatName(9999), PsoDump::FormatName(0));
    EXPECT_STREQ(PsoDump::BoolText(true), "1");
}

TEST_F(PsoDumpTest, BodySections) {
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "Test PSO";
    // Elements in slots 0 and 2 only; a FLOAT32 element declared normalized.
    LayoutElement elements[3];
    // Normalization has no meaning for a float type, so the record prints normalized=0 although
    // true is passed here.
    elements[0] = {0, 0, 3, VT_FLOAT32, true};
    // Offset and stride are left automatic and appear resolved: three floats take 12 bytes, so
    // this element starts at 12, and its 4 bytes bring the stride of slot 0 to 16.
    elements[1] = {1, 0, 4, VT_UINT8, true};
    // Two half floats need 4 bytes, but the explicit stride of 16 is kept. Using slot 2 gives
    // bufferSlots=3, the highest slot plus one, and the unused slot 1 still gets its own line.
    elements[2] = {2, 2, 2, VT_FLOAT16, false, LAYOUT_ELEMENT_AUTO_OFFSET, 16, INPUT_ELEMENT_FREQUENCY_PER_INSTANCE, 1};
    ci.GraphicsPipeline.InputLayout = {elements, 3};
    // With four targets and independent blending off, just rt[0] is written out and one line
    // stands for rt[1..3].
    ci.GraphicsPipeline.NumRenderTargets = 4;
    ci.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY(12);
    // Layout variables are printed in the order given, zeta before alpha. Static bindings differ:
    // below, Constants comes before g_Tex although it was added second.
    ShaderResourceVariableDesc vars[2] = {{SHADER_TYPE_PIXEL, "zeta", SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
                                          {SHADER_TYPE_VERTEX, "alpha", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC}};
    ci.PSODesc.ResourceLayout.NumVariables = 2;
    ci.PSODesc.ResourceLayout.Variables = vars;
    auto vs = Make<StandInShader>("v", SHADER_TYPE_VERTEX);
    ci.pVS = vs;
    auto pso = Make<StandInPipeline>();
    auto tex = Make<NamedObject>("Atlas");
    auto arr = Make<StandInVariable>("g_Tex", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 3);
    arr->bound[0] = tex;
    auto cb = Make<StandInVariable>("Constants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1);
    auto pixelOnly = Make<StandInVariable>("PixelOnly", SHADER_RESOURCE_TYPE_SAMPLER, 1);
    pso->vars = {{SHADER_TYPE_VERTEX, arr}, {SHADER_TYPE_VERTEX, cb}, {SHADER_TYPE_PIXEL, pixelOnly}};
    const std::string body = PsoDump::Body(ci, pso);
    // Several pieces run across the border between two sections, so they also check that the
    // sections follow each other with nothing in between.
    const char* const expected[] = {
        "  psoName: Test PSO\n"
        "  createInfo: flags=NONE pipelineType=graphics srbAllocationGranularity=1 immediateContextMask=1 "
        "specializationConstants=0\n",
        "  inputLayout: elements=3 bufferSlots=3\n    slot[0] stride=16\n    slot[1] stride=4294967295\n"
        "    slot[2] stride=16\n"
        "    [0] semantic=ATTRIB input=0 slot=0 type=VT_FLOAT32 components=3 normalized=0 offset=0 stride=16 "
        "freq=per-vertex stepRate=1\n"
        "    [1] semantic=ATTRIB input=1 slot=0 type=VT_UINT8 components=4 normalized=1 offset=12 stride=16 "
        "freq=per-vertex stepRate=1\n"
        "    [2] semantic=ATTRIB input=2 slot=2 type=VT_FLOAT16 components=2 normalized=0 offset=0 stride=16 "
        "freq=per-instance stepRate=1\n",
        "  blend: alphaToCoverage=0 independentBlend=0\n    rt[0] enable=0 ",
        " writeMask=RGBA\n    (rt[1..3] follow rt[0]: independentBlend is off)\n  depthStencil: ",
        "  topology: CONTROL_POINT_PATCHLIST_3\n",
        "defaultMergeStages=NONE variables=2 immutableSamplers=0\n"
        "    var stage=SHADER_TYPE_PIXEL name=zeta type=mutable flags=0\n"
        "    var stage=SHADER_TYPE_VERTEX name=alpha type=dynamic flags=0\n",
        "  resourceSignatures: count=0\n"
        "  staticBinding stage=SHADER_TYPE_VERTEX name=Constants type=constant buffer arraySize=1 bound=<none>\n"
        "  staticBinding stage=SHADER_TYPE_VERTEX name=g_Tex type=texture SRV arraySize=3 bound=Atlas,<none>,<none>\n"};
    for (const char* piece : expected) EXPECT_NE(body.find(piece), std::string::npos) << piece << "\n--- in ---\n" << body;
    EXPECT_EQ(body.find("PixelOnly"), std::string::npos);  // its stage has no shader
    EXPECT_EQ(body.substr(body.size() - 2), ">\n");

    // Independent blend on with no targets still writes rt[0]; no vertex input.
    GraphicsPipelineStateCreateInfo plain;
    // The blend section has at least one target line even with a target count of 0, and turning
    // independent blending on doesn't add lines for unused targets.
    plain.GraphicsPipeline.BlendDesc.IndependentBlendEnable = true;
    const std::string p = PsoDump::Body(plain, pso);
    EXPECT_NE(p.find("  inputLayout: NONE (no IA streams -- vertices are fetched in the VS)\n  renderTargets: count=0 "),
              std::string::npos);
    EXPECT_NE(p.find("independentBlend=1\n    rt[0] "), std::string::npos);
    EXPECT_EQ(p.find("rt[1]"), std::string::npos);
    // The pipeline still has static variables, but this create info names no shaders, so no stage
    // is visited. A null pipeline gets the other wording on purpose: nothing bound is not the same
    // as nothing created.
    EXPECT_NE(p.find("  staticBindings: none\n"), std::string::npos) << p;
    EXPECT_NE(PsoDump::Body(plain, nullptr).find("  staticBindings: <pipeline creation failed -- none applied>\n"),
              std::string::npos);
}

TEST_F(PsoDumpTest, OptionalStagesWriteALineOnlyWhenPresent) {
    GraphicsPipelineStateCreateInfo ci;
    auto vs = Make<StandInShader>("v", SHADER_TYPE_VERTEX);
    auto gs = Make<StandInShader>("g", SHADER_TYPE_GEOMETRY);
    ci.pVS = vs;
    auto pso = Make<StandInPipeline>();
    auto geo = Make<StandInVariable>("GeoOnly", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1);
    // The pipeline has this variable from the start. What changes between the two halves of the
    // test is whether the create info has a geometry shader.
    pso->vars = {{SHADER_TYPE_GEOMETRY, geo}};
    // Without a geometry stage: VS and PS lines only, and the geometry variable is not visited.
    std::string body = PsoDump::Body(ci, pso);
    EXPECT_NE(body.find("  shaders:\n    VS: name=v provenance=<unrecorded>\n    PS: <none>\n  inputLayout: "),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("  resourceSignatures: count=0\n  staticBindings: none\n"), std::string::npos) << body;
    // With one: its line after PS (no hull, domain, amplification or mesh line), and its
    // stage joins the static-binding walk.
    ci.pGS = gs;
    body = PsoDump::Body(ci, pso);
    EXPECT_NE(body.find("    PS: <none>\n    GS: name=g provenance=<unrecorded>\n  inputLayout: "), std::string::npos)
        << body;
    for (const char* tag : {"    HS:", "    DS:", "    AS:", "    MS:"}) EXPECT_EQ(body.find(tag), std::string::npos) << tag;
    EXPECT_NE(body.find("  resourceSignatures: count=0\n"
                        "  staticBinding stage=SHADER_TYPE_GEOMETRY name=GeoOnly type=constant buffer arraySize=1 "
                        "bound=<none>\n"),
              std::string::npos)
        << body;
}

TEST_F(PsoDumpTest, ResourceFlagsText) {
    // Names are joined from the lowest bit up: 0x6 is 0x2 and 0x4, and 0x38 is 0x8, 0x10 and 0x20.
    // Zero is written as UNKNOWN, not as the NONE that CreateFlagsText uses.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0, "UNKNOWN"},
        {0x1, "NO_DYNAMIC_BUFFERS"},
        {0x6, "INLINE_CONSTANTS|COMBINED_SAMPLER"},
        {0x38, "FORMATTED_BUFFER|RUNTIME_ARRAY|GENERAL_INPUT_ATTACHMENT"},
        {0x3F, "NO_DYNAMIC_BUFFERS|INLINE_CONSTANTS|COMBINED_SAMPLER|FORMATTED_BUFFER|RUNTIME_ARRAY|GENERAL_INPUT_ATTACHMENT"}};
    for (const auto& [flags, text] : cases) EXPECT_EQ(PsoDump::ResourceFlagsText(flags), text) << flags;
}

// Hand-made signatures: the blocks with their sorted resources, samplers and six-space
// static bindings, a null entry, and the pipeline's line that points at them.
TEST_F(PsoDumpTest, SignatureBlocksAndTheirStaticBindings) {
    GraphicsPipelineStateCreateInfo ci;
    auto vs = Make<StandInShader>("v", SHADER_TYPE_VERTEX);
    auto ps = Make<StandInShader>("p", SHADER_TYPE_PIXEL);
    ci.pVS = vs;
    ci.pPS = ps;
    auto atlas = Make<NamedObject>("Atlas");
    auto ramp = Make<NamedObject>("Ramp");
    auto frameCb = Make<NamedObject>("Frame CB");
    auto textures = Make<StandInVariable>("g_Tex", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 3);
    textures->bound[0] = atlas;
    textures->bound[2] = ramp;
    auto frame = Make<StandInVariable>("Frame", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1);
    frame->bound[0] = frameCb;
    auto geo = Make<StandInVariable>("GeoOnly", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1);

    PsoDump::SignatureDesc sig;
    sig.name = "Bindless Sig";
    sig.bindingIndex = 1;
    sig.useCombinedTextureSamplers = true;
    sig.combinedSamplerSuffix = "_smp";
    sig.srbAllocationGranularity = 4;
    // Given out of order on purpose. The output is sorted by the stage text and then by name:
    // PIXEL, VERTEX, then "VERTEX, PIXEL", which is not the order of the stage bits. Capitals sort
    // first, so Odd precedes g_Textures. Type 9 and variable type 7 have no name and print as
    // unknown.
    sig.resources = {{SHADER_TYPE_PIXEL, "g_Textures", SHADER_RESOURCE_TYPE_TEXTURE_SRV, 0, 1, 0x10},
                     {SHADER_TYPE_VERTEX | SHADER_TYPE_PIXEL, "Frame", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1, 0, 0x1},
                     {SHADER_TYPE_VERTEX, "Atlas", SHADER_RESOURCE_TYPE_BUFFER_SRV, 1, 2, 0},
                     {SHADER_TYPE_PIXEL, "Odd", 9, 1, 7, 0x24}};
    SamplerDesc z;
    z.MinFilter = z.MagFilter = FILTER_TYPE(5);
    z.MipFilter = FILTER_TYPE_POINT;
    z.MaxAnisotropy = 1;
    z.ComparisonFunc = COMPARISON_FUNC_GREATER;
    SamplerDesc a;
    a.MinFilter = FILTER_TYPE_POINT;
    a.MipFilter = FILTER_TYPE_ANISOTROPIC;
    a.AddressU = TEXTURE_ADDRESS_WRAP;
    a.AddressV = TEXTURE_ADDRESS_MIRROR;
    a.AddressW = TEXTURE_ADDRESS_BORDER;
    a.UnnormalizedCoords = true;
    a.MipLODBias = -0.5f;
    a.MaxAnisotropy = 8;
    a.ComparisonFunc = COMPARISON_FUNC_LESS_EQUAL;
    a.BorderColor[0] = 1;
    a.BorderColor[2] = 0.25f;
    a.BorderColor[3] = 1;
    a.MaxLOD = 8;
    // Added as z then a and expected as a then z, so the samplers are sorted too. Fields that z
    // leaves alone show the defaults, such as clamp addressing.
    sig.immutableSamplers = {{SHADER_TYPE_PIXEL, "zSampler", z}, {SHADER_TYPE_PIXEL, "aSampler", a}};
    // The null variable must be passed over. The geometry one is left out of the blocks because ci
    // has no geometry shader; it is asked for directly near the end of the test.
    sig.staticVariables = {{SHADER_TYPE_VERTEX, textures.RawPtr()},
                           {SHADER_TYPE_VERTEX, nullptr},
                           {SHADER_TYPE_GEOMETRY, geo.RawPtr()},
                           {SHADER_TYPE_PIXEL, frame.RawPtr()}};
    const PsoDump::SignatureDesc bare;

    const std::string blocks =
        "  resourceSignatures: count=3\n"
        "    signature[0] name=Bindless Sig bindingIndex=1 combinedTextureSamplers=1 combinedSamplerSuffix=_smp "
        "srbGranularity=4 resources=4 immutableSamplers=2\n"
        "      res stage=SHADER_TYPE_PIXEL name=Odd type=UNKNOWN arraySize=1 varType=unknown "
        "flags=COMBINED_SAMPLER|GENERAL_INPUT_ATTACHMENT\n"
        "      res stage=SHADER_TYPE_PIXEL name=g_Textures type=texture SRV arraySize=0 varType=mutable flags=RUNTIME_ARRAY\n"
        "      res stage=SHADER_TYPE_VERTEX name=Atlas type=buffer SRV arraySize=1 varType=dynamic flags=UNKNOWN\n"
        "      res stage=SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL name=Frame type=constant buffer arraySize=1 varType=static "
        "flags=NO_DYNAMIC_BUFFERS\n"
        "      immutableSampler stage=SHADER_TYPE_PIXEL name=aSampler min=point mag=linear mip=anisotropic addrU=wrap "
        "addrV=mirror addrW=border flags=0 unnormalized=1 mipBias=-0.5 maxAniso=8 cmp=less equal border=(1,0,0.25,1) "
        "lod=[0,8]\n"
        "      immutableSampler stage=SHADER_TYPE_PIXEL name=zSampler min=comparison linear mag=comparison linear "
        "mip=point addrU=clamp addrV=clamp addrW=clamp flags=0 unnormalized=0 mipBias=0 maxAniso=1 cmp=greater "
        "border=(0,0,0,0) lod=[0,3.4028235e+38]\n"
        "      staticBinding stage=SHADER_TYPE_PIXEL name=Frame type=constant buffer arraySize=1 bound=Frame CB\n"
        "      staticBinding stage=SHADER_TYPE_VERTEX name=g_Tex type=texture SRV arraySize=3 bound=Atlas,<none>,Ramp\n"
        "    signature[1] <null>\n"
        "    signature[2] name=<unnamed> bindingIndex=0 combinedTextureSamplers=0 combinedSamplerSuffix=_sampler "
        "srbGranularity=1 resources=0 immutableSamplers=0\n"
        "      staticBindings: none\n";
    auto pso = Make<StandInPipeline>();
    pso->vars = {{SHADER_TYPE_VERTEX, frame}};  // never read: the signatures carry the bindings
    // The null entry keeps its place: it counts towards count=3, prints as signature[1] <null>,
    // and the next block is still number 2.
    const std::vector<const PsoDump::SignatureDesc*> signatures = {&sig, nullptr, &bare};
    const std::string body = PsoDump::Body(ci, pso, signatures);
    const size_t at = body.find("  resourceSignatures: ");
    ASSERT_NE(at, std::string::npos) << body;
    // Compared to the very end of the body, so nothing may follow the pipeline's own static
    // binding line.
    EXPECT_EQ(body.substr(at), blocks + "  staticBindings: carried by the explicit signature above, not by the pipeline\n");
    const std::string failed = PsoDump::Body(ci, nullptr, signatures);
    EXPECT_EQ(failed.substr(failed.find("  resourceSignatures: ")),
              blocks + "  staticBindings: <pipeline creation failed -- none applied>\n");
    // The rest of the body is the one without signatures.
    EXPECT_EQ(body.substr(0, at), PsoDump::Body(ci, pso).substr(0, at));
    // Each formatter on its own.
    EXPECT_EQ(PsoDump::FormatSignatures(7, nullptr), "    signature[7] <null>\n");
    EXPECT_EQ(PsoDump::FormatSignatureStaticBindings("  ", sig, SHADER_TYPE_GEOMETRY),
              "  staticBinding stage=SHADER_TYPE_GEOMETRY name=GeoOnly type=constant buffer arraySize=1 bound=<none>\n");
    // An empty stage mask selects no variable, and the result is the "none" line rather than empty
    // text.
    EXPECT_EQ(PsoDump::FormatSignatureStaticBindings("  ", sig, 0), "  staticBindings: none\n");
    // Called directly, this formatter does read the pipeline's own variables. It is Body that
    // leaves them out when signatures are passed.
    EXPECT_EQ(PsoDump::FormatStaticBindings("    ", pso, SHADER_TYPE_VERTEX),
              "    staticBinding stage=SHADER_TYPE_VERTEX name=Frame type=constant buffer arraySize=1 bound=Frame CB\n");
}

// A failed create as a family records it: compared byte for byte with the reviewed record
// kept beside the records of a real run.
TEST_F(PsoDumpTest, FailedCreateMatchesItsReviewedRecord) {
    const std::filesystem::path path = Enable();
    auto vs = Make<StandInShader>("UiTextScreen", SHADER_TYPE_VERTEX);
    auto ps = Make<StandInShader>("UiTextScreen", SHADER_TYPE_PIXEL);
    // Both shader objects have the same name, so the stored sources must be kept per object for VS
    // and PS to print their own stage.
    PsoDump::FormatShader(vs, "UiTextScreen", "CoreShaders/HLSL/UiText.hlsl", "vs", {{"UI_TEXT_SCREEN", "1"}}, false, false);
    PsoDump::FormatShader(ps, "UiTextScreen", "CoreShaders/HLSL/UiText.hlsl", "ps", {{"UI_TEXT_SCREEN", "1"}}, false, false);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "UiTextScreen PSO";
    ci.pVS = vs;
    ci.pPS = ps;
    LayoutElement elements[3];
    // All three elements share slot 0 with automatic layout. Sizes of 16, 8 and 4 bytes put them
    // at offsets 0, 16 and 24 with a stride of 28.
    elements[0] = {0, 0, 4, VT_FLOAT32, false, LAYOUT_ELEMENT_AUTO_OFFSET, LAYOUT_ELEMENT_AUTO_STRIDE,
                   INPUT_ELEMENT_FREQUENCY_PER_INSTANCE, 1};
    elements[1] = {1, 0, 4, VT_UINT16, true, LAYOUT_ELEMENT_AUTO_OFFSET, LAYOUT_ELEMENT_AUTO_STRIDE,
                   INPUT_ELEMENT_FREQUENCY_PER_INSTANCE, 1};
    elements[2] = {2, 0, 1, VT_UINT32, false, LAYOUT_ELEMENT_AUTO_OFFSET, LAYOUT_ELEMENT_AUTO_STRIDE,
                   INPUT_ELEMENT_FREQUENCY_PER_INSTANCE, 1};
    auto& g = ci.GraphicsPipeline;
    // The create info holds bare pointers to elements, vars and samplers, so these local arrays
    // have to outlive its use.
    g.InputLayout = {elements, 3};
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = TEX_FORMAT_RGBA16_FLOAT;
    g.DSVFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
    g.DepthStencilDesc.DepthEnable = false;
    g.DepthStencilDesc.DepthWriteEnable = false;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.RasterizerDesc.ScissorEnable = true;
    RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[0];
    b.BlendEnable = true;
    b.SrcBlend = BLEND_FACTOR_ONE;
    b.DestBlend = BLEND_FACTOR_INV_SRC_ALPHA;
    b.SrcBlendAlpha = BLEND_FACTOR_ONE;
    b.DestBlendAlpha = BLEND_FACTOR_INV_SRC_ALPHA;
    ShaderResourceVariableDesc vars[3] = {
        {SHADER_TYPE_VERTEX, "UiTextScreen", SHADER_RESOURCE_VARIABLE_TYPE_STATIC},
        {SHADER_TYPE(SHADER_TYPE_VERTEX | SHADER_TYPE_PIXEL), "uiTextPaintContexts", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC},
        {SHADER_TYPE_PIXEL, "atlasSampler", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC}};
    ImmutableSamplerDesc samplers[1];
    samplers[0].ShaderStages = SHADER_TYPE_PIXEL;
    samplers[0].SamplerOrTextureName = "atlasSampler_sampler";
    auto& layout = ci.PSODesc.ResourceLayout;
    layout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    layout.NumVariables = 3;
    layout.Variables = vars;
    layout.NumImmutableSamplers = 1;
    layout.ImmutableSamplers = samplers;
    // The null pipeline is what marks the create as failed. The type's number is 48, the value
    // used for the cache slot and the record lookup below.
    PsoDump::RecordCreateInfo(PipelineType::UiTextScreen, ci, nullptr);
    PsoDump::NoteCacheSlot(48, false);
    (void)CaptureLog([] { EXPECT_TRUE(PsoDump::Write(false)); });
    const std::string record = RecordOf(QvTest::ReadWhole(path), 48);
    // RecordOf keeps the newline of the last line and drops the empty line after it, so the kept
    // file must end in exactly one newline. On a mismatch the whole new record is printed.
    EXPECT_EQ(record, QvTest::ReadWhole(std::filesystem::path(QV_GOLDEN_DIR) / "FailedCreate.pso-record")) << record;
}

}  // namespace
