// The GPU world-matrix compose on lavapipe: the records read back from the dynamic transform
// buffer against the CPU compose and GLM (half and f32 rotations), identity and scattered
// slots, slots at and past the capacity, growth, the exception path and kernels that fail.
#include "GpuWmsTestSupport.h"

#include "Assets/Catalogue.h"
#include "graphics/RenderStateCache.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <filesystem>
#include <fstream>

using namespace QvWmsTest;

namespace {

// flag is the value put into the asset root and half the answer then expected from HalfRotations.
struct RotationForm {
    uint8_t flag;
    bool half;
};

// Tests here change the rotation flag and the engine root directory, which are process-wide.
// TearDown puts both back, also after a failed ASSERT, so that the next test does not load its
// shaders from an edited copy.
class GpuWmsCompose : public WmsFixture {
protected:
    void TearDown() override {
        AssetRoot::Instance().halfRotations = 1;
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        WmsFixture::TearDown();
    }
};

TEST_F(GpuWmsCompose, RecordsEqualTheCpuComposeAndGlmInBothRotationForms) {
    for (const RotationForm form : {RotationForm{1, true}, RotationForm{0, false}}) {
        SCOPED_TRACE(form.half ? "half rotations" : "f32 rotations");
        // The rotation form is kept once it has been read, so each form starts from Fresh and sets
        // its flag before the first TryCompose.
        Fresh();
        AssetRoot::Instance().halfRotations = form.flag;  // read at the first HalfRotations
        MakeRows(10000, 11);
        Git::EnsureDynamic(10000);
        const GpuWmsComposeInput in = Input();
        ASSERT_TRUE(Wms::TryCompose(in));
        EXPECT_EQ(Wms::HalfRotations(), form.half);
        // Column 3 is a rotation column, with 2 bytes a row for half floats and 4 for f32. Its
        // size follows the capacity and not the 10000 rows in use.
        EXPECT_EQ(Wms::Detail::Column(3).size, uint64_t(Wms::Detail::Column(3).capacity) * (form.half ? 2 : 4));
        // Rows that come from EnsureDynamic alone leave the table append-only, so row r writes
        // slot r and the compose can do without a slot lookup.
        EXPECT_TRUE(Wms::Detail::Statistics().identity);
        EXPECT_FALSE(Wms::Detail::Column(Wms::kSlotsColumn).buffer);  // identity: no slots column
        EXPECT_EQ(WrongRecords(in, form.half, [](uint32_t r) { return r; }), 0u);

        // GLM composes from the unrounded rotation: equal within the half-float rounding.
        const std::vector<float> got = GpuRecords(0, in.rows);
        size_t bad = 0;
        for (uint32_t r = 0; r < in.rows; ++r) {
            // The glm constructor takes w first, while the input keeps x, y, z, w in
            // rotation[0..3].
            const glm::quat q(in.rotation[3][r], in.rotation[0][r], in.rotation[1][r], in.rotation[2][r]);
            // The scale goes through HalfValue because the input stores it as half floats; the
            // rotation is taken at full precision, which is why the half form gets the wider
            // tolerance below.
            const glm::mat4 m = glm::translate(glm::mat4(1), glm::vec3(in.position[0][r], in.position[1][r],
                                                                        in.position[2][r])) *
                                glm::mat4_cast(q) *
                                glm::scale(glm::mat4(1), glm::vec3(HalfValue(in.scale[0][r]), HalfValue(in.scale[1][r]),
                                                                   HalfValue(in.scale[2][r])));
            // The tolerance grows with the largest element of the matrix and starts from 1. A
            // translation of 500 allows 4e-3 * 500 = 2 in the half form and 0.005 in the f32 form.
            float scale = 1;
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 3; ++k) scale = std::max(scale, std::fabs(m[c][k]));
            const float tol = (form.half ? 4e-3f : 1e-5f) * scale;
            // The record is read by rows and glm by columns, hence the swapped indices. The
            // negated <= also counts a NaN as wrong, which a plain > would let through.
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 4; ++col)
                    if (!(std::fabs(got[size_t(r) * 12 + 4 * row + col] - m[col][row]) <= tol)) ++bad;
        }
        EXPECT_EQ(bad, 0u);
    }
}

