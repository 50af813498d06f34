// The bone palette: first-fit ranges with coalescing against a naive cell model, the
// exhaustion line, the GPU buffer read back after uploads, the binding of "bonePalettes",
// and the entity map built from the engine manifest's AnimationPlayer table in DoDB.
#include "graphics/GpuTestFixture.h"

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Rendering/BonePaletteTable.h"

#include <random>
#include <thread>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Bpt = Oskeldar::Quorvane::Rendering::BonePaletteTable;
using QvGpuTest::ReadBuffer;
using QvTest::LogCount;

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::vector<std::pair<uint32_t, uint32_t>> FreeRanges() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t s = 0, l = 0;
    for (uint32_t i = 0; Bpt::FreeRangeAt(i, s, l); ++i) out.emplace_back(s, l);
    return out;
}

// Cells below the palette length, used or not; first fit is the lowest start of a free run
// long enough, else the end; trailing free cells are trimmed.
struct NaivePalette {
    std::vector<bool> used;
    std::map<uint32_t, uint32_t> ranges;
    int64_t Allocate(uint32_t count) {
        if (count == 0) return -1;
        for (size_t s = 0; s + count <= used.size(); ++s) {
            bool fits = true;
            for (size_t k = 0; k < count && fits; ++k) fits = !used[s + k];
            if (fits) return Take(uint32_t(s), count);
        }
        if (used.size() + count > Bpt::kMaxPaletteMatrices) return -1;
        const uint32_t s = uint32_t(used.size());
        used.resize(used.size() + count, false);
        return Take(s, count);
    }
    int64_t Take(uint32_t s, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) used[s + k] = true;
        ranges[s] = count;
        return s;
    }
    void Free(uint32_t s) {
        auto it = ranges.find(s);
        if (it == ranges.end()) return;
        for (uint32_t k = 0; k < it->second; ++k) used[s + k] = false;
        ranges.erase(it);
        while (!used.empty() && !used.back()) used.pop_back();
    }
};

class BonePaletteTableTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        StartDevice([] { Bpt::ReleaseBuffer(); });
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
        // The engine manifest's own declaration of the table.
        const EngineManifest m = EngineManifest::ReadFile(QV_REPO_MANIFEST);
        for (const TableDecl& t : m.archetypes)
            // A repeated run finds the table the run before made.
            if (t.name == "AnimationPlayer" && !dodb_find_table("AnimationPlayer", 15)) {
                const std::string sql = Ecs::DoDB::BuildCreateTableSql(t);
                std::vector<uint8_t> out(256);
                ASSERT_GE(dodb_exec(sql.data(), sql.size(), out.data(), out.size()), 0) << sql;
            }
        ASSERT_NE(dodb_find_table("AnimationPlayer", 15), nullptr);
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        Bpt::Reset();
    }
    static void Sql(const std::string& text) {
        std::vector<uint8_t> out(256);
        ASSERT_GE(dodb_exec(text.data(), text.size(), out.data(), out.size()), 0) << text;
    }
};

TEST_F(BonePaletteTableTest, FirstFitCoalescingAndShortening) {
    EXPECT_EQ(Bpt::Allocate(64), 0);
    EXPECT_EQ(Bpt::Allocate(64), 64);
    Bpt::Free(0);
    EXPECT_EQ(Bpt::Allocate(32), 0);
    EXPECT_EQ(FreeRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}}));
    EXPECT_EQ(Bpt::RangeCount(0), 32u);
    EXPECT_EQ(Bpt::RangeCount(32), 0u);
    EXPECT_EQ(Bpt::PaletteAt(32), nullptr);
    Bpt::Free(40);  // not a range start
    EXPECT_EQ(Bpt::PaletteLength(), 128u);
    // Freeing the last range shortens the palette (and swallows the free run before it).
    Bpt::Free(64);
    EXPECT_EQ(Bpt::PaletteLength(), 32u);
    EXPECT_TRUE(FreeRanges().empty());
    EXPECT_EQ(Bpt::Allocate(10), 32);
    EXPECT_EQ(Bpt::Allocate(0), -1);
    // A fresh range is identity even where an earlier one wrote.
    float* p = Bpt::PaletteAt(32);
    ASSERT_NE(p, nullptr);
    p[5] = 42;
    Bpt::Free(32);
    EXPECT_EQ(Bpt::Allocate(10), 32);
    EXPECT_EQ(std::memcmp(Bpt::PaletteAt(32) + 0, kIdentity, 64), 0);
    Bpt::Free(0);
    Bpt::Free(32);
    EXPECT_EQ(Bpt::PaletteLength(), 0u);
    EXPECT_TRUE(FreeRanges().empty());
}

