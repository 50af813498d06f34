// Entity lines read into the staging records: the broadcast rule, ranges, tints, material
// and colour lines that give fewer tokens than they read, audio emitters, tag bits, z
// orders, cameras with their frame buffers, the refusal texts, and numbers that are not.
#include "Scene/Load/EntityLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Assets/Sidecar.h"
#include "Ecs/TestSupport.h"
#include "Scene/LineServices.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

::testing::Environment* const kScratch = ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

// The node of entity "E" whose lines (and tag items) are the text, indented below it.
EntityLines::Staged ReadEntity(const std::string& lines, uint64_t id = 5) {
    // The entity name is fixed to "E", which is why every expected log text below says 'E'. Each
    // line is indented by two blanks so that it parses as a child of that node; without the indent
    // it would sit beside "E" and Read would not see it.
    std::string text = "E:\n";
    for (const std::string& l : QvTest::SplitLines(lines)) text += "  " + l + "\n";
    const SidecarTree tree = Sidecar::Parse(text);
    EntityLines::Staged st;
    // Only the staging record is filled and returned, so a test can check what a line produced
    // straight from the returned fields. The at() lookup throws if the text gave no "E" node.
    EntityLines::Read(tree.children.at("E"), "E", id, st);
    return st;
}

// The count covers messages logged by earlier tests too, so callers take it before the read and
// compare with that number plus one.
int EntityLinesCount(const std::string& line) { return QvTest::LogCount(line); }

// Tests here replace service callbacks with lambdas that capture their own locals by reference.
// The services are one shared object, so it is copied before each test and put back afterwards;
// otherwise a later test could call a lambda whose locals are gone.
class EntityLinesTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = InstalledEntityServices(); }
    void TearDown() override { InstalledEntityServices() = saved_; }
    EntityServices saved_;
};

struct Vec3Case {
    const char* line;
    float want[3];
};

TEST_F(EntityLinesTest, ThreeComponentLinesBroadcastFewerThanThreeTokens) {
    // With fewer than three tokens the first one fills all three components and the second is
    // dropped, so "1, 2" gives 1, 1, 1 and not 1, 2, 0. The last case shows that a fourth token is
    // ignored and that no blank is needed after the colon.
    const Vec3Case cases[] = {
        {"Position: 5", {5, 5, 5}},
        {"Position: 1, 2", {1, 1, 1}},
        {"Position: 1, 2, 3", {1, 2, 3}},
        {"Position:-1.5,2,3,9", {-1.5f, 2, 3}},
    };
    for (const Vec3Case& c : cases) {
        const EntityLines::Staged st = ReadEntity(c.line);
        EXPECT_TRUE(st.desc.hasPosition) << c.line;
        EXPECT_EQ(st.desc.position.x, c.want[0]) << c.line;
        EXPECT_EQ(st.desc.position.y, c.want[1]) << c.line;
        EXPECT_EQ(st.desc.position.z, c.want[2]) << c.line;
    }
    // Two-component lines need only two tokens to be read in full: "7" broadcasts to 7, 7, while
    // "1, 2" keeps its 2 as the second component.
    const EntityLines::Staged two = ReadEntity("Position2D: 7\nVelocity2D: 1, 2");
    EXPECT_EQ(two.desc2D.position[0], 7.0f);
    EXPECT_EQ(two.desc2D.position[1], 7.0f);
    EXPECT_EQ(two.desc2D.velocity[1], 2.0f);
}