TEST_F(GpuWmsCompose, ScatteredSlotsAfterAFreeAndReuseInBothRotationForms) {
    for (const RotationForm form : {RotationForm{1, true}, RotationForm{0, false}}) {
        SCOPED_TRACE(form.half ? "half rotations" : "f32 rotations");
        Fresh();
        AssetRoot::Instance().halfRotations = form.flag;
        MakeRows(300, 5);
        const Rendering::GpuInstance instance;
        for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(Git::AllocateSlot(0, &instance), i | kDynamicSlotBit);
        // Freeing slot 17 and taking it again leaves the rows where they were but clears
        // append-only. That alone makes the compose leave the identity path and upload a slots
        // column.
        Git::FreeSlot(17 | kDynamicSlotBit);
        ASSERT_EQ(Git::AllocateSlot(0, &instance), 17 | kDynamicSlotBit);
        ASSERT_FALSE(Git::DynamicAppendOnly());
        // Row r owns slot 299 - r; the flag bit above the mask must not matter.
        SetSlots([](uint32_t r) { return (299 - r) | kDynamicSlotBit; });
        const GpuWmsComposeInput in = Input();
        ASSERT_TRUE(Wms::TryCompose(in));
        EXPECT_FALSE(Wms::Detail::Statistics().identity);
        EXPECT_TRUE(Wms::Detail::Column(Wms::kSlotsColumn).buffer);
        EXPECT_EQ(WrongRecords(in, form.half, [](uint32_t r) { return 299 - r; }), 0u);
    }
}

