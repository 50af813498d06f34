// The rig animation and the flipbook over the engine manifest's 2D tables in DoDB started
// in process: the millisecond clock, frame stepping and wrapping, the cross-fade, the slot
// rows written from a posed rig, and the rows each system leaves alone.
#include "Systems/Sprite2D/Sprite2DAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Scene/SceneRows/Rows2D.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::CellOf;
using Systems::Rig2DAnimationSystem;
using Systems::Sprite2DFlipbookSystem;

namespace {

const float kWhite[4] = {1, 1, 1, 1};
const float kOrigin[2] = {0, 0};
const float kUnit[2] = {1, 1};

class Sprite2DAnimation : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        Rig2DRegistry::Clear();
        Ui::SpriteTextureTable::Reset();
    }
    void TearDown() override {
        Rig2DRegistry::Clear();
        Ui::SpriteTextureTable::Reset();
        ResetFrameClockGlobals();
        SceneRows::TearDown();
    }
    // One tick of the system with the frame clock stepped by `seconds` first.
    void Tick(Systems::ISystem& system, float seconds) {
        clock_.TickFixed(seconds);
        system.Tick();
    }
    // A registered sprite id whose sheet has `frames` frames.
    uint32_t Sheet(uint32_t frames) {
        textures_.push_back(std::make_unique<Graphics::Texture>());
        const uint32_t id = Ui::SpriteTextureTable::Register(textures_.back().get());
        Ui::SpriteSheet sheet;
        sheet.columns = 2;
        sheet.rows = 2;
        sheet.frameCount = frames;
        Ui::SpriteTextureTable::SetSheetInfo(id, sheet);
        return id;
    }
    static void Animated(uint64_t entity, uint32_t sprite, uint16_t frameMs, uint16_t frame = 0, uint16_t accum = 0) {
        ASSERT_GE(Spawn2D::SpawnSprite2DAnimated(entity, kOrigin, kOrigin, 0, kUnit, 0, sprite, kWhite, frameMs, 1), 0);
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(entity, "Sprite2DAnimated", &row));
        Cell<uint16_t>("frame")[row] = frame;
        Cell<uint16_t>("accum_ms")[row] = accum;
    }
    template <typename T>
    static T* Cell(const char* column, const char* table = "Sprite2DAnimated") {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        EXPECT_GE(dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch), 0) << column;
        return static_cast<T*>(data);
    }
    FrameClock clock_;
    std::vector<std::unique_ptr<Graphics::Texture>> textures_;
};

TEST_F(Sprite2DAnimation, TheMillisecondClockAdvancesSixteenSeventeenSeventeenAndLosesNoTime) {
    float carry = 0;
    std::vector<uint32_t> steps;
    uint64_t sum = 0;
    for (int i = 0; i < 600; ++i) {
        const uint32_t ms = Systems::WholeMilliseconds(1.0f / 60.0f, carry);
        if (i < 6) steps.push_back(ms);
        sum += ms;
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{16, 17, 17, 16, 17, 17}));
    // Ten seconds: what was not yet counted is the carry, under one millisecond.
    EXPECT_NEAR(double(sum) + carry, 10000.0, 0.05);
    EXPECT_GE(carry, 0.0f);
    EXPECT_LT(carry, 1.0f);

    // The flipbook's own clock, seen through `accum_ms` of a row whose frames never end.
    Sprite2DFlipbookSystem flipbook;
    Animated(7, Sheet(4), 60000);
    std::vector<uint16_t> accum;
    for (int i = 0; i < 4; ++i) {
        Tick(flipbook, 1.0f / 60.0f);
        accum.push_back(CellOf<uint16_t>("Sprite2DAnimated", "accum_ms", 7));
    }
    EXPECT_EQ(accum, (std::vector<uint16_t>{16, 33, 50, 66}));
}

