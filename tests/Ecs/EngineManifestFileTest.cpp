// The engine's own manifest, as it ships: it reads without a diagnostic, validates, and
// declares the tables other subsystems reach by name with the columns they bind.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"

using namespace Oskeldar::Quorvane;

namespace {

const EngineManifest& Shipped() {
    static const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    return manifest;
}

uint32_t Lanes(const ColumnDecl& c) {
    static const uint32_t compound[] = {2, 3, 4, 4, 3, 4, 6, 3, 4, 9, 16};
    const uint8_t code = static_cast<uint8_t>(c.type);
    if (EngineManifest::IsCompoundType(code)) return c.aos ? 1 : compound[code - 15];
    return 1;
}

const ColumnDecl* Column(const TableDecl& t, const std::string& name) {
    for (const ColumnDecl& c : t.columns)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

TEST(EngineManifestFile, ReadsAndValidatesClean) {
    const EngineManifest& m = Shipped();
    ASSERT_EQ(m.version, 1u) << "not found at " << QV_REPO_MANIFEST;
    EXPECT_TRUE(m.diagnostics.empty()) << m.diagnostics.front();
    EXPECT_TRUE(EngineManifest::Validate(m).empty()) << EngineManifest::Validate(m).front();
    for (const TableDecl& t : m.archetypes) {
        uint32_t lanes = 0;
        for (const ColumnDecl& c : t.columns) lanes += Lanes(c);
        EXPECT_LE(lanes, 64u) << t.name;  // DoDB holds at most 64 columns per table
        EXPECT_EQ(t.columns.front().name, "entity_id") << t.name;  // inserted rows start with the entity
    }
}

TEST(EngineManifestFile, DeclaresTheTablesOthersReachByName) {
    std::set<std::string> names;
    for (const TableDecl& t : Shipped().archetypes) names.insert(t.name);
    for (const char* table :
         {"UiCanvas", "UiElement", "UiBox", "UiFlex", "UiText", "UiTextSpan", "UiInline", "UiImage", "UiVector",
          "UiPaint", "UiModel", "UiTextInput", "UiViewport", "Camera2D", "Camera3D", "Renderable", "RenderableDynamic",
          "PointMover", "AnimationPlayer", "CsgBrush", "Sprite2D", "Sprite2DDynamic", "Sprite2DAnimated",
          "Sprite2DRigPart", "Rig2D", "PointMover2D", "ParticleSystem", "AudioEmitter", "AudioReverbZone",
          "VoxelTerrainChunk", "VoxelTerrainColumn"})
        EXPECT_EQ(names.count(table), 1u) << table;
}

TEST(EngineManifestFile, ColumnsThatReadersBind) {
    const EngineManifest& m = Shipped();
    struct Need {
        const char* table;
        const char* column;
        ManifestColumnType type;
        bool dirty;
    };
    const Need needs[] = {
        {"UiImage", "ui_img_fit", ManifestColumnType::UInt8, true},
        {"UiImage", "ui_img_rev", ManifestColumnType::UInt32, true},
        {"UiElement", "ui_rx", ManifestColumnType::UInt16, false},
        {"UiElement", "ui_flags", ManifestColumnType::UInt16, false},
        {"UiElement", "tags", ManifestColumnType::UInt64, false},
        {"UiCanvas", "ui_focused_eid", ManifestColumnType::UInt64, false},
        {"UiBox", "ui_natw", ManifestColumnType::UInt32, false},
        {"Camera3D", "view_matrix", ManifestColumnType::Mat4, false},
        {"Camera2D", "pos", ManifestColumnType::Vec2, false},
        {"RenderableDynamic", "pos", ManifestColumnType::Vec3, true},
        {"CsgBrush", "bsr", ManifestColumnType::Float16, false},
        {"AudioEmitter", "bus_id", ManifestColumnType::UInt8, false},
        {"VoxelTerrainChunk", "density_blob", ManifestColumnType::Blob, false},
    };
    for (const Need& n : needs) {
        SCOPED_TRACE(std::string(n.table) + "." + n.column);
        const TableDecl* t = EngineManifest::FindArchetype(m, n.table);
        ASSERT_NE(t, nullptr);
        const ColumnDecl* c = Column(*t, n.column);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, n.type);
        EXPECT_EQ(c->dirty, n.dirty);
    }
    // Only the columns that dirty-marking writers own are DIRTY; plain writers write the
    // rest, and the plain write view refuses a DIRTY column.
    const std::set<std::string> dirtyElement = {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "pos_0",  "pos_1",
                                                "ui_sdx",  "ui_sdy",  "ui_units", "ui_szm", "ui_minw", "ui_maxw",
                                                "ui_minh", "ui_maxh", "ui_pvx",  "ui_pvy",  "ui_scroll", "ui_scx",
                                                "ui_scy"};
    for (const TableDecl& t : m.archetypes) {
        if (t.name.rfind("Ui", 0) != 0) continue;
        for (const ColumnDecl& c : t.columns) {
            bool expected = false;
            if (t.name == "UiElement") expected = dirtyElement.count(c.name) == 1;
            if (t.name == "UiTextSpan" || t.name == "UiInline") expected = c.name != "entity_id";
            if (t.name == "UiImage") expected = c.name == "ui_img_fit" || c.name == "ui_img_rev";
            if (t.name == "UiVector") expected = c.name == "ui_vec_aspect" || c.name == "ui_vec_rev";
            if (t.name == "UiPaint") expected = c.name == "ui_paint_rev" || c.name == "ui_paint_has";
            if (t.name == "UiModel")
                expected = c.name == "ui_mdl_stage" || c.name == "ui_mdl_flags" || c.name == "ui_mdl_rev";
            EXPECT_EQ(c.dirty, expected) << t.name << "." << c.name;
        }
    }
}

TEST(EngineManifestFile, UiBootCreatesTheUiTablesAndCamera2DOnly) {
    const std::vector<std::string> deferred = DeferredTables::DeferredNames(Shipped());
    std::set<std::string> deferredSet(deferred.begin(), deferred.end());
    for (const TableDecl& t : Shipped().archetypes) {
        const bool ui = t.name.rfind("Ui", 0) == 0 || t.name == "Camera2D";
        EXPECT_EQ(deferredSet.count(t.name) == 0, ui) << t.name;
    }
}
