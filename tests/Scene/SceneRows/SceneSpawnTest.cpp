// Scene entities spawned into the engine's own manifest tables: the archetype kind picked
// from the description, the overlap report, camera, light, mover and rigid-body rows,
// primitives through the primitive cache, CSG and animation player rows with their
// refusal lines, and the mirror's reports for what a branch did not store.
#include "Scene/SceneRows/SceneSpawn.h"

#include "Rendering/RenderableRows/SpawnRows.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Assets/Repository/RuntimeMeshes.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Import/Model/ImportedModel.h"
#include "SceneRowsGpuFixture.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::Cell;
using scenerowstest::Owns;
using scenerowstest::F;
namespace Palette = Oskeldar::Quorvane::Rendering::BonePaletteTable;

namespace {

// Returns the messages of one level in the order they were logged, without the level tag. The tag
// must stand at the very start, so a message that merely mentions another level is not picked up.
std::vector<std::string> Lines(const char* level) {
    std::vector<std::string> out;
    const std::string tag = std::string("[") + level + "] ";
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind(tag, 0) == 0) out.push_back(m.substr(tag.size()));
    return out;
}

// The tests spawn into the tables of the engine's own manifest, so the table and column names they
// check are the real ones and a renamed column shows up here. Batches, palettes, the active camera
// and the free-look angles are process-wide and are reset around each test; the store itself is
// emptied by the base fixture.
class SceneSpawn : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        // Besides the instance tables and the palette, spawning primitives creates meshes, so
        // their cache, the runtime meshes and the pages of the mesh arena are released too.
        StartDevice([] {
            scenerowstest::Git::ReleaseAll();
            Palette::ReleaseBuffer();
            Rendering::PrimitiveMeshCache::Clear();
            Assets::AssetsRepository::ReleaseRuntimeMeshes();
            Graphics::MeshBufferArena::ReleaseAllPages();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // Needs the base SetUp first, which empties the catalogue and installs the runner that
        // creates the tables. An empty archetype list means the manifest was not read, and no
        // spawn could find its table.
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        Rendering::BatchRegistry::Clear();
        Palette::Reset();
        // Minus one stands for no camera in both settings. A value left from an earlier test could
        // pass for the camera that a later test expects its own spawn to choose.
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        ResetFreeLookAngles();
        // Gives the shared mesh a real box of -1 to 1 on each axis.
        for (int i = 0; i < 3; ++i) mesh_.bounds.min[i] = -1, mesh_.bounds.max[i] = 1;
    }
    void TearDown() override {
        Rendering::BatchRegistry::Clear();
        // The registry must forget mesh_ before the fixture, and the mesh with it, is destroyed.
        Rendering::MeshRegistry::Reset();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        ResetFreeLookAngles();
        GpuSceneRows::TearDown();
    }
    // The smallest description that counts as a renderable. The material is flagged but none is
    // named, and the rotation keeps its default. Every description shares mesh_, so a test that
    // needs another mesh replaces the pointer, as the animator test does.
    SceneEntityDesc Renderable(uint64_t tags, bool parent) {
        SceneEntityDesc d;
        d.hasPosition = d.hasRotation = d.hasScale = d.hasMesh = d.hasMaterial = true;
        d.position = {1, 2, 3};
        d.scale = {1, 1, 1};
        d.mesh = &mesh_;
        d.tags = tags;
        d.hasParent = parent;
        return d;
    }
    // A skinned mesh with one clip "walk" (looping) whose box reaches x = 5.
    void Skin(Graphics::Mesh& mesh, uint32_t joints) {
        for (int i = 0; i < 3; ++i) mesh.bounds.min[i] = -1, mesh.bounds.max[i] = 1;
        mesh.skin = std::make_unique<Graphics::MeshSkin>();
        mesh.skin->skeleton.jointCount = joints;
        Graphics::AnimationClip walk;
        walk.name = "walk";
        walk.loop = true;
        // The clip's box matches the mesh's except at x = 5, so a spawned box wider than the mesh
        // can only come from the clip.
        walk.bounds.min[0] = walk.bounds.min[1] = walk.bounds.min[2] = -1;
        walk.bounds.max[0] = 5, walk.bounds.max[1] = walk.bounds.max[2] = 1;
        mesh.skin->clips.push_back(walk);
        // What the import keeps beside them, the records the playback samples.
        auto skeleton = std::make_shared<Import::ImportedSkeleton>();
        // Joint names and parents must be as long as the joint count. A parent of -1 makes each
        // joint a root.
        skeleton->jointNames.assign(joints, "j");
        skeleton->parents.assign(joints, -1);
        mesh.skin->imported = skeleton;
        // Builds a list holding one empty take, which then gets the same name as the clip.
        // Attaching needs both: the clip from the skin and the take whose tracks are played.
        mesh.takes = std::make_shared<std::vector<Import::ImportedClip>>(1);
        (*mesh.takes)[0].name = "walk";
    }
    Graphics::Mesh mesh_;
};

