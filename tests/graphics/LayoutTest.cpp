// Vertex layouts, their fingerprints and shader roles, the instance layouts, the family
// macro lists, the pipeline names and the day/night sky clock: no device needed.
#include "graphics/FamilyMacros.h"
#include "graphics/PipelineType.h"
#include "graphics/SkySettings.h"
#include "graphics/VertexLayout.h"

#include <gtest/gtest.h>

#include <cstring>

#include <set>
#include <string>

using namespace Oskeldar::Quorvane::Graphics;

namespace {
using S = VertexSemantic;
using F = VertexFormat;

// FNV-1a written out independently over the four bytes of each attribute.
uint64_t ModelFingerprint(const VertexLayout& l) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (const auto& a : l.attributes)
        for (uint8_t b : {a.semantic, a.format, a.components, a.slot}) {
            h ^= b;
            h *= 1099511628211ull;
        }
    return h;
}
}  // namespace

TEST(VertexLayouts, BuilderOffsetsStridesAndStreamCount) {
    VertexLayout l;
    VertexLayoutBuilder::Add(l, S::Position, F::Float32, 3, 0);
    VertexLayout& same = VertexLayoutBuilder::Add(l, S::Normal, F::Float32, 3, 1);
    EXPECT_EQ(&same, &l);
    VertexLayoutBuilder::Add(l, S::TexCoord0, F::Float32, 2, 1);
    ASSERT_EQ(l.attributes.size(), 3u);
    EXPECT_EQ(l.attributes[1].offset, 0u);
    EXPECT_EQ(l.attributes[2].offset, 12u);
    EXPECT_EQ(VertexLayout::StreamStride(l, 0), 12u);
    EXPECT_EQ(VertexLayout::StreamStride(l, 1), 20u);
    EXPECT_EQ(VertexLayout::StreamCount(l), 2u);
    EXPECT_EQ(VertexLayout::StreamCount(VertexLayout{}), 0u);

    // Format code 12 has no size: it shifts nothing after it.
    VertexLayout odd;
    VertexLayoutBuilder::Add(odd, 0, 12, 4, 0);
    VertexLayoutBuilder::Add(odd, 1, uint8_t(F::UNorm16), 2, 0);
    VertexLayoutBuilder::Add(odd, 2, uint8_t(F::SInt8), 3, 0);
    EXPECT_EQ(odd.attributes[1].offset, 0u);
    EXPECT_EQ(odd.attributes[2].offset, 4u);
    EXPECT_EQ(VertexLayout::StreamStride(odd, 0), 7u);

    const VertexLayout& d = DefaultVertexLayout();
    ASSERT_EQ(d.attributes.size(), 1u);
    EXPECT_EQ(VertexLayout::StreamStride(d, 0), 12u);
    uint16_t fields[4];
    std::memcpy(fields, &d.attributes[0], 8);
    EXPECT_EQ(fields[0], 0u);
    EXPECT_EQ(fields[1], 3u);  // three components at slot 0
    EXPECT_EQ(fields[2] | fields[3], 0u);
}