TEST_F(BonePaletteTableTest, ExhaustionIsLoggedOnceUntilReset) {
    const std::string line =
        "[ERROR] BonePaletteTable: palette capacity exhausted (16384 of 16384 slots used, request 1) -- new animated "
        "entities render BIND POSE. Raise BonePaletteTable::kMaxPaletteMatrices.";
    EXPECT_EQ(Bpt::Allocate(16384), 0);
    EXPECT_EQ(Bpt::Allocate(1), -1);
    EXPECT_EQ(Bpt::Allocate(1), -1);
    EXPECT_EQ(LogCount(line), 1);
    const uint32_t gen = Bpt::Generation();
    Bpt::Reset();
    EXPECT_EQ(Bpt::Generation(), gen + 1);
    EXPECT_EQ(Bpt::PaletteLength(), 0u);
    EXPECT_EQ(Bpt::Allocate(16384), 0);
    EXPECT_EQ(Bpt::Allocate(1), -1);
    EXPECT_EQ(LogCount(line), 2);
}

TEST_F(BonePaletteTableTest, RandomSequencesMatchANaiveModel) {
    std::mt19937 rng(17);
    NaivePalette model;
    std::vector<uint32_t> live;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            const uint32_t count = 1 + rng() % (rng() % 8 == 0 ? 2000 : 70);
            const int64_t want = model.Allocate(count);
            const int32_t got = Bpt::Allocate(count);
            ASSERT_EQ(got, want) << step;
            if (got >= 0) live.push_back(uint32_t(got));
        } else {
            const size_t k = rng() % live.size();
            model.Free(live[k]);
            Bpt::Free(live[k]);
            live.erase(live.begin() + long(k));
        }
        ASSERT_EQ(Bpt::PaletteLength(), model.used.size()) << step;
        // The free list: maximal runs of free cells, sorted, none adjacent.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (uint32_t i = 0; i < model.used.size();) {
            if (model.used[i]) { ++i; continue; }
            uint32_t j = i;
            while (j < model.used.size() && !model.used[j]) ++j;
            runs.emplace_back(i, j - i);
            i = j;
        }
        ASSERT_EQ(FreeRanges(), runs) << step;
    }
    for (uint32_t s : live) Bpt::Free(s);
    EXPECT_EQ(Bpt::PaletteLength(), 0u);
    EXPECT_TRUE(FreeRanges().empty());
}

TEST_F(BonePaletteTableTest, UploadedMatricesReadBack) {
    Bpt::EnsureUploaded();
    IBufferView* view = Bpt::PaletteView();
    ASSERT_NE(view, nullptr);
    IBuffer* buffer = view->GetBuffer();
    EXPECT_STREQ(buffer->GetName(), "BonePaletteTable");
    EXPECT_EQ(buffer->GetDesc().Size, 1048576u);
    EXPECT_EQ(buffer->GetDesc().ElementByteStride, 64u);
    const int32_t a = Bpt::Allocate(3), b = Bpt::Allocate(2);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-4, 4);
    for (int32_t s : {a, b})
        for (uint32_t i = 0; i < Bpt::RangeCount(uint32_t(s)) * 16; ++i) Bpt::PaletteAt(uint32_t(s))[i] = d(rng);
    Bpt::Upload();
    std::vector<uint8_t> want(5 * 64);
    std::memcpy(want.data(), Bpt::PaletteAt(uint32_t(a)), 3 * 64);
    std::memcpy(want.data() + 3 * 64, Bpt::PaletteAt(uint32_t(b)), 2 * 64);
    EXPECT_EQ(ReadBuffer(buffer, 0, 5 * 64), want);
    // Past the used length the buffer keeps the identity fill.
    std::vector<uint8_t> identity(64);
    std::memcpy(identity.data(), kIdentity, 64);
    EXPECT_EQ(ReadBuffer(buffer, 5 * 64, 64), identity);
    EXPECT_EQ(ReadBuffer(buffer, 16383 * 64, 64), identity);
}