TEST_F(Sprite2DAnimation, TheFlipbookStepsWrapsAndLeavesRowsWithoutIntervalOrFrames) {
    const uint32_t four = Sheet(4), none = Sheet(0x10000);  // 65536 frames are 0 as 16 bits
    struct Case {
        const char* what;
        uint32_t sprite;
        uint16_t frameMs, frame, accum;
        uint16_t wantFrame, wantAccum;
    };
    // 250 ms in three ticks (the frame clock clamps a tick to 0.1 s): the steps of the
    // ticks add up to those of one 250 ms step.
    const Case cases[] = {
        {"three frames, 40 kept", four, 100, 0, 90, 3, 40},
        {"3 wraps to 0", four, 250, 3, 0, 0, 0},
        {"several frames past the end", four, 50, 2, 0, 3, 0},  // 2 + 5 = 7 mod 4
        {"a sheet of 0 frames as 16 bits", none, 100, 2, 90, 2, 40},
        {"frame_ms 0 never advances", four, 0, 1, 7, 1, 7},
        {"an unregistered sprite has one frame", 999, 100, 0, 0, 0, 50},
    };
    uint64_t entity = 100;
    for (const Case& c : cases) Animated(entity++, c.sprite, c.frameMs, c.frame, c.accum);
    Sprite2DFlipbookSystem flipbook;
    for (float dt : {0.1f, 0.1f, 0.05f}) Tick(flipbook, dt);
    entity = 100;
    for (const Case& c : cases) {
        EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "frame", entity), c.wantFrame) << c.what;
        EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "accum_ms", entity), c.wantAccum) << c.what;
        ++entity;
    }
    // A tick under one millisecond changes nothing, and its time is not lost.
    Tick(flipbook, 0.0004f);
    EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "accum_ms", 100), 40);
    Tick(flipbook, 0.0007f);
    EXPECT_EQ(CellOf<uint16_t>("Sprite2DAnimated", "accum_ms", 100), 41);
}

// One root bone carrying two slots; clip 0 holds the bone at x 0, clip 1 at x 10 with its
// scale doubled.
Rig2D TwoClipRig() {
    Rig2D rig;
    rig.bones.push_back(Rig2DBone{});
    Rig2DSlot big;
    big.scaleX = 25600;  // 100, doubled by clip 1 to 200
    big.scaleY = -128;   // -0.5
    Rig2DSlot offset;
    offset.x = 1;
    offset.angle = 1000;
    rig.slots = {big, offset};
    for (int i = 0; i < 2; ++i) {
        Rig2DClip clip;
        clip.name = i == 0 ? "rest" : "away";
        clip.durationMs = 1000;
        Rig2DTrack track;
        track.positionKeys = {{0, i == 0 ? 0.0f : 10.0f, 0.0f}};
        track.scaleKeys = {{0, int16_t(i == 0 ? 256 : 512), 256}};
        clip.tracks.push_back(track);
        rig.clips.push_back(clip);
    }
    return rig;
}

void RigRow(uint64_t entity, uint32_t rigId, float x, float y, uint16_t clip, uint16_t clipPrev, uint16_t blendTotal) {
    const float zero = 0;
    const uint16_t z16 = 0;
    const uint64_t tags = 1;
    const void* cells[] = {&entity, &x, &y, &zero, &zero, &rigId, &clip, &z16, &clipPrev, &z16, &z16, &blendTotal, &tags};
    ASSERT_GE(Ecs::DoDB::InsertRow("Rig2D", cells), 0);
}

void SlotRow(uint64_t entity, uint16_t slot, float x) {
    const float at[2] = {x, -3};
    ASSERT_GE(Spawn2D::SpawnSprite2DRigPart(entity, at, 0, kUnit, 0, 1, kWhite, slot, 1), 0);
}

// The slot rows of an entity in the rig-part table, by slot index.
struct SlotCells {
    float x, y;
    uint16_t rot;
    int16_t sx, sy;
};
std::vector<SlotCells> SlotsOf(uint64_t entity) {
    std::vector<SlotCells> out;
    void* data[6] = {};
    const char* names[6] = {"entity_id", "pos_0", "pos_1", "rot", "scale_x", "scale_y"};
    dodb_rows_epoch epoch{};
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(dodb_column_get("Sprite2DRigPart", 15, names[i], std::strlen(names[i]), &data[i], &epoch), 0);
    const uint64_t rows = scenerowstest::Rows("Sprite2DRigPart");
    for (uint64_t r = 0; r < rows; ++r)
        if (static_cast<uint64_t*>(data[0])[r] == entity)
            out.push_back({static_cast<float*>(data[1])[r], static_cast<float*>(data[2])[r],
                           static_cast<uint16_t*>(data[3])[r], static_cast<int16_t*>(data[4])[r],
                           static_cast<int16_t*>(data[5])[r]});
    return out;
}