TEST_F(EntityLinesTest, RangesTintsAndZOrders) {
    // A single LOD value is the upper end of the range, with the lower end at 0; two values are
    // lower, then upper.
    EntityLines::Staged st = ReadEntity("LOD: 50");
    EXPECT_EQ(st.desc.lodMin, 0.0f);
    EXPECT_EQ(st.desc.lodMax, 50.0f);
    st = ReadEntity("LOD: 10, 50");
    EXPECT_EQ(st.desc.lodMin, 10.0f);
    EXPECT_EQ(st.desc.lodMax, 50.0f);

    // The tint follows the same broadcast rule for its first three channels, and alpha stays 1
    // unless a fourth token gives it. "0.5, 0.6" therefore yields 0.5, 0.5, 0.5, 1, and the 0.6
    // reaches no channel.
    struct TintCase {
        const char* line;
        float want[4];
    } tints[] = {{"Tint: 0.5", {0.5f, 0.5f, 0.5f, 1}},
                 {"Tint: 0.5, 0.6", {0.5f, 0.5f, 0.5f, 1}},
                 {"Tint: 0.1, 0.2, 0.3", {0.1f, 0.2f, 0.3f, 1}},
                 {"Tint: 0.1, 0.2, 0.3, 0.4", {0.1f, 0.2f, 0.3f, 0.4f}}};
    for (const TintCase& c : tints) {
        st = ReadEntity(c.line);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(st.desc2D.tint[i], c.want[i]) << c.line << " " << i;
    }
    // Values outside the 16-bit range are clamped instead of wrapping. The lower limit is -32767,
    // not -32768, so the range is symmetric around 0.
    const struct {
        const char* line;
        int16_t want;
    } zs[] = {{"ZOrder: 40000", 32767}, {"ZOrder: -40000", -32767}, {"ZOrder: 12", 12}};
    for (const auto& c : zs) EXPECT_EQ(ReadEntity(c.line).desc2D.zOrder, c.want) << c.line;
}

TEST_F(EntityLinesTest, MissingTokensKeepTheirDefaults) {
    // The callback returns null, so the staged texture is null whether or not a lookup took place.
    // The counter is what tells the two apart.
    int textureAsks = 0;
    InstalledEntityServices().textureByUuid = [&](uint64_t) -> Graphics::Texture* {
        ++textureAsks;
        return nullptr;
    };
    // Four tokens: shader and texture, the colour stays.
    EntityLines::Staged st = ReadEntity("Material: 11, 22, 0.5, 0.5");
    EXPECT_TRUE(st.desc.hasMaterial);
    // The two 0.5 values are too few for a colour, so none of the four factors is touched.
    for (float f : st.desc.colourFactors) EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(textureAsks, 1);
    st = ReadEntity("Material: 11, 22, 0.5, 0.25, 0.125, 0.75");
    // The colour starts at the third token, so factors 2 and 3 come from the fifth and sixth:
    // 0.125 and 0.75.
    EXPECT_EQ(st.desc.colourFactors[2], 0.125f);
    EXPECT_EQ(st.desc.colourFactors[3], 0.75f);
    // One token: no texture is looked up past the end.
    textureAsks = 0;
    st = ReadEntity("Material: 11");
    EXPECT_EQ(st.desc.texture, nullptr);
    EXPECT_EQ(textureAsks, 0);
    // "Color" needs three tokens.
    st = ReadEntity("Color: 1");
    EXPECT_FALSE(st.desc.hasColour);
    // Unlike Position or Tint, a short Color line does not broadcast: the 1 is discarded and each
    // channel keeps its default of 0.1.
    for (float f : st.desc.colour) EXPECT_EQ(f, 0.1f);
    st = ReadEntity("Color: 1, 0.5");
    EXPECT_FALSE(st.desc.hasColour);
    st = ReadEntity("Color: 1, 0.5, 0.25");
    EXPECT_TRUE(st.desc.hasColour);
    EXPECT_EQ(st.desc.colour[2], 0.25f);
}

TEST_F(EntityLinesTest, NumbersThatAreNotNumbersKeepTheDefaultWithOneWarning) {
    // The log already holds messages from earlier tests, so its length is noted and only later
    // entries are counted.
    const int before = static_cast<int>(QvTest::LogMessages().size());
    EntityLines::Staged st;
    // Three kinds of bad number: plain text, a value too large to represent, and text where an
    // integer is expected. None may let an exception out of the read, and a bad token costs only
    // its own component, so Scale still gets its 2.
    ASSERT_NO_THROW(st = ReadEntity("Position: abc\nScale: 1e99999, 2, 3\nZOrder: twelve"));
    EXPECT_EQ(st.desc.position.x, 0.0f);
    EXPECT_EQ(st.desc.scale.x, 0.0f);
    EXPECT_EQ(st.desc.scale.y, 2.0f);
    EXPECT_EQ(st.desc2D.zOrder, 0);
    int warnings = 0;
    const auto lines = QvTest::LogMessages();
    for (size_t i = size_t(before); i < lines.size(); ++i)
        if (lines[i].rfind("[WARN] ", 0) == 0) ++warnings;
    // One warning per bad token: "abc" is broadcast to three components but is reported once.
    EXPECT_EQ(warnings, 3);
}