TEST(VertexLayouts, CanonicalLayoutsHaveTheirOffsets) {
    struct Case {
        const VertexLayout& l;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> slots;
    };
    const Case cases[] = {
        {SkyVertexLayout(), {0}, {0}},
        {PackedTriplanarVertexLayout(), {0, 0}, {0, 1}},
        {StandardMeshVertexLayout(), {0, 0, 12}, {0, 1, 1}},
        {VertexColorVertexLayout(), {0, 12, 24, 32}, {0, 0, 0, 0}},
        {BlockVertexLayout(), {0, 4}, {0, 0}},
        {BlockDirectionalVertexLayout(), {0, 0, 2}, {0, 1, 1}},
        {VegetationVertexLayout(), {0}, {0}},
        {MakeSkinnedMeshInputLayout(), {0, 12, 24, 32, 36}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> offsets, slots;
        for (const auto& a : c.l.attributes) {
            offsets.push_back(a.offset);
            slots.push_back(a.slot);
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(slots, c.slots);
    }
}

TEST(VertexLayouts, FingerprintIgnoresOffsetsAndMatchesAModel) {
    EXPECT_EQ(LayoutFingerprint(VertexLayout{}), 0x14650fb0739d0383ull);
    EXPECT_EQ(kEmptyLayoutFingerprint, 0x14650fb0739d0383ull);
    std::set<uint64_t> prints;
    for (const VertexLayout* l : {&SkyVertexLayout(), &PackedTriplanarVertexLayout(), &StandardMeshVertexLayout(),
                                  &VertexColorVertexLayout(), &BlockVertexLayout(), &BlockDirectionalVertexLayout(),
                                  &VegetationVertexLayout(), &MakeSkinnedMeshInputLayout(), &DefaultVertexLayout()}) {
        EXPECT_EQ(LayoutFingerprint(*l), ModelFingerprint(*l));
        prints.insert(LayoutFingerprint(*l));
        VertexLayout moved = *l;
        for (auto& a : moved.attributes) a.offset += 100;
        EXPECT_EQ(LayoutFingerprint(moved), LayoutFingerprint(*l));
        EXPECT_TRUE(LayoutHashEquals(moved, *l));
    }
    EXPECT_EQ(prints.size(), 9u);  // nine distinct canonical layouts
}

TEST(VertexLayouts, ConversionToLayoutElements) {
    VertexLayout l;
    const F formats[] = {F::Float32, F::Float16, F::UNorm8, F::SNorm8, F::UNorm16, F::SNorm16,
                         F::UInt8,   F::SInt8,   F::UInt16, F::SInt16, F::UInt32, F::SInt32};
    for (F f : formats) VertexLayoutBuilder::Add(l, S::TexCoord0, f, 2, 1);
    VertexLayoutBuilder::Add(l, 0, 40, 1, 0);
    struct Want {
        VALUE_TYPE t;
        bool n;
    };
    const Want want[] = {{VT_FLOAT32, false}, {VT_FLOAT16, false}, {VT_UINT8, true},  {VT_INT8, true},
                         {VT_UINT16, true},   {VT_INT16, true},    {VT_UINT8, false}, {VT_INT8, false},
                         {VT_UINT16, false},  {VT_INT16, false},   {VT_UINT32, false}, {VT_INT32, false},
                         {VT_UNDEFINED, false}};
    auto e = VertexLayout::ToLayoutElements(l);
    ASSERT_EQ(e.size(), 13u);
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].InputIndex, i);
        EXPECT_EQ(e[i].ValueType, want[i].t) << i;
        EXPECT_EQ(e[i].IsNormalized, want[i].n) << i;
        EXPECT_EQ(e[i].RelativeOffset, l.attributes[i].offset);
        EXPECT_EQ(e[i].BufferSlot, l.attributes[i].slot);
        EXPECT_EQ(e[i].Frequency, INPUT_ELEMENT_FREQUENCY_PER_VERTEX);
        EXPECT_EQ(e[i].Stride, LAYOUT_ELEMENT_AUTO_STRIDE);
    }
    auto some = VertexLayout::ToLayoutElementsExcept(VertexColorVertexLayout(), {2, 7});
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0].InputIndex, 0u);
    EXPECT_EQ(some[1].InputIndex, 1u);
    EXPECT_EQ(some[2].InputIndex, 3u);
    EXPECT_EQ(some[2].RelativeOffset, 32u);
}

TEST(VertexLayouts, DefaultLayoutForTypeTable) {
    const VertexLayout* std3 = &StandardMeshVertexLayout();
    for (int t = 0; t < kPipelineTypeCount; ++t) {
        const VertexLayout* want = nullptr;
        if (t == 0) want = &DefaultVertexLayout();
        else if (t == 3) want = &SkyVertexLayout();
        else if (std::set<int>{6, 7, 11, 12, 13, 15, 16, 17, 30, 31, 32}.count(t) || (t >= 62 && t <= 74)) want = std3;
        else if (t == 8 || t == 9) want = &BlockVertexLayout();
        else if (t == 10) want = &BlockDirectionalVertexLayout();
        else if (t == 18 || t == 39) want = &MakeSkinnedMeshInputLayout();
        else if (t == 19 || t == 20) want = &VertexColorVertexLayout();
        else if (t == 24) want = &VegetationVertexLayout();
        EXPECT_EQ(DefaultLayoutForType(PipelineType(t)), want) << PipelineTypeName(PipelineType(t));
    }
}