TEST_F(SceneSpawn, RenderablesLandByStaticAndParent) {
    struct Case {
        uint64_t entity, tags;
        bool parent;
        const char* table;
    };
    // The static table takes only entities that are static and have no parent. The third case is
    // static but parented, so it goes to the dynamic table like the first, though all three are
    // kind 2.
    const Case cases[] = {{1, 3, false, "RenderableDynamic"},
                          {2, 3 | kTagStatic, false, "Renderable"},
                          {3, 3 | kTagStatic, true, "RenderableDynamic"}};
    for (const Case& c : cases) {
        const SceneEntityDesc d = Renderable(c.tags, c.parent);
        EXPECT_EQ(ChooseArchetypeKind(d), 2);
        EXPECT_STREQ(ArchetypeTableName(2, d), c.table);
        ASSERT_TRUE(Scene::SpawnEntity(c.entity, d)) << c.entity;
        EXPECT_TRUE(Owns(c.entity, c.table)) << c.entity;
    }
    // The description did not ask for this bit: the spawn adds it to the parented entity's tags.
    EXPECT_NE(*Cell<uint64_t>("RenderableDynamic", "tags", 3) & kTagMoverDirty, 0u);
    // Entity 0 stands for no entity and is refused.
    EXPECT_FALSE(Scene::SpawnEntity(0, Renderable(3, false)));
}

TEST_F(SceneSpawn, OverlapsAreReportedWithTheColumnsLost) {
    // A rigid body has a velocity, so the point mover's kind matches it too.
    SceneEntityDesc body;
    body.hasPosition = body.hasRotation = body.hasVelocity = body.hasAngularVelocity = true;
    body.hasPointLight = true;
    // The body also matches the point light and the point mover, but one kind has to win. Kind 3
    // is the rigid body, and the matches left over are what the report lists.
    EXPECT_EQ(ChooseArchetypeKind(body), 3);
    ASSERT_TRUE(Scene::SpawnEntity(5, body));
    EXPECT_TRUE(Owns(5, "Rigidbody"));
    EXPECT_FALSE(Owns(5, "PointLight"));
    EXPECT_EQ(F("Rigidbody", "mass", 5), 1.0f);
    const std::vector<std::string> errors = Lines("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // The report is an error because data is lost: Rigidbody has no columns for the light's
    // colour, intensity and radius. The point mover is listed too, but all it would store has a
    // place in the Rigidbody row.
    EXPECT_EQ(errors[0],
              "Entity 5 matches several archetypes; one entity gets one row, so it landed in Rigidbody and these were "
              "skipped: PointLight (columns lost: col intensity radius), PointMover (no columns lost)");

    SceneEntityDesc lamp;
    lamp.hasPosition = lamp.hasDirectionalLight = lamp.hasPointLight = true;
    lamp.lightDirection = {0, -1, 0};
    lamp.lightIntensity = 3;
    lamp.lightRadius = 9;
    // Here the chosen table has the columns of both lights, so nothing is lost and the report is
    // only a warning.
    ASSERT_TRUE(Scene::SpawnEntity(6, lamp));
    EXPECT_TRUE(Owns(6, "DirectionalPointLight"));
    EXPECT_EQ(F("DirectionalPointLight", "radius", 6), 9.0f);
    EXPECT_EQ(F("DirectionalPointLight", "col_1", 6), 1.0f);  // no light colour: white
    const std::vector<std::string> warns = Lines("WARN");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0],
              "Entity 6 matches several archetypes; one entity gets one row, so it landed in DirectionalPointLight and "
              "these were skipped: PointLight (no columns lost), DirectionalLight (no columns lost)");
    // The log keeps growing during a test, so the count of 1 is the error from entity 5 and shows
    // that the lamp added none.
    EXPECT_EQ(Lines("ERROR").size(), 1u);
}