TEST_F(Sprite2DAnimation, ACrossFadeIsTheEvenBlendHalfwayAndEndsOnThePlayingClip) {
    const uint32_t rig = Rig2DRegistry::Register(TwoClipRig());
    ASSERT_NE(rig, 0u);
    RigRow(1, rig, 100, 50, /*clip*/ 1, /*clip_prev*/ 0, /*blend_total*/ 300);
    SlotRow(1, 0, -7);
    SlotRow(1, 1, -7);
    Rig2DAnimationSystem system;
    Tick(system, 0.1f);
    Tick(system, 0.05f);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_ms", 1), 150);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_total", 1), 300);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "time_ms", 1), 150);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "time_prev_ms", 1), 150);
    std::vector<SlotCells> s = SlotsOf(1);
    ASSERT_EQ(s.size(), 2u);
    // Halfway between x 0 and x 10, and between scale 1 and 2, placed at the rig's position.
    EXPECT_FLOAT_EQ(s[0].x, 105.0f);
    EXPECT_FLOAT_EQ(s[0].y, 50.0f);
    EXPECT_EQ(s[0].sx, 32767);  // 150 is past what 8.8 holds
    EXPECT_EQ(s[0].sy, -128);
    EXPECT_FLOAT_EQ(s[1].x, 105.0f + 1.5f);  // the slot's offset scaled by the bone
    EXPECT_EQ(s[1].rot, 1000);

    Tick(system, 0.1f);
    Tick(system, 0.05f);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_ms", 1), 0);
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_total", 1), 0);
    s = SlotsOf(1);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FLOAT_EQ(s[0].x, 110.0f);
    EXPECT_EQ(s[0].sx, 32767);  // 200 clamped to 127.99609375
    EXPECT_EQ(s[0].sy, -128);   // -0.5
    EXPECT_FLOAT_EQ(s[1].x, 112.0f);
}

TEST_F(Sprite2DAnimation, RowsWithoutARigAndSlotsOutOfRangeKeepWhatTheyHold) {
    const uint32_t rig = Rig2DRegistry::Register(TwoClipRig());
    ASSERT_NE(rig, 0u);
    RigRow(1, 0, 0, 0, 1, 0, 300);        // rig_id 0
    RigRow(2, rig + 5, 0, 0, 1, 0, 300);  // names no rig
    RigRow(3, rig, 0, 0, 1, 0, 0);
    SlotRow(1, 0, -7);
    SlotRow(3, 2, -7);  // the rig has two slots
    SlotRow(4, 0, -7);  // an entity without a rig row
    SlotRow(3, 1, -7);
    Rig2DAnimationSystem system;
    Tick(system, 0.1f);
    for (uint64_t e : {1, 2}) {
        EXPECT_EQ(CellOf<uint16_t>("Rig2D", "time_ms", e), 0) << e;
        EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_ms", e), 0) << e;
        EXPECT_EQ(CellOf<uint16_t>("Rig2D", "blend_total", e), 300) << e;
    }
    EXPECT_EQ(CellOf<uint16_t>("Rig2D", "time_ms", 3), 100);
    for (uint64_t e : {1, 4}) {
        const std::vector<SlotCells> s = SlotsOf(e);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_FLOAT_EQ(s[0].x, -7.0f) << e;
        EXPECT_EQ(s[0].sx, 256) << e;
    }
    const std::vector<SlotCells> s3 = SlotsOf(3);
    ASSERT_EQ(s3.size(), 2u);
    EXPECT_FLOAT_EQ(s3[0].x, -7.0f);  // slot 2: out of range
    EXPECT_FLOAT_EQ(s3[1].x, 12.0f);  // slot 1 of clip 1: bone at 10, offset 1 doubled
}

TEST_F(Sprite2DAnimation, SlotScalesAreClampedAndRounded) {
    struct Case {
        float scale;
        int16_t cell;
    };
    const Case cases[] = {{200.0f, 32767},  {-200.0f, -32767}, {-0.5f, -128}, {1.0f, 256},
                          {0.0019f, 0},     {0.002f, 1},       {127.99609375f, 32767}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(Systems::SlotScaleCell(c.scale), c.cell) << c.scale;
}

TEST_F(Sprite2DAnimation, BothClassesReachTheEngineRegistration) {
    for (const char* name : {"Rig2DAnimationSystem", "Sprite2DFlipbookSystem"}) {
        EXPECT_TRUE(Systems::SystemClassInBuild(name)) << name;
        std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass(name));
        ASSERT_NE(s, nullptr) << name;
        EXPECT_STREQ(s->GetName(), name);
    }
}

}  // namespace