// NaN and infinity read as numbers, but as a coordinate, angle, scale, velocity, direction
// or colour they would spread through every transform: each keeps its default with one WARN.
TEST_F(EntityLinesTest, NonFiniteCoordinatesKeepTheDefaultWithOneWarning) {
    // The got values are copied when the table is built, so the table has to come after the read.
    // Here line is only a label for the failure message.
    struct Case {
        const char* line;
        float got;  // read back from the staged records below
        float want;
    };
    const int before = static_cast<int>(QvTest::LogMessages().size());
    const EntityLines::Staged st = ReadEntity(
        "Position: nan, 2, 3\nScale: 4, -inf, 5\nVelocity: NAN\nPosition2D: 1, nan\nAngle2D: inf\n"
        "DirectionalLight: 0, nan, 1\nLightColor: infinity\nRotation: nan, 0, 0");
    // A leaked NaN would fail these checks, since NaN equals nothing, not even itself. The
    // Rotation line falls back to 0, 0, 0 degrees, which is the identity quaternion, hence w is 1.
    const Case cases[] = {
        {"Position x", st.desc.position.x, 0},          {"Position y", st.desc.position.y, 2},
        {"Scale y", st.desc.scale.y, 0},                {"Scale z", st.desc.scale.z, 5},
        {"Velocity (broadcast)", st.desc.velocity.z, 0}, {"Position2D y", st.desc2D.position[1], 0},
        {"Angle2D", st.desc2D.angleDegrees, 0},         {"DirectionalLight y", st.desc.lightDirection.y, 0},
        {"LightColor (broadcast)", st.desc.lightColour[1], 1},
        {"Rotation w", st.desc.rotation.w, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.line;
    std::vector<std::string> warnings;
    const auto lines = QvTest::LogMessages();
    for (size_t i = size_t(before); i < lines.size(); ++i)
        if (lines[i].rfind("[WARN] ", 0) == 0) warnings.push_back(lines[i]);
    // In key order; a broadcast token is read once.
    const std::vector<std::string> want = {
        "[WARN] -Angle2D on 'E': ' inf' is not a finite number -- keeping the default",
        "[WARN] -DirectionalLight on 'E': ' nan' is not a finite number -- keeping the default",
        "[WARN] -LightColor on 'E': ' infinity' is not a finite number -- keeping the default",
        "[WARN] -Position on 'E': ' nan' is not a finite number -- keeping the default",
        "[WARN] -Position2D on 'E': ' nan' is not a finite number -- keeping the default",
        "[WARN] -Rotation on 'E': ' nan' is not a finite number -- keeping the default",
        "[WARN] -Scale on 'E': ' -inf' is not a finite number -- keeping the default",
        "[WARN] -Velocity on 'E': ' NAN' is not a finite number -- keeping the default",
    };
    // Comparing the whole list fixes the number, order and wording together. The order differs
    // from the text above, where Position comes first, and the quoted tokens keep the blank that
    // followed the colon or comma.
    EXPECT_EQ(warnings, want);
}

TEST_F(EntityLinesTest, AudioSourcesFollowTheirRules) {
    // The clip is a made-up address that this test never dereferences. The service answers only
    // for 0xABC, so the emitter also depends on "ABC" being read as hexadecimal.
    const void* clip = reinterpret_cast<const void*>(0x1234);
    InstalledEntityServices().audioClipByUuid = [&](uint64_t uuid) { return uuid == 0xABC ? clip : nullptr; };
    EntityLines::Staged st = ReadEntity("AudioSource: ABC, -3, 5, 2, loop");
    ASSERT_TRUE(st.hasEmitter);
    // The gain of -3 is raised to 0. The far distance of 2 lies inside the near distance of 5, so
    // it is replaced by twice the near distance, 10.
    EXPECT_EQ(st.emitter.gain, 0.0f);
    EXPECT_EQ(st.emitter.nearDistance, 5.0f);
    EXPECT_EQ(st.emitter.farDistance, 10.0f);
    EXPECT_EQ(st.emitter.flags & 1u, 1u);
    EXPECT_NE(st.emitter.clipId, 0u);
    st = ReadEntity("AudioSource: ABC, 0.5, -1");
    EXPECT_EQ(st.emitter.gain, 0.5f);
    // A negative near distance becomes 1, and a far distance that is left out becomes 40. Without
    // the word loop, bit 0 of the flags stays clear.
    EXPECT_EQ(st.emitter.nearDistance, 1.0f);
    EXPECT_EQ(st.emitter.farDistance, 40.0f);
    EXPECT_EQ(st.emitter.flags & 1u, 0u);

    const std::string line = "[WARN] -AudioSource on 'E' carries no clip uuid -- skipping the emitter";
    const int before = EntityLinesCount(line);
    st = ReadEntity("AudioSource:");
    EXPECT_FALSE(st.hasEmitter);
    EXPECT_EQ(EntityLinesCount(line), before + 1);
}

TEST_F(EntityLinesTest, TagsSetAndClearTheirBits) {
    // An entity starts with tags 0x3, as the plain Position entity below shows. Inactive clears
    // bit 0, leaving 0x2, and Static adds 0x400, giving 0x402.
    EXPECT_EQ(ReadEntity("-Inactive\n-Static").desc.tags, 0x402u);
    const EntityLines::Staged p = ReadEntity("-PlayerTag\n-PlayerInputTag\n-Occluder\n-BlendMaterial\n-Unknown");
    // The known tags add to the default 0x3 for a total of 0x1303; the unknown one adds no bit and
    // does not stop the others.
    EXPECT_EQ(p.desc.tags, 0x3u | 0x100u | 0x200u | 0x1000u);
    EXPECT_TRUE(p.desc.playerTag);
    EXPECT_EQ(p.desc.blendMode, 3);
    EXPECT_EQ(ReadEntity("-CutoutMaterial").desc.blendMode, 1);
    EXPECT_EQ(ReadEntity("-EmissiveMaterial").desc.blendMode, 2);
    EXPECT_EQ(ReadEntity("Position: 1").desc.tags, 0x3u);
    // A script path is interned without the blank after the colon.
    EXPECT_EQ(ReadEntity("Script: scripts/door.qvs").desc.scriptId, ScriptRegistry::Intern("scripts/door.qvs"));
    // With no path after the colon, the key itself is interned as the script name.
    EXPECT_EQ(ReadEntity("Script:").desc.scriptId, ScriptRegistry::Intern("Script"));
}

TEST_F(EntityLinesTest, CamerasGetAFrameBufferOfTheWindowSize) {
    std::vector<std::pair<uint32_t, uint32_t>> made;
    // Handles count up from 41 because the size is taken after the entry is added. A staged handle
    // thus tells which creation it came from.
    InstalledEntityServices().createFrameBuffer = [&](uint32_t w, uint32_t h) {
        made.emplace_back(w, h);
        return uint64_t(40 + made.size());
    };
    EntityLines::Staged st = ReadEntity("PerspectiveCamera: 90");
    EXPECT_TRUE(st.desc.hasPerspectiveCamera);
    // The exact comparison pins the single-precision factor used for the conversion, and the next
    // check confirms that the result is a quarter turn.
    EXPECT_EQ(st.desc.fovRadians, 90.0f * 0.017453292f);
    EXPECT_NEAR(st.desc.fovRadians, 1.5707963f, 2e-7f);
    EXPECT_EQ(st.desc.nearPlane, 0.01f);
    EXPECT_EQ(st.desc.farPlane, 1000.0f);
    EXPECT_EQ(st.desc.framebuffer, 41u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], std::make_pair(0u, 0u));  // no window

    InstalledEntityServices().windowSize = [] { return std::pair<uint32_t, uint32_t>{640, 480}; };
    st = ReadEntity("PerspectiveCamera: 60, 0.5, 200\nRotation2D: 10, 20\n-PlayerTag");
    EXPECT_EQ(st.desc.nearPlane, 0.5f);
    EXPECT_EQ(st.desc.farPlane, 200.0f);
    EXPECT_TRUE(st.desc.hasFreeLook);
    // The yaw is the second Rotation2D value, 20, not the first.
    EXPECT_EQ(st.desc.freeLookYaw, 20.0f);
    st = ReadEntity("Camera2D: 12");
    EXPECT_TRUE(st.desc2D.hasCamera);
    EXPECT_EQ(st.desc2D.orthoHeight, 12.0f);
    EXPECT_EQ(st.desc2D.viewportWidth, 640.0f);
    // The two perspective cameras took 41 and 42, so this is the third frame buffer.
    EXPECT_EQ(st.desc2D.framebuffer, 43u);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[2], std::make_pair(640u, 480u));
    // Another render profile: the 2D camera draws without its own frame buffer.
    InstalledEntityServices().defaultRenderProfile = [] { return false; };
    st = ReadEntity("Camera2D: 12");
    EXPECT_EQ(st.desc2D.framebuffer, 0u);
    // The count is still 3, so the factory was not called at all, rather than called and its
    // handle dropped.
    EXPECT_EQ(made.size(), 3u);
}