// A row whose slot is at or past the slot capacity writes nothing: every other slot keeps
// its bytes, with the validation layer watching the writes.
TEST_F(GpuWmsCompose, SlotsAtOrPastTheCapacityAreSkipped) {
    struct Case {
        const char* name;
        uint32_t slotCapacity;  // 0: the table's capacity
        uint32_t badSlot;       // 0: the capacity itself
    };
    // The third case is the subtle one: slot 200 lies inside the 4096-row buffer, so a write there
    // breaks no buffer bound and only the sentinel would show it. In the first two cases the slot
    // is past the end of the buffer itself.
    const Case cases[] = {{"slot equal to the table's capacity", 0, 0},
                          {"slot far past it", 0, 0x7FFFFFF0u},
                          {"slots past a smaller capacity", 128, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        MakeRows(100, 9);
        Git::EnsureDynamic(100);
        // Without this the compose would take the identity path and the slots set below would have
        // no effect.
        Git::ClearAppendOnly();
        const uint32_t capacity = Git::Capacity(0);
        // The whole buffer gets a known pattern first, so a stray write anywhere in it can be
        // seen, not just one near the rows in use.
        const std::vector<uint8_t> sentinel(size_t(capacity) * 48, 0xAB);
        GpuCompute::UpdateBufferRange(XformBuffer(), 0, sentinel.data(), sentinel.size());
        const uint32_t badSlot = c.badSlot ? c.badSlot : capacity;
        // Rows 1, 4, 7 and so on up to 97, 33 of the 100, get the bad slot. The others keep their
        // own, so the test also sees that skipping a row does not stop its neighbours.
        SetSlots([&](uint32_t r) { return (r % 3 == 1 ? badSlot : r) | kDynamicSlotBit; });
        GpuWmsComposeInput in = Input();
        if (c.slotCapacity) in.slotCapacity = c.slotCapacity;
        ASSERT_TRUE(Wms::TryCompose(in));
        const std::vector<uint8_t> got = QvGpuTest::ReadBuffer(XformBuffer(), 0, sentinel.size());
        ASSERT_EQ(got.size(), sentinel.size());
        size_t touched = 0;
        for (uint32_t slot = 0; slot < capacity; ++slot) {
            const bool owned = slot < 100 && slot % 3 != 1;
            const bool same = std::memcmp(got.data() + size_t(slot) * 48, sentinel.data(), 48) == 0;
            // Both kinds of error count. If owned and same are both true, a slot that had to be
            // written kept its pattern; if both are false, a slot that nobody owns was changed.
            if (owned == same) ++touched;
        }
        EXPECT_EQ(touched, 0u);
    }
}

TEST_F(GpuWmsCompose, NoRowsOrAMissingSourceCreatesNothing) {
    MakeRows(64, 2);
    Git::EnsureDynamic(64);
    GpuWmsComposeInput none = Input();
    // With no rows the compose succeeds without looking at its sources, so the null rotation
    // pointer does not matter. The same null with 64 rows makes it return false.
    none.rows = 0;
    none.rotation[3] = nullptr;
    EXPECT_TRUE(Wms::TryCompose(none));
    GpuWmsComposeInput noW = Input();
    noW.rotation[3] = nullptr;
    EXPECT_FALSE(Wms::TryCompose(noW));
    EXPECT_EQ(Wms::Detail::Statistics().buffersCreated, 0u);
    for (uint32_t i = 0; i < Wms::kColumnCount; ++i) EXPECT_FALSE(Wms::Detail::Column(i).buffer) << i;
    // A missing source refuses this one call and is not treated like an exception, which would
    // switch the compose off.
    EXPECT_FALSE(Wms::Detail::ComposeDisabled());
}

TEST_F(GpuWmsCompose, GrowingRecreatesUploadsWholeAndRebinds) {
    MakeRows(5000, 3);
    Git::EnsureDynamic(5000);
    GpuWmsComposeInput in = Input();
    in.rows = 4000;
    ASSERT_TRUE(Wms::TryCompose(in));
    EXPECT_EQ(Wms::Detail::Column(0).capacity, 4096u);
    EXPECT_EQ(Wms::Detail::Statistics().buffersCreated, 10u);  // identity: no slots column
    EXPECT_EQ(Wms::Detail::Statistics().rebinds, 1u);
    // Clearing the statistics before each of the next two composes lets the numbers below stand
    // for one TryCompose at a time.
    Wms::Detail::ResetStats();
    // Unchanged rows, same buffers: nothing of the dirty groups moves and the binding stays.
    ASSERT_TRUE(Wms::TryCompose(in));
    EXPECT_EQ(Wms::Detail::Statistics().groups[1].mode, WmsUploadMode::None);
    EXPECT_EQ(Wms::Detail::Statistics().groups[2].mode, WmsUploadMode::None);
    EXPECT_EQ(Wms::Detail::Statistics().rebinds, 0u);
    Wms::Detail::ResetStats();
    in = Input();
    ASSERT_TRUE(Wms::TryCompose(in));
    // 5000 rows do not fit into 4096, so the columns go to 8192. Ten new buffers also mean that
    // the shader bindings have to be made again, hence the one rebind.
    EXPECT_EQ(Wms::Detail::Column(0).capacity, 8192u);
    EXPECT_EQ(Wms::Detail::Statistics().buffersCreated, 10u);
    EXPECT_EQ(Wms::Detail::Statistics().rebinds, 1u);
    // The new buffers do not hold the 4000 rows sent earlier, so a partial upload would leave
    // gaps; each group has to go up whole, even though the rows did not change.
    for (const auto& g : Wms::Detail::Statistics().groups) EXPECT_EQ(g.mode, WmsUploadMode::Full);
    EXPECT_EQ(WrongRecords(in, true, [](uint32_t r) { return r; }), 0u);
}

TEST_F(GpuWmsCompose, LargeSetsAreFreedBeforeTheyGrow) {
    struct Case {
        uint32_t first, second;
        bool line;
    };
    // Growing from 20000 to 40000 rows stays quiet, while growing from 40000 to 70000 has to
    // release the old set first and say so.
    for (const Case c : {Case{20000, 40000, false}, Case{40000, 70000, true}}) {
        SCOPED_TRACE(c.second);
        Fresh();
        MakeRows(c.second, 4);
        Git::EnsureDynamic(c.second);
        GpuWmsComposeInput in = Input();
        in.rows = c.first;
        ASSERT_TRUE(Wms::TryCompose(in));
        // The sum is taken before the growth, since the log line gives the size of the released
        // set and not of the new one. The line shows whole megabytes, rounded down.
        uint64_t held = 0;
        for (uint32_t i = 0; i < Wms::kColumnCount; ++i) held += Wms::Detail::Column(i).size;
        in.rows = c.second;
        ASSERT_TRUE(Wms::TryCompose(in));
        const std::string line = "[INFO] [#371] TRS column grow to " + std::to_string(c.second) +
                                 " rows: released the previous set first (" + std::to_string(held / 1048576) +
                                 " MB) so old + new are never resident at the same time";
        int grows = 0;
        // rfind with position 0 tests for a prefix. Counting such lines apart from the exact text
        // tells a grow line with wrong figures (one here, none by LogCount) from no line at all.
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind("[INFO] [#371] TRS column grow to ", 0) == 0) ++grows;
        EXPECT_EQ(grows, c.line ? 1 : 0);
        EXPECT_EQ(QvTest::LogCount(line), c.line ? 1 : 0);
        // 0 says that no column memory was held any more when the line was written, and -1 that
        // there was no such line.
        EXPECT_EQ(Wms::Detail::Statistics().residentAtGrowLine, c.line ? 0 : -1);
        EXPECT_EQ(WrongRecords(in, true, [](uint32_t r) { return r; }), 0u);
    }
}