TEST_F(SceneSpawn, LightsMoversAndThePlayerCamera) {
    SceneEntityDesc sun;
    // A directional light needs no position. Its colour is stored as given, but its intensity is
    // fixed at 1, whatever the description says.
    sun.hasDirectionalLight = true;
    sun.lightDirection = {0, 0, -1};
    sun.lightIntensity = 7;  // not used by a directional light
    sun.hasLightColour = true;
    sun.lightColour[0] = 0.5f;
    ASSERT_TRUE(Scene::SpawnEntity(10, sun));
    EXPECT_EQ(F("DirectionalLight", "intensity", 10), 1.0f);
    EXPECT_EQ(F("DirectionalLight", "col_0", 10), 0.5f);

    SceneEntityDesc mover;
    mover.hasPosition = mover.hasVelocity = true;
    mover.position = {1, 0, 0};
    mover.velocity = {0, 2, 0};
    mover.tags = 0x203;
    ASSERT_TRUE(Scene::SpawnEntity(11, mover));
    EXPECT_EQ(F("PointMover", "vel_1", 11), 2.0f);
    // The tags reach the row unchanged, including the bits above the low two.
    EXPECT_EQ(*Cell<uint64_t>("PointMover", "tags", 11), 0x203u);
    const int64_t newMover = SpawnPointMoverWithNewId({0, 0, 0}, {1, 1, 1});
    EXPECT_GE(newMover, 0);

    SceneEntityDesc camera;
    camera.hasPosition = camera.hasPerspectiveCamera = camera.playerTag = true;
    camera.tags = 3 | kTagPlayer;
    camera.fovRadians = 1.2f;
    ASSERT_TRUE(Scene::SpawnEntity(12, camera));
    ASSERT_TRUE(Owns(12, "Camera3D"));
    EXPECT_EQ(F("Camera3D", "fov", 12), 1.2f);
    // No rotation was given, so the row must hold the identity quaternion, whose w is 1. A row
    // left at zero would hold no valid rotation.
    EXPECT_EQ(F("Camera3D", "rot_3", 12), 1.0f);
    EXPECT_NEAR(F("Camera3D", "clear_color_2", 12), 0.1f, 1e-7f);
    EXPECT_EQ(F("Camera3D", "view_matrix_15", 12), 1.0f);
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(12, "Camera3D", &row));
    // The active camera is kept as a row index, while the last active one is kept as an entity id.
    // The two numbers are not interchangeable, so the row has to be looked up before comparing.
    EXPECT_EQ(ActiveCameraRow(), int64_t(row));
    EXPECT_EQ(LastActiveCameraEntity(), 12);
    const FreeLookAngles angles = GetFreeLookAngles();
    // Spawning the player camera also seeds the free-look angles from its rotation. The identity
    // gives pitch and yaw 0, and the valid flag tells these from angles that were never set.
    EXPECT_TRUE(angles.valid);
    EXPECT_EQ(angles.pitch, 0.0f);
    EXPECT_EQ(angles.yaw, 0.0f);

    EXPECT_GE(Scene::SpawnSkyboxRow(4, 5), 0);
}

TEST_F(SceneSpawn, PrimitivesAndCsg) {
    SceneEntityDesc d = Renderable(3, false);
    // The mesh is taken away so that the renderable can only get one from the primitive recipe.
    // The brush needs that recipe as well, and the entity ends up with two rows: the renderable
    // and the CsgBrush.
    d.hasMesh = false;
    d.mesh = nullptr;
    d.hasPrimitive = true;
    d.primitive.shape = 0;
    d.hasCsgBrush = true;
    d.csgOperation = 1;
    d.csgOrder = 2;
    ASSERT_TRUE(Scene::SpawnEntity(20, d));
    EXPECT_TRUE(Owns(20, "RenderableDynamic"));  // through the primitive cache's mesh
    EXPECT_EQ(Rendering::PrimitiveMeshCache::Count(), 1u);
    ASSERT_TRUE(Owns(20, "CsgBrush"));
    EXPECT_EQ(*Cell<uint8_t>("CsgBrush", "csg_op", 20), 1);

    SceneEntityDesc noRecipe;
    noRecipe.hasCsgBrush = true;
    // Position and velocity make the entity a point mover, so the spawn succeeds. Only the brush
    // is refused, with one error line, because there is no primitive recipe to build its shape
    // from.
    noRecipe.hasPosition = noRecipe.hasVelocity = true;
    ASSERT_TRUE(Scene::SpawnEntity(4, noRecipe));
    EXPECT_FALSE(Owns(4, "CsgBrush"));
    const std::vector<std::string> errors = Lines("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "CsgBrush on entity 4 ignored: CSG operands must be primitives, and this entity carries no -Primitive: "
              "recipe");
}