TEST(VertexLayouts, ShaderRolesByType) {
    VertexLayout noPosition;
    VertexLayoutBuilder::Add(noPosition, S::Normal, F::Float32, 3, 0);
    VertexLayout posOnly;
    VertexLayoutBuilder::Add(posOnly, S::Position, F::Float16, 4, 0);
    VertexLayout posUv = posOnly;
    VertexLayoutBuilder::Add(posUv, S::TexCoord0, F::UNorm16, 2, 0);
    struct Case {
        int type;
        const VertexLayout* l;
        bool ok;
    };
    const VertexLayout* packed = &PackedTriplanarVertexLayout();
    const VertexLayout empty;
    const Case cases[] = {
        {74, packed, false}, {70, packed, true}, {71, packed, true}, {72, packed, true}, {73, packed, true},
        {74, &BlockVertexLayout(), true}, {74, &VertexColorVertexLayout(), true}, {74, &posOnly, false},
        {16, &posOnly, true}, {16, &noPosition, false}, {62, &posOnly, true}, {7, &noPosition, false},
        {15, &BlockVertexLayout(), false}, {15, &BlockDirectionalVertexLayout(), false}, {15, &posOnly, true},
        {68, &posOnly, false}, {68, &posUv, true}, {69, &posUv, true},
        {6, packed, true}, {22, packed, true}, {6, &StandardMeshVertexLayout(), false},
        // canonical semantics must all occur
        {30, &StandardMeshVertexLayout(), true}, {30, &VertexColorVertexLayout(), true}, {30, &posUv, false},
        {0, &posOnly, true}, {0, &noPosition, false}, {3, &empty, false},
        // no canonical layout: anything goes
        {4, &empty, true}, {77, &noPosition, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayoutProvidesShaderRoles(PipelineType(c.type), *c.l), c.ok) << "type " << c.type;
}

TEST(VertexLayouts, InstanceLayoutsResolveTo24And40ByteRecords) {
    struct Case {
        void (*append)(std::vector<LayoutElement>&);
        size_t count;
        uint32_t stride;
        std::vector<bool> normalized;
    };
    const Case cases[] = {
        {AppendSpriteInstanceLayout, 5, 24, {false, true, true, true, false}},
        {AppendUiQuadInstanceLayout, 8, 40, {true, true, true, false, false, false, false, false}},
        {AppendGlyphInstanceLayout, 8, 40, {true, true, true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        std::vector<LayoutElement> e(1);  // appended after what is there
        c.append(e);
        ASSERT_EQ(e.size(), c.count + 1);
        e.erase(e.begin());
        EXPECT_EQ(PackedElementsStride(e), c.stride);
        for (size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].InputIndex, i);
            EXPECT_EQ(e[i].Frequency, INPUT_ELEMENT_FREQUENCY_PER_INSTANCE);
            EXPECT_EQ(e[i].RelativeOffset, LAYOUT_ELEMENT_AUTO_OFFSET);
            EXPECT_EQ(e[i].IsNormalized, bool(c.normalized[i])) << i;
        }
    }
}

TEST(FamilyMacros, FixedLists) {
    auto text = [](const ShaderMacroList& m) {
        std::string s;
        for (const auto& e : m.items) s += e.name + "=" + e.definition + ";";
        return s;
    };
    EXPECT_EQ(text(PackedVsMacros()), "USE_PACKED_VS=1;");
    EXPECT_EQ(text(UiScreenMacros(false, true)), "UI_SCREEN=1;");
    EXPECT_EQ(text(UiScreenMacros(true, false)), "UI_SCREEN=1;USE_BINDLESS=1;TEXTURES_NONUNIFORM_INDEXING=0;");
    EXPECT_EQ(text(UiWorldMacros(true, true)), "UI_WORLD=1;USE_BINDLESS=1;TEXTURES_NONUNIFORM_INDEXING=1;");
}

TEST(PipelineTypes, NamesInOrder) {
    EXPECT_STREQ(PipelineTypeName(PipelineType::SolidColor), "SolidColor");
    EXPECT_STREQ(PipelineTypeName(PipelineType(22)), "TriplanarLitBlend");
    EXPECT_STREQ(PipelineTypeName(PipelineType(59)), "UiTextMaskAddDisplayLayer");
    EXPECT_STREQ(PipelineTypeName(PipelineType(84)), "MsaaResolveDepth");
    EXPECT_STREQ(PipelineTypeName(PipelineType(87)), "Vec2DImageArray");
    EXPECT_STREQ(PipelineTypeName(PipelineType(88)), "?");
    EXPECT_STREQ(PipelineTypeName(PipelineType(-1)), "?");
    std::set<std::string> names;
    for (int t = 0; t < kPipelineTypeCount; ++t) names.insert(PipelineTypeName(PipelineType(t)));
    EXPECT_EQ(names.size(), size_t(kPipelineTypeCount));
}

TEST(SkyDayNight, DefaultsAndPerFrameAdvance) {
    ResetSkyDayNightSettings();
    SkyDayNightSettingsRecord& s = SkyDayNightSettings();
    EXPECT_FLOAT_EQ(s.timeOfDay, 0.3f);
    EXPECT_EQ(s.dayOfYear, 172);
    EXPECT_FLOAT_EQ(SkySunDefaults().colour[1], 0.82f);
    EXPECT_EQ(SkySunDefaults().enabled, 1);

    SkyDayNightSettingsRecord r;
    r.timeOfDay = 0.95f;
    r.dayOfYear = 365;
    r.moonPhase = 0.99f;
    AdvanceSkyDayNight(r, 12.0f);
    EXPECT_NEAR(r.timeOfDay, 0.05f, 1e-5);
    EXPECT_EQ(r.dayOfYear, 1);
    EXPECT_NEAR(r.moonPhase, 0.99f + 0.1f / 29.53f, 1e-5);
    EXPECT_NEAR(r.scrollX, 12.0f * 0.015f, 1e-6);
    EXPECT_NEAR(r.scrollY, 12.0f * 0.015f * 0.35f, 1e-6);

    // Paused: the clocks stand, the scroll moves on.
    r.paused = 1;
    AdvanceSkyDayNight(r, 60.0f);
    EXPECT_NEAR(r.timeOfDay, 0.05f, 1e-5);
    EXPECT_EQ(r.dayOfYear, 1);
    EXPECT_NEAR(r.scrollX, 72.0f * 0.015f, 1e-5);

    // Several days in one frame.
    SkyDayNightSettingsRecord m;
    m.dayOfYear = 364;
    AdvanceSkyDayNight(m, 120.0f * 3.0f);
    EXPECT_EQ(m.dayOfYear, 2);
    EXPECT_NEAR(m.timeOfDay, 0.3f, 1e-4);
}