TEST_F(GpuWmsCompose, AnExceptionFreesEverythingAndDisablesForTheProcess) {
    const char* const stdLine =
        "[ERROR] [#371] GPU world-matrix prepass FAILED at 500 rows: column fault -- falling back to the CPU compose "
        "for this session (POST /render/gpuwms re-arms it). Rendering continues; this is a performance fault, not a "
        "crash.";
    struct Case {
        bool standard;
        const char* line;
        bool ring;  // a filled staging slot in flight when it throws
    };
    const Case cases[] = {
        {true, stdLine, false},
        {false, "[ERROR] [#371] GPU world-matrix prepass FAILED at 500 rows (non-std exception) -- falling back to the "
                "CPU compose for this session.",
         false},
        {true, stdLine, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.standard ? "std" : "other") + (c.ring ? ", ring" : ""));
        Fresh();
        // The first and the third case expect the same text exactly once, so the log has to be
        // empty at the start of each round.
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        Wms::Detail::SetPipelinedUploadForTesting(c.ring);
        // Scattered rows would go by the scatter kernel, not the ring.
        Wms::Detail::SetScatterAllowedForTesting(!c.ring);
        MakeRows(500, 8);
        Git::EnsureDynamic(500);
        const GpuWmsComposeInput in = Input();
        ASSERT_TRUE(Wms::TryCompose(in));
        if (c.ring) {
            // 167 of the 500 rows change (0, 3, up to 498), so the second compose has something to
            // send through the ring and leaves slot 0 in flight when the exception comes.
            for (uint32_t r = 0; r < 500; r += 3) WriteRow(r, 10);
            ASSERT_TRUE(Wms::TryCompose(in));
            ASSERT_EQ(Wms::Detail::Ring().inFlightSlot, 0);
        }
        // The text given here turns up in the log line for a standard exception; the line for any
        // other kind has no message to show.
        Wms::Detail::ThrowOnNextComposeForTesting("column fault", c.standard);
        EXPECT_FALSE(Wms::TryCompose(in));
        EXPECT_EQ(QvTest::LogCount(c.line), 1);
        for (uint32_t i = 0; i < Wms::kColumnCount; ++i) EXPECT_FALSE(Wms::Detail::Column(i).buffer) << i;
        // The next compose runs without a planned exception and still returns false. No new
        // buffers and no second log line show that it stops early instead of failing again.
        Wms::Detail::ResetStats();
        EXPECT_FALSE(Wms::TryCompose(in));
        EXPECT_EQ(Wms::Detail::Statistics().buffersCreated, 0u);
        EXPECT_EQ(QvTest::LogCount(c.line), 1);
        // The staging slots are gone too, even in the round where one of them was still in flight.
        EXPECT_EQ(Wms::Detail::Ring().capacity, 0u);
        int errors = 0;
        for (const std::string& m : QvTest::LogMessages()) errors += m.rfind("[ERROR]", 0) == 0;
        EXPECT_EQ(errors, 1);  // the one line: nothing about the ring's copies
        Wms::Detail::SetPipelinedUploadForTesting(false);
    }
}