TEST_F(SceneSpawn, AnimatorsAttachOnceAndRefuseWithTheirLines) {
    Graphics::Mesh skinned;
    Skin(skinned, 4);
    // Static and without a parent, this entity would land in Renderable. Being animated sends it
    // to the dynamic table instead and strips the static bit, which leaves 3 in the tags of both
    // rows.
    SceneEntityDesc d = Renderable(3 | kTagStatic, false);
    d.mesh = &skinned;
    d.hasAnimator = true;
    d.animatorClip = "walk";
    d.animatorLoopGiven = 0;  // the clip's own flag decides
    d.animatorLoop = 0;
    ASSERT_TRUE(Scene::SpawnEntity(9, d));
    // Animated: dynamic row without the mover bit, player row without the static bit.
    ASSERT_TRUE(Owns(9, "RenderableDynamic"));
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "tags", 9), 3u);
    ASSERT_TRUE(Owns(9, "AnimationPlayer"));
    EXPECT_EQ(*Cell<uint64_t>("AnimationPlayer", "tags", 9), 3u);
    // The flag 1 comes from the clip, which loops. Had the description's own loop value of 0 been
    // used although it is marked as not given, the flag would be 0.
    EXPECT_EQ(*Cell<uint32_t>("AnimationPlayer", "anim_flags", 9), 1u);
    // One matrix per joint: the skeleton has four.
    EXPECT_EQ(Palette::RangeCount(*Cell<uint32_t>("AnimationPlayer", "palette_base", 9)), 4u);
    // The ids name the import's skeleton and take, not the mesh's summaries of them.
    EXPECT_EQ(Rendering::SkeletonRegistry::Get(*Cell<uint32_t>("AnimationPlayer", "skeleton_id", 9)),
              skinned.skin->imported.get());
    EXPECT_EQ(Rendering::AnimationClipRegistry::Get(*Cell<uint32_t>("AnimationPlayer", "anim_clip_id", 9)),
              &(*skinned.takes)[0]);
    // The animated box reaches x = 5 before the 1.25 inflation: the half extent is above 3.
    EXPECT_GE(dodb_half_to_float(*Cell<uint16_t>("RenderableDynamic", "bex", 9)), 3.0f * 1.25f);

    // From here each call fails for a different reason and returns -1 with one warning. The
    // expected list below follows the order of these calls, so a new case needs its line at the
    // matching place.
    EXPECT_EQ(Scene::AttachAnimationPlayer(9, &skinned, "walk", 1, 1, 3), -1);
    Graphics::Mesh bare;
    EXPECT_EQ(Scene::AttachAnimationPlayer(30, &bare, "walk", 1, 1, 3), -1);
    EXPECT_EQ(Scene::AttachAnimationPlayer(31, &skinned, "run", 1, 1, 3), -1);
    Graphics::Mesh huge;
    // One joint more than the largest palette allows, so the allocation must fail after the
    // skeleton and clip were found.
    Skin(huge, Palette::kMaxPaletteMatrices + 1);
    EXPECT_EQ(Scene::AttachAnimationPlayer(32, &huge, "walk", 1, 1, 3), -1);
    Graphics::Mesh summaryOnly;
    Skin(summaryOnly, 4);
    // The clip is still found by name, but the imported skeleton that playback samples is gone.
    // The next case keeps the skeleton and drops the takes; both must give the same warning.
    summaryOnly.skin->imported.reset();
    EXPECT_EQ(Scene::AttachAnimationPlayer(33, &summaryOnly, "walk", 1, 1, 3), -1);
    Graphics::Mesh noTakes;
    Skin(noTakes, 4);
    noTakes.takes.reset();
    EXPECT_EQ(Scene::AttachAnimationPlayer(34, &noTakes, "walk", 1, 1, 3), -1);
    const std::vector<std::string> want = {
        "Animator: entity 9 already owns an AnimationPlayer row (row 0) -- attach skipped.",
        "Animator: mesh has no skeleton -- entity 30 spawns without an AnimationPlayer row (bind pose).",
        "Animator: clip 'run' not found in the mesh's clip set -- entity 31 spawns without an AnimationPlayer row "
        "(bind pose).",
        "Animator: bone-palette allocation failed for entity 32 -- spawning without an AnimationPlayer row.",
        "Animator: mesh keeps no imported skeleton or tracks for clip 'walk' -- entity 33 spawns without an "
        "AnimationPlayer row (bind pose).",
        "Animator: mesh keeps no imported skeleton or tracks for clip 'walk' -- entity 34 spawns without an "
        "AnimationPlayer row (bind pose)."};
    std::vector<std::string> animator;
    // Warnings from other parts of the spawn may stand in the log, so only the animator's lines
    // are compared. Comparing whole lists checks their number and order as well as their text.
    for (const std::string& w : Lines("WARN"))
        if (w.rfind("Animator:", 0) == 0) animator.push_back(w);
    EXPECT_EQ(animator, want);
}