TEST_F(EntityLinesTest, RefusedLinesSayWhyInTheirOwnWords) {
    const struct {
        const char* lines;
        const char* message;
    } cases[] = {
        {"Primitive: Blob, 1",
         "[ERROR] -Primitive on entity 'E': ' Blob, 1' is not a type name followed by one of the documented parameter "
         "counts (0, 1, 3, 4 or 5) -- the entity spawns without a mesh"},
        {"CsgBrush: merge", "[ERROR] -CsgBrush on entity 'E': ' merge' is not one of add|subtract|intersect -- the entity "
                            "spawns without CSG participation"},
        {"CsgBrush: subtract, -2", "[ERROR] -CsgBrush on entity 'E': ' -2' is not a non-negative integer order -- using 0"},
    };
    // Each case expects its message exactly once more than before. No case leaves a primitive: the
    // first is refused, and the brush cases have no Primitive line.
    for (const auto& c : cases) {
        const int before = EntityLinesCount(c.message);
        const EntityLines::Staged st = ReadEntity(c.lines);
        EXPECT_EQ(EntityLinesCount(c.message), before + 1) << c.lines;
        EXPECT_FALSE(st.desc.hasPrimitive);
    }
    EntityLines::Staged st = ReadEntity("CsgBrush: subtract, -2");
    // A bad order does not discard the brush: subtract is kept as operation 1 and the order falls
    // back to 0, where -2 forced into an unsigned field would become a huge number.
    EXPECT_TRUE(st.desc.hasCsgBrush);
    EXPECT_EQ(st.desc.csgOperation, 1);
    EXPECT_EQ(st.desc.csgOrder, 0u);
    st = ReadEntity("CsgBrush: Intersect, 4\nPrimitive: Cube, 2");
    // The capital letter in "Intersect" does not keep the order after it from being read.
    EXPECT_EQ(st.desc.csgOrder, 4u);
    EXPECT_TRUE(st.desc.hasPrimitive);
    EXPECT_EQ(st.desc.primitive.size[0], 2.0f);
}