// A copy of the shader folder whose compose file is changed by `edit`.
std::string ShaderCopy(const std::string& edit_from, const std::string& edit_to) {
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "shaders";
    // A copy left by an earlier call has to go first, because copy_file without options fails when
    // the target exists.
    fs::remove_all(root);
    fs::create_directories(root / "CoreShaders/HLSL");
    const fs::path src = fs::path(QV_GRAPHICS_SHADER_ROOT) / "CoreShaders/HLSL";
    // Both kernel files are copied because the new root takes the place of the whole shader
    // folder; only the compose file is edited.
    for (const char* f : {"WorldMatrixCompose.hlsl", "ScatterColumns.hlsl"}) fs::copy_file(src / f, root / "CoreShaders/HLSL" / f);
    std::string text = QvTest::ReadWhole(root / "CoreShaders/HLSL/WorldMatrixCompose.hlsl");
    // If the shader no longer holds the text to replace, this fails the test, which would
    // otherwise run on an unchanged kernel. EXPECT is used because ASSERT cannot return from a
    // function that gives back a string.
    const size_t at = text.find(edit_from);
    EXPECT_NE(at, std::string::npos) << edit_from;
    if (at != std::string::npos) text.replace(at, edit_from.size(), edit_to);
    QvTest::WriteWhole(root / "CoreShaders/HLSL/WorldMatrixCompose.hlsl", text);
    return root.string();
}

TEST_F(GpuWmsCompose, AKernelThatDoesNotCompileIsTriedOnce) {
    // The edit leaves a + without a right-hand side, which is a syntax error, so the compiler
    // refuses the kernel.
    SetEngineRootDirectory(ShaderCopy("uint row = id.x;", "uint row = id.x +;"));
    MakeRows(100, 1);
    Git::EnsureDynamic(100);
    const GpuWmsComposeInput in = Input();
    const char* line = "[ERROR] [#173] GPU world-matrix compose kernel failed to compile -- staying on the CPU path.";
    EXPECT_FALSE(Wms::TryCompose(in));
    // The second call fails as well but must not log again: the failed kernel is remembered and
    // not reported anew on each compose.
    EXPECT_FALSE(Wms::TryCompose(in));
    EXPECT_EQ(QvTest::LogCount(line), 1);
    EXPECT_FALSE(Wms::Detail::ComposeDisabled());  // a failed kernel is not an exception
    EXPECT_EQ(Wms::Detail::Statistics().buffersCreated, 0u);
}

TEST_F(GpuWmsCompose, AMissingParamsBlockIsReportedOnce) {
    // Renaming the block still compiles, because HLSL code uses the members of a cbuffer without
    // naming it. Only the lookup of 'ComposeParams' by name fails, which is a different path from
    // the compile error above.
    SetEngineRootDirectory(ShaderCopy("cbuffer ComposeParams", "cbuffer ComposeConstants"));
    MakeRows(100, 1);
    Git::EnsureDynamic(100);
    const GpuWmsComposeInput in = Input();
    EXPECT_FALSE(Wms::TryCompose(in));
    EXPECT_FALSE(Wms::TryCompose(in));
    const std::string prefix =
        "[ERROR] [#173] compose kernel has no resource 'ComposeParams' -- falling back to the CPU compose. Exposed:";
    std::vector<std::string> lines;
    // What follows the prefix is the list of names the kernel exposes; it is kept for the checks
    // below. ASSERT on the size guards the access to lines[0].
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind(prefix, 0) == 0) lines.push_back(m.substr(prefix.size()));
    ASSERT_EQ(lines.size(), 1u);
    // The spaces around the name make it match as a whole word, and the one added to the line lets
    // the last name in the list match too.
    EXPECT_NE((lines[0] + " ").find(" ComposeConstants "), std::string::npos) << lines[0];
    EXPECT_NE((lines[0] + " ").find(" XformOut "), std::string::npos) << lines[0];
}

// The two kernel files compile outside the engine for every macro combination, so a shader
// error shows as such and not as a missing kernel.
TEST(GpuWmsShaders, CompileWithGlslangForEveryMacroCombination) {
    const std::string dir = std::string(QV_GRAPHICS_SHADER_ROOT) + "/CoreShaders/HLSL/";
    const std::string out = (std::filesystem::temp_directory_path() / "qv-wms-shader.spv").string();
    const std::pair<const char*, const char*> runs[] = {
        {"WorldMatrixCompose.hlsl", "-DIDENTITY_SLOTS=0"},
        {"WorldMatrixCompose.hlsl", "-DIDENTITY_SLOTS=1"},
        {"WorldMatrixCompose.hlsl", "-DIDENTITY_SLOTS=0 -DROT_F16=1"},
        {"WorldMatrixCompose.hlsl", "-DIDENTITY_SLOTS=1 -DROT_F16=1"},
        {"ScatterColumns.hlsl", "-DCOLUMN_COUNT=3"},
        {"ScatterColumns.hlsl", "-DCOLUMN_COUNT=4"}};
    for (const auto& [file, macros] : runs) {
        // Only the exit status counts, as the output is thrown away. The test needs
        // glslangValidator on the PATH; without it the shell returns non-zero and each run fails.
        const std::string cmd = std::string("glslangValidator -V -D -S comp -e CSMain ") + macros + " '" + dir + file +
                                "' -o '" + out + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << file << " " << macros;
    }
    // The runs write to the same file, so one removal is enough, and it does not throw when no run
    // got as far as writing it.
    std::filesystem::remove(out);
}

}  // namespace