TEST_F(SceneSpawn, AnimatedBoundsGrowByClipsAndScale) {
    std::vector<Graphics::AnimationClip> clips(3);
    // The NaN in min y must not spread: the lower y bound stays at the mesh's -1, while the clip's
    // valid max y of 3 still counts.
    clips[0].bounds.min[0] = -2, clips[0].bounds.min[1] = NAN, clips[0].bounds.min[2] = 0;
    clips[0].bounds.max[0] = 1, clips[0].bounds.max[1] = 3, clips[0].bounds.max[2] = 0;
    // clips[1] keeps the empty box and is passed over; clips[2] reaches z = 4.
    clips[2].bounds.min[0] = 0, clips[2].bounds.min[1] = 0, clips[2].bounds.min[2] = 0;
    clips[2].bounds.max[0] = 0, clips[2].bounds.max[1] = 0, clips[2].bounds.max[2] = 4;
    const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    float a[3], b[3];
    ComputeAnimatedBounds(clips, lo, hi, 2.0f, a, b);
    // Grown to x [-2, 1], y [-1, 3], z [-1, 4], then doubled about the centre.
    const float wantLo[3] = {-3.5f, -3, -3.5f}, wantHi[3] = {2.5f, 5, 6.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i], wantLo[i]) << i;
        EXPECT_EQ(b[i], wantHi[i]) << i;
    }
    EXPECT_EQ(FindAnimationClip(clips, "nope"), nullptr);
}

TEST_F(SceneSpawn, ClaimedEntitiesReportTheirUnstoredComponents) {
    static int run = 0;  // fresh names for each repeat of the program's run
    const std::string a = "CamA" + std::to_string(run), b = "CamB" + std::to_string(run);
    ++run;
    // The descriptors hold pointers into a and b, so both strings must live, unchanged, for as
    // long as the descriptors are used.
    const ComponentDescriptor da = {a.c_str(), "", nullptr, nullptr, 0, 1, 0, 0};
    const ComponentDescriptor db = {b.c_str(), "", nullptr, nullptr, 0, 1, 0, 0};
    // Two cameras carry the same two components, which makes four chances to report. The camera
    // branch stores neither component.
    for (uint64_t e : {40, 41}) {
        SceneEntityDesc camera;
        camera.hasPosition = camera.hasPerspectiveCamera = true;
        camera.components.push_back({&da, {1}});
        camera.components.push_back({&db, {1}});
        ASSERT_TRUE(Scene::SpawnEntity(e, camera));
    }
    int reported = 0;
    for (const std::string& w : Lines("WARN"))
        if (w.rfind("[DoDBMirror] '" + a + "' was parsed", 0) == 0 || w.rfind("[DoDBMirror] '" + b + "' was parsed", 0) == 0)
            ++reported;
    // Two lines, not four: a component is reported once by name, not once for each entity. This is
    // also why repeated runs need fresh names, as a name already reported would stay silent.
    EXPECT_EQ(reported, 2);
}

}  // namespace