TEST_F(BonePaletteTableTest, EntityMapAndTheFallbackRange) {
    Sql("DELETE FROM AnimationPlayer");
    const int32_t base = Bpt::Allocate(40);
    ASSERT_EQ(base, 0);
    // Two rows whose ids share their low 32 bits: the first row's base wins.
    Sql("INSERT INTO AnimationPlayer VALUES (4294967301, 1, 1, 0.0, 1.0, 0, 7, 0)");
    Sql("INSERT INTO AnimationPlayer VALUES (5, 1, 1, 0.0, 1.0, 0, 99, 0)");
    Sql("INSERT INTO AnimationPlayer VALUES (12, 1, 1, 0.0, 1.0, 0, 40, 0)");
    Bpt::RefreshEntityMap();
    EXPECT_EQ(Bpt::PaletteBaseOf(5), 7u);
    EXPECT_EQ(Bpt::PaletteBaseOf(12), 40u);
    // Missing: 0 now, the 256-matrix identity range after the next refresh.
    EXPECT_EQ(Bpt::PaletteBaseOf(77), 0u);
    Bpt::RefreshEntityMap();
    const uint32_t fallback = Bpt::PaletteBaseOf(77);
    EXPECT_EQ(fallback, 40u);  // appended after the one live range
    EXPECT_EQ(Bpt::RangeCount(fallback), 256u);
    EXPECT_EQ(std::memcmp(Bpt::PaletteAt(fallback) + 255 * 16, kIdentity, 64), 0);
    EXPECT_EQ(Bpt::PaletteBaseOf(12), 40u);  // the map still answers first
    // The fallback was uploaded: the GPU holds identities there.
    std::vector<uint8_t> ids(256 * 64);
    for (int i = 0; i < 256; ++i) std::memcpy(ids.data() + i * 64, kIdentity, 64);
    EXPECT_EQ(ReadBuffer(Bpt::PaletteView()->GetBuffer(), uint64_t(fallback) * 64, 256 * 64), ids);
    // A reset makes the fallback stale: 0 again until the next refresh re-allocates it.
    Bpt::Reset();
    EXPECT_EQ(Bpt::PaletteBaseOf(77), 0u);
    Bpt::RefreshEntityMap();
    EXPECT_EQ(Bpt::PaletteBaseOf(77), 0u);  // the first range of the new generation
    EXPECT_EQ(Bpt::RangeCount(0), 256u);
    Sql("DELETE FROM AnimationPlayer");
    Bpt::RefreshEntityMap();
    EXPECT_EQ(Bpt::PaletteBaseOf(12), 0u);
}

TEST_F(BonePaletteTableTest, BindSetsTheVertexVariable) {
    Bpt::BindToSrb(nullptr);  // nothing to do, no crash
    const std::string vs =
        "StructuredBuffer<float4x4> bonePalettes;\n"
        "float4 main(uint id : SV_VertexID) : SV_Position { return mul(bonePalettes[id], float4(0, 0, 0, 1)); }\n";
    const std::string ps = "float4 main() : SV_Target { return float4(1, 1, 1, 1); }\n";
    auto compile = [](const char* name, SHADER_TYPE type, const std::string& src) {
        ShaderCreateInfo ci;
        ci.Desc.Name = name;
        ci.Desc.ShaderType = type;
        ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
        ci.EntryPoint = "main";
        ci.Source = src.c_str();
        RefCntAutoPtr<IShader> s;
        RenderDevice()->CreateShader(ci, &s);
        return s;
    };
    auto v = compile("palette vs", SHADER_TYPE_VERTEX, vs), p = compile("palette ps", SHADER_TYPE_PIXEL, ps);
    ASSERT_TRUE(v && p);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "palette";
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.pVS = v;
    ci.pPS = p;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    ASSERT_TRUE(srb);
    IShaderResourceVariable* var = srb->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->Get(), nullptr);
    Bpt::BindToSrb(srb);
    EXPECT_EQ(var->Get(), Bpt::PaletteView());
    EXPECT_NE(var->Get(), nullptr);

    // The shadow recording jobs bind their own bindings on workers at the same time.
    std::vector<RefCntAutoPtr<IShaderResourceBinding>> own(4);
    for (auto& b : own) {
        pso->CreateShaderResourceBinding(&b, true);
        ASSERT_TRUE(b);
    }
    std::vector<std::thread> jobs;
    for (auto& b : own) jobs.emplace_back([&b] { Bpt::BindToSrb(b); });
    for (auto& j : jobs) j.join();
    for (auto& b : own) EXPECT_EQ(b->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes")->Get(), Bpt::PaletteView());
}

}  // namespace