// A Primitive value that is not a number keeps its default and names itself, as every
// other numeric scene value does.
TEST_F(EntityLinesTest, PrimitiveValuesThatAreNotNumbersSaySo) {
    const std::string a = "[WARN] -Primitive on 'E': 'a' is not a number -- keeping the default";
    const std::string c = "[WARN] -Primitive on 'E': 'c' is not a number -- keeping the default";
    // The two bad values have separate messages, so each gets its own count; one warning for the
    // whole line would fail. These messages quote the token without its leading blank, unlike the
    // non-finite ones.
    const int beforeA = EntityLinesCount(a), beforeC = EntityLinesCount(c);
    const EntityLines::Staged st = ReadEntity("Primitive: Cube, 2, a, c");
    ASSERT_TRUE(st.desc.hasPrimitive);
    // The good first size survives its bad neighbours, and the cube is still staged with 2 on all
    // three axes.
    EXPECT_EQ(st.desc.primitive.size[0], 2.0f);
    EXPECT_EQ(st.desc.primitive.size[1], 2.0f);
    EXPECT_EQ(st.desc.primitive.size[2], 2.0f);
    EXPECT_EQ(EntityLinesCount(a), beforeA + 1);
    EXPECT_EQ(EntityLinesCount(c), beforeC + 1);
}

}  // namespace