namespace {

// Moving a kernel member by member: a member both hold stays with both; the others move.
TEST_F(GpuWmsCompose, KernelMoveKeepsSharedMembersOnBothSides) {
    const std::string path = std::string(QV_GRAPHICS_SHADER_ROOT) + "/CoreShaders/HLSL/ScatterColumns.hlsl";
    ComputeKernel src = GpuCompute::CreateComputeShader("MoveSrc", path.c_str(), "CSMain", {}, {nullptr, nullptr},
                                                        SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    ASSERT_TRUE(src.IsValid());
    EXPECT_EQ(src.IsValid(), src.IsUsable());
    ComputeKernel dst;
    // Both kernels now refer to the same shader object, which is the shared case; pipeline and
    // bindings are still empty in dst and have to move.
    dst.shader = src.shader;
    // The addresses are noted before the move, since src gives up both pointers in it.
    IPipelineState* pso = src.pipeline.RawPtr();
    IShaderResourceBinding* srb = src.bindings.RawPtr();
    ComputeKernel::MoveFrom(dst, src);
    EXPECT_EQ(dst.pipeline.RawPtr(), pso);
    EXPECT_EQ(dst.bindings.RawPtr(), srb);
    EXPECT_FALSE(src.pipeline);
    EXPECT_FALSE(src.bindings);
    EXPECT_TRUE(src.shader);  // the same object in both: left alone
    EXPECT_EQ(src.shader.RawPtr(), dst.shader.RawPtr());
    // Validity goes with the moved parts: src still has its shader but is no longer valid without
    // pipeline and bindings.
    EXPECT_TRUE(dst.IsValid());
    EXPECT_FALSE(src.IsValid());
    dst.Reset();
    EXPECT_FALSE(dst.shader || dst.pipeline || dst.bindings);
}

}  // namespace

namespace {

// The render teardown's release leaves the store holding nothing of the device, and a store
// used again afterwards builds what it needs anew.
TEST_F(GpuWmsCompose, TheTeardownReleaseHoldsNothingAndTheStoreStartsAgain) {
    Wms::Detail::SetPipelinedUploadForTesting(true);
    Wms::Detail::SetScatterAllowedForTesting(false);  // the changed rows go by the ring
    MakeRows(2000, 12);
    Git::EnsureDynamic(2000);
    ASSERT_TRUE(Wms::TryCompose(Input()));
    // 286 of the 2000 rows change, so the next compose has data for the ring and the release below
    // meets a slot in flight.
    for (uint32_t r = 0; r < 2000; r += 7) WriteRow(r, 13);
    ASSERT_TRUE(Wms::TryCompose(Input()));  // a filled slot in flight
    ASSERT_EQ(Wms::Detail::Ring().inFlightSlot, 0);
    // Unlike the exception path, this release does not switch the compose off: the TryCompose
    // further down has to succeed with new buffers.
    Wms::ReleaseGpuObjects();
    for (uint32_t i = 0; i < Wms::kColumnCount; ++i) EXPECT_FALSE(Wms::Detail::Column(i).buffer) << i;
    EXPECT_EQ(Wms::Detail::Ring().capacity, 0u);
    EXPECT_FALSE(Wms::Detail::Ring().fence);
    Wms::Detail::SetPipelinedUploadForTesting(false);
    const GpuWmsComposeInput in = Input();
    ASSERT_TRUE(Wms::TryCompose(in));
    EXPECT_EQ(WrongRecords(in), 0u);
    // Giving up a filled slot during the release is normal here and must not show up as an error
    // in the log.
    int errors = 0;
    for (const std::string& m : QvTest::LogMessages()) errors += m.rfind("[ERROR]", 0) == 0;
    EXPECT_EQ(errors, 0);
}

}  // namespace
