// The component catalogue as registered before main, checked entry by entry against the
// published tables, and the registry's own rules checked with probe components.
//
// This program links qv_ecs whole: were the catalogue's registration objects dropped by
// the linker, the counts below would be 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EngineComponents.h"
#include "Ecs/UiComponents.h"

using namespace Oskeldar::Quorvane;

namespace {

// Registrations made by the tests below use this prefix; the catalogue counts leave them out.
constexpr const char* kProbePrefix = "Probe";

// True only when the name begins with the prefix: rfind with start position 0 can match nowhere
// but at index 0, so "ProbeSwap_0" is a probe and a name with "Probe" further in is not. A
// catalogue component whose name began with "Probe" would silently drop out of the counts.
bool IsProbe(const std::string& name) { return name.rfind(kProbePrefix, 0) == 0; }

// One row describes up to two registry records for the same name, the descriptor and the info,
// plus membership in the set of marked names. The label and key column are written once because
// both records must carry the same text.
struct ExpectedComponent {
    const char* name;
    const char* label;
    // nullptr means no key column. The rows with nullptr here are exactly the rows with hasInfo
    // false, which agrees with RegisterInfo refusing an info that has no key column.
    const char* keyColumn;
    // When false, Find must answer nullptr, and valueSize, fieldCount, derived and secondFlag are
    // not compared. Their zeros in such rows are only filler.
    bool hasDescriptor;
    // Size in bytes of the value struct, and the upper bound for the end of every field. It can be
    // non-zero without any fields: Animator has 40 bytes and no field table.
    uint32_t valueSize;
    // Zero also demands that the descriptor's field pointer is null. A non-zero count must equal
    // the number of rows the component has in kExpectedFields.
    uint32_t fieldCount;
    // The descriptor's flag, kept apart from infoDerived because the two records can disagree:
    // Animator, EditorCamera and StaticRenderable have 1 here and 0 in the info.
    uint8_t derived;
    uint8_t secondFlag;
    bool hasInfo;
    // Expected spansColumns of the info. It does not follow from the field count: Scale has one
    // field and 1 here, while UiComputedRect has four fields and 0.
    uint8_t infoSpans;
    uint8_t infoDerived;
    // Checked against two sources, the flag inside the info and the registry's set of marked
    // names, so both must agree with this value.
    uint8_t marked;
};

// One row per field, in the order of the component's own table. The row carries no index:
// EveryFieldAsPublished derives it from the position, so the rows of a component must stay
// together and in order.
struct ExpectedField {
    const char* component;
    const char* field;
    ComponentFieldType type;
    // Byte offset inside the value struct. Offsets need not be contiguous: UiFlex has a one-byte
    // field at 0 and its next field at 4.
    uint32_t offset;
    const char* ownColumn;       // the field record's own column
    // Differs from ownColumn when a component's single field has no column of its own and takes
    // the key column: Angle2D goes from nullptr to "rot". In Collider2D, with five fields, both
    // stay nullptr.
    const char* resolvedColumn;  // what FieldColumn answers
    // nullptr for every row but Script, whose value names the kind ".qvscript".
    const char* assetKind;
};

// 87 rows: 80 have a descriptor, 78 have an info and 47 are marked. Rows are looked up by name, so
// their order does not matter. The loop over this table cannot notice a registered component that
// has no row; the fixed counts in the first test do that. Adding a component therefore means a new
// row here, its field rows below and new totals.
const ExpectedComponent kExpectedComponents[] = {
    {"Angle2D", "Angle (degrees)", "rot", true, 4, 1, 0, 1, true, 0, 0, 0},
    {"AngularVelocity", "Angular Velocity x,y,z", "angvel", true, 12, 1, 0, 0, true, 0, 0, 0},
    {"Animator", "Animator clip,speed,loop", "anim_clip_id", true, 40, 0, 1, 0, true, 0, 0, 0},
    {"AudioOcclusion", "Audio Occlusion (derived -- read-only)", "occl", true, 1, 0, 1, 0, true, 0, 1, 0},
    {"AudioSource", "Audio Source clip[,gain][,attMin][,attMax][,loop]", "clip_id", true, 28, 7, 0, 0, true, 1, 0, 0},
    {"AudioVoice", "Audio Voice (derived -- read-only)", "voice_id", true, 1, 0, 1, 0, true, 0, 1, 0},
    {"Camera2D", "2D Camera (ortho height)", "ortho_height", true, 4, 1, 0, 0, true, 0, 0, 0},
    {"Collider2D", "Collider 2D (circle | box)", "col_type", true, 32, 5, 0, 0, true, 1, 0, 0},
    {"Color", "Color RGB", nullptr, true, 12, 1, 0, 0, false, 0, 0, 0},
    {"CsgBrush", "CSG Brush", "csg_op", false, 0, 0, 0, 0, true, 0, 0, 0},
    {"DirectionalLight", "Directional Light x,y,z", "dir", false, 0, 0, 0, 0, true, 0, 0, 0},
    {"DistanceToPlayerSquare", "Distance To Player Square Component", "dist_sq", true, 4, 1, 1, 0, true, 0, 1, 0},
    {"EditorCamera", "Editor Camera", "editor_camera", true, 1, 1, 1, 0, true, 0, 0, 0},
    {"InActive", "InActive", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"Joint2D", "Joint 2D (distance | rope | spring)", "jnt_kind", true, 32, 5, 0, 0, true, 1, 0, 0},
    {"LightColor", "Light Color", "col", false, 0, 0, 0, 0, true, 0, 0, 0},
    {"Material", "Material", "material_id", false, 0, 0, 0, 0, true, 1, 0, 0},
    {"Mesh", "Mesh", "mesh_id", false, 0, 0, 0, 0, true, 1, 0, 0},
    {"Occluder", "Occluder Tag", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"PhysicsBody2D", "Physics Body 2D", "inv_mass", true, 40, 8, 0, 0, true, 1, 0, 0},
    {"PhysicsMaterialOverride2D", "Physics Material Override 2D", "ovr_friction", true, 12, 3, 0, 0, true, 1, 0, 0},
    {"PlayerInputTag", "Player Input Tag", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"PlayerTag", "Player Tag", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"Point", "Point", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"PointLight", "Point Light", "radius", false, 0, 0, 0, 0, true, 0, 0, 0},
    {"Position", "Position x,y,z", "pos", true, 12, 1, 0, 0, true, 0, 0, 0},
    {"Position2D", "Position x,y", "pos", true, 8, 1, 0, 0, true, 0, 0, 0},
    {"ReverbZone", "Reverb Zone", "zone_radius", true, 16, 4, 0, 0, true, 1, 0, 0},
    {"Rotation", "Rotation x,y,z", "rot", true, 16, 1, 0, 0, true, 0, 0, 0},
    {"Rotation2D", "Rotation x,y", nullptr, true, 8, 1, 0, 0, false, 0, 0, 0},
    {"Scale", "Scale x,y,z", "sclh_0", true, 12, 1, 0, 1, true, 1, 0, 0},
    {"Scale2D", "Scale x,y (negative = flip)", "scale_x", true, 8, 1, 0, 1, true, 1, 0, 0},
    {"Script", "Script", "script_id", true, 4, 1, 0, 0, true, 0, 0, 0},
    {"Static", "Static Tag", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"StaticRenderable", "Static Renderable", "static", true, 1, 0, 1, 0, true, 0, 0, 1},
    {"Tint", "Tint RGBA (LDR modulate)", "tint", true, 16, 1, 0, 1, true, 0, 0, 0},
    {"Velocity", "Velocity x,y,z", "vel", true, 12, 1, 0, 0, true, 0, 0, 0},
    {"Velocity2D", "Velocity x,y", "vel", true, 8, 1, 0, 0, true, 0, 0, 0},
    {"ViewMatrix", "View Matrix", "view_matrix", false, 0, 0, 0, 0, true, 0, 1, 0},
    {"VoxelChunk", "Voxel Chunk Tag", nullptr, true, 1, 0, 0, 0, false, 0, 0, 0},
    {"ZOrder", "Z-Order (higher paints on top)", "z", true, 2, 1, 0, 0, true, 0, 0, 0},
    {"UiAnchors", "Anchors min x,y / max x,y (0..1 of parent)", "ui_anx0", true, 16, 4, 0, 1, true, 1, 0, 1},
    {"UiBox", "Box Model (margins, padding, borders, position)", "ui_bflags", true, 16, 6, 0, 1, true, 1, 0, 1},
    {"UiCanvasSize", "Canvas Size in px (world canvases)", "ui_size_x", true, 8, 2, 0, 1, true, 1, 0, 1},
    {"UiCanvasTint", "Canvas Tint RGBA (LDR modulate)", "ui_tint", true, 16, 1, 0, 1, true, 0, 0, 1},
    {"UiClicks", "UI Click Counter (monotonic)", "ui_clicks", true, 4, 1, 1, 0, true, 0, 1, 1},
    {"UiComputedRect", "Computed Rect (derived, canvas-normalized)", "ui_rx", true, 16, 4, 1, 1, true, 0, 1, 1},
    {"UiCorner", "Rounded Corner Radius (px)", "ui_corner", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiDepth", "Hierarchy Depth (derived)", "ui_depth", true, 1, 1, 1, 0, true, 0, 1, 1},
    {"UiDocumentRect", "Document Rect (derived, canvas px, scroll 0)", "ui_dx", true, 16, 4, 1, 0, true, 0, 1, 1},
    {"UiEvents", "UI Events (frame-scoped edges)", "ui_events", true, 1, 1, 1, 0, true, 0, 1, 1},
    {"UiFlags", "UI Flags", "ui_flags", true, 4, 1, 0, 1, true, 0, 0, 1},
    {"UiFlex", "Auto-Layout Container", "ui_fmode", true, 32, 9, 0, 1, true, 1, 0, 1},
    {"UiFollow", "Canvas Follow Entity (world canvases)", "ui_follow", true, 8, 0, 0, 0, true, 0, 0, 1},
    {"UiFollowOffset", "Canvas Follow Offset (local metres)", "ui_foff", true, 12, 1, 0, 0, true, 0, 0, 1},
    {"UiGrow", "Flex Grow Weight (0 = fixed size)", "ui_grow", true, 4, 1, 0, 1, true, 0, 0, 1},
    {"UiImage", "Image File (fit, decoded size and load state)", "ui_img_fit", true, 20, 5, 0, 1, true, 1, 0, 1},
    {"UiInline", "Inline Item (box or atomic item of the parent paragraph)", "ui_il_kind", true, 48, 19, 0, 1, true, 1, 0, 1},
    {"UiModel", "3D Model (stage, orbit, clip time and load state)", "ui_mdl_stage", true, 36, 10, 0, 0, true, 1, 0, 1},
    {"UiPaint", "Paint (gradients, shadows, clip shape, transform)", "ui_paint_rev", true, 8, 3, 0, 0, true, 1, 0, 1},
    {"UiPivot", "Pivot x,y (0..1 of own rect)", "ui_pvx", true, 8, 2, 0, 1, true, 1, 0, 1},
    {"UiPixelSnap", "Canvas Pixel Snap (screen canvases only)", "ui_pixel_snap", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiPixelsPerMeter", "Canvas Pixels Per Meter (world canvases)", "ui_ppm", true, 4, 1, 0, 0, true, 0, 0, 1},
    {"UiReferenceResolution", "Canvas Reference Resolution", "ui_ref_w", true, 8, 2, 0, 1, true, 1, 0, 1},
    {"UiResolvedCanvasSize", "Canvas Resolved Size (derived)", "ui_cw", true, 8, 2, 1, 1, true, 0, 1, 1},
    {"UiScaleMode", "Canvas Scale Mode (0 constant px, 1 scale with height)", "ui_scale_mode", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiScroll", "Scroll Container (axes bits, offset px)", "ui_scroll", true, 12, 3, 0, 0, true, 1, 0, 1},
    {"UiScrollExtent", "Scroll Content Extent (derived, px)", "ui_cex", true, 8, 2, 1, 0, true, 0, 1, 1},
    {"UiShortcut", "Keyboard Shortcut (packed chord)", "ui_shortcut", true, 4, 1, 0, 0, true, 0, 0, 1},
    {"UiSizeClamp", "Size Clamps min/max w,h in px (max 0 = none)", "ui_minw", true, 16, 4, 0, 1, true, 1, 0, 1},
    {"UiSizeDelta", "Size Delta x,y (size minus anchor span)", "ui_sdx", true, 8, 2, 0, 1, true, 1, 0, 1},
    {"UiSizeMode", "Size Mode (bit0 width, bit1 height from content)", "ui_szm", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiSlice", "9-Slice Borders (4x u8 texture px)", "ui_slice", true, 4, 1, 0, 0, true, 0, 0, 1},
    {"UiSortLayer", "Canvas Sort Layer (higher paints on top)", "ui_sort_layer", true, 2, 1, 0, 0, true, 0, 0, 1},
    {"UiSpace", "Canvas Space (0 screen, 1 world)", "ui_space", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiSpan", "Inline Text Span (styled run of the parent's text)", "ui_span_at", true, 36, 13, 0, 1, true, 1, 0, 1},
    {"UiSprite", "UI Sprite (0 = solid colour)", "ui_sprite", true, 4, 1, 0, 0, true, 0, 0, 1},
    {"UiState", "UI State (derived per frame)", "ui_state", true, 1, 1, 1, 0, true, 0, 1, 1},
    {"UiTextInput", "Text Input (caret, selection, submit and escape counts)", "ui_in_flags", true, 24, 6, 0, 0, true, 1, 0, 1},
    {"UiTextMeasured", "Measured Text Size (derived, px)", "ui_tmw", true, 8, 2, 1, 1, true, 0, 1, 1},
    {"UiTextRevision", "Text Revision (derived)", "ui_text_rev", true, 4, 1, 1, 0, true, 0, 1, 1},
    {"UiTextStyle", "Text Style", "ui_font", true, 52, 19, 0, 1, true, 1, 0, 1},
    {"UiUnits", "Layout Units (per-axis px or % of parent)", "ui_units", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiVector", "Vector Paths (aspect, raster size and state)", "ui_vec_aspect", true, 20, 5, 0, 1, true, 1, 0, 1},
    {"UiViewOrigin", "View Origin (derived, canvas px, scrolled)", "ui_vx", true, 8, 2, 1, 0, true, 0, 1, 1},
    {"UiViewport", "3D Viewport (render every N frames)", "ui_rate", true, 1, 1, 0, 0, true, 0, 0, 1},
    {"UiZ", "UI Z-Order (higher paints on top)", "ui_z", true, 2, 1, 0, 0, true, 0, 0, 1},
};

// Blocks of rows, one block per component that has fields. Components with a field count of 0,
// such as Animator and UiFollow, have no block. If a block were split in two, the index would
// restart at 0 in the second part and the comparison would run against the wrong fields.
const ExpectedField kExpectedFields[] = {
    {"Angle2D", "degrees", ComponentFieldType::F32, 0, nullptr, "rot", nullptr},
    {"AngularVelocity", "value", ComponentFieldType::F32x3, 0, nullptr, "angvel", nullptr},
    {"AudioSource", "gain", ComponentFieldType::F32, 0, "gain", "gain", nullptr},
    {"AudioSource", "pitch", ComponentFieldType::F32, 4, "pitch", "pitch", nullptr},
    {"AudioSource", "attMin", ComponentFieldType::F32, 8, "att_min", "att_min", nullptr},
    {"AudioSource", "attMax", ComponentFieldType::F32, 12, "att_max", "att_max", nullptr},
    {"AudioSource", "priority", ComponentFieldType::F32, 16, "priority", "priority", nullptr},
    {"AudioSource", "aflags", ComponentFieldType::U32, 20, "aflags", "aflags", nullptr},
    {"AudioSource", "busId", ComponentFieldType::U8, 24, "bus_id", "bus_id", nullptr},
    {"Camera2D", "orthoHeight", ComponentFieldType::F32, 0, nullptr, "ortho_height", nullptr},
    {"Collider2D", "shape", ComponentFieldType::U8, 0, nullptr, nullptr, nullptr},
    {"Collider2D", "dimensions", ComponentFieldType::F32x2, 8, nullptr, nullptr, nullptr},
    {"Collider2D", "offset", ComponentFieldType::F32x2, 16, nullptr, nullptr, nullptr},
    {"Collider2D", "meshId", ComponentFieldType::U32, 24, nullptr, nullptr, nullptr},
    {"Collider2D", "materialId", ComponentFieldType::U32, 28, nullptr, nullptr, nullptr},
    {"Color", "value", ComponentFieldType::F32x3, 0, nullptr, nullptr, nullptr},
    {"DistanceToPlayerSquare", "value", ComponentFieldType::F32, 0, nullptr, "dist_sq", nullptr},
    {"EditorCamera", "viewport", ComponentFieldType::U8, 0, nullptr, "editor_camera", nullptr},
    {"Joint2D", "kind", ComponentFieldType::U8, 0, nullptr, nullptr, nullptr},
    {"Joint2D", "restLength", ComponentFieldType::F32, 16, nullptr, nullptr, nullptr},
    {"Joint2D", "stiffness", ComponentFieldType::F32, 20, nullptr, nullptr, nullptr},
    {"Joint2D", "damping", ComponentFieldType::F32, 24, nullptr, nullptr, nullptr},
    {"Joint2D", "breakImpulse", ComponentFieldType::F32, 28, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "velocity", ComponentFieldType::F32x2, 0, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "angularVelocity", ComponentFieldType::F32, 8, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "invMass", ComponentFieldType::F32, 12, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "invInertia", ComponentFieldType::F32, 16, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "flags", ComponentFieldType::U32, 20, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "linearDamping", ComponentFieldType::F32, 24, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "angularDamping", ComponentFieldType::F32, 28, nullptr, nullptr, nullptr},
    {"PhysicsBody2D", "gravityScale", ComponentFieldType::F32, 32, nullptr, nullptr, nullptr},
    {"PhysicsMaterialOverride2D", "friction", ComponentFieldType::F32, 0, nullptr, nullptr, nullptr},
    {"PhysicsMaterialOverride2D", "restitution", ComponentFieldType::F32, 4, nullptr, nullptr, nullptr},
    {"PhysicsMaterialOverride2D", "density", ComponentFieldType::F32, 8, nullptr, nullptr, nullptr},
    {"Position", "value", ComponentFieldType::F32x3, 0, nullptr, "pos", nullptr},
    {"Position2D", "value", ComponentFieldType::F32x2, 0, nullptr, "pos", nullptr},
    {"ReverbZone", "zoneRadius", ComponentFieldType::F32, 0, "zone_radius", "zone_radius", nullptr},
    {"ReverbZone", "rt60", ComponentFieldType::F32, 4, "rt60", "rt60", nullptr},
    {"ReverbZone", "wet", ComponentFieldType::F32, 8, "wet", "wet", nullptr},
    {"ReverbZone", "predelayMs", ComponentFieldType::F32, 12, "predelay_ms", "predelay_ms", nullptr},
    {"Rotation", "value", ComponentFieldType::Quat, 0, nullptr, "rot", nullptr},
    {"Rotation2D", "value", ComponentFieldType::F32x2, 0, nullptr, nullptr, nullptr},
    {"Scale", "value", ComponentFieldType::F32x3, 0, nullptr, "sclh_0", nullptr},
    {"Scale2D", "value", ComponentFieldType::F32x2, 0, nullptr, "scale_x", nullptr},
    {"Script", "value", ComponentFieldType::U32, 0, nullptr, "script_id", ".qvscript"},
    {"Tint", "value", ComponentFieldType::F32x4, 0, nullptr, "tint", nullptr},
    {"Velocity", "value", ComponentFieldType::F32x3, 0, nullptr, "vel", nullptr},
    {"Velocity2D", "value", ComponentFieldType::F32x2, 0, nullptr, "vel", nullptr},
    {"ZOrder", "value", ComponentFieldType::I16, 0, nullptr, "z", nullptr},
    {"UiAnchors", "minX", ComponentFieldType::F32, 0, "ui_anx0", "ui_anx0", nullptr},
    {"UiAnchors", "minY", ComponentFieldType::F32, 4, "ui_any0", "ui_any0", nullptr},
    {"UiAnchors", "maxX", ComponentFieldType::F32, 8, "ui_anx1", "ui_anx1", nullptr},
    {"UiAnchors", "maxY", ComponentFieldType::F32, 12, "ui_any1", "ui_any1", nullptr},
    {"UiBox", "flags", ComponentFieldType::U32, 0, "ui_bflags", "ui_bflags", nullptr},
    {"UiBox", "units", ComponentFieldType::U32, 4, "ui_bunits", "ui_bunits", nullptr},
    {"UiBox", "shrink", ComponentFieldType::U32, 8, "ui_shrink", "ui_shrink", nullptr},
    {"UiBox", "order", ComponentFieldType::I16, 12, "ui_order", "ui_order", nullptr},
    {"UiBox", "alignSelf", ComponentFieldType::U8, 14, "ui_aself", "ui_aself", nullptr},
    {"UiBox", "justifySelf", ComponentFieldType::U8, 15, "ui_jself", "ui_jself", nullptr},
    {"UiCanvasSize", "width", ComponentFieldType::U32, 0, "ui_size_x", "ui_size_x", nullptr},
    {"UiCanvasSize", "height", ComponentFieldType::U32, 4, "ui_size_y", "ui_size_y", nullptr},
    {"UiCanvasTint", "value", ComponentFieldType::F32x4, 0, nullptr, "ui_tint", nullptr},
    {"UiClicks", "value", ComponentFieldType::U32, 0, nullptr, "ui_clicks", nullptr},
    {"UiComputedRect", "x", ComponentFieldType::F32, 0, "ui_rx", "ui_rx", nullptr},
    {"UiComputedRect", "y", ComponentFieldType::F32, 4, "ui_ry", "ui_ry", nullptr},
    {"UiComputedRect", "w", ComponentFieldType::F32, 8, "ui_rw", "ui_rw", nullptr},
    {"UiComputedRect", "h", ComponentFieldType::F32, 12, "ui_rh", "ui_rh", nullptr},
    {"UiCorner", "value", ComponentFieldType::U8, 0, nullptr, "ui_corner", nullptr},
    {"UiDepth", "value", ComponentFieldType::U8, 0, nullptr, "ui_depth", nullptr},
    {"UiDocumentRect", "x", ComponentFieldType::F32, 0, "ui_dx", "ui_dx", nullptr},
    {"UiDocumentRect", "y", ComponentFieldType::F32, 4, "ui_dy", "ui_dy", nullptr},
    {"UiDocumentRect", "w", ComponentFieldType::F32, 8, "ui_dw", "ui_dw", nullptr},
    {"UiDocumentRect", "h", ComponentFieldType::F32, 12, "ui_dh", "ui_dh", nullptr},
    {"UiEvents", "value", ComponentFieldType::U8, 0, nullptr, "ui_events", nullptr},
    {"UiFlags", "value", ComponentFieldType::U32, 0, nullptr, "ui_flags", nullptr},
    {"UiFlex", "mode", ComponentFieldType::U8, 0, "ui_fmode", "ui_fmode", nullptr},
    {"UiFlex", "padding", ComponentFieldType::U32, 4, "ui_fpad", "ui_fpad", nullptr},
    {"UiFlex", "mainAlign", ComponentFieldType::U8, 8, "ui_fmain", "ui_fmain", nullptr},
    {"UiFlex", "crossAlign", ComponentFieldType::U8, 9, "ui_fcross", "ui_fcross", nullptr},
    {"UiFlex", "gapX", ComponentFieldType::U32, 12, "ui_fgapx", "ui_fgapx", nullptr},
    {"UiFlex", "gapY", ComponentFieldType::U32, 16, "ui_fgapy", "ui_fgapy", nullptr},
    {"UiFlex", "columns", ComponentFieldType::U32, 20, "ui_fcols", "ui_fcols", nullptr},
    {"UiFlex", "cellWidth", ComponentFieldType::U32, 24, "ui_fcw", "ui_fcw", nullptr},
    {"UiFlex", "cellHeight", ComponentFieldType::U32, 28, "ui_fch", "ui_fch", nullptr},
    {"UiFollowOffset", "value", ComponentFieldType::F32x3, 0, nullptr, "ui_foff", nullptr},
    {"UiGrow", "value", ComponentFieldType::F32, 0, nullptr, "ui_grow", nullptr},
    {"UiImage", "fit", ComponentFieldType::U8, 0, "ui_img_fit", "ui_img_fit", nullptr},
    {"UiImage", "revision", ComponentFieldType::U32, 4, "ui_img_rev", "ui_img_rev", nullptr},
    {"UiImage", "width", ComponentFieldType::U32, 8, "ui_img_w", "ui_img_w", nullptr},
    {"UiImage", "height", ComponentFieldType::U32, 12, "ui_img_h", "ui_img_h", nullptr},
    {"UiImage", "state", ComponentFieldType::U8, 16, "ui_img_st", "ui_img_st", nullptr},
    {"UiInline", "kind", ComponentFieldType::U8, 0, "ui_il_kind", "ui_il_kind", nullptr},
    {"UiInline", "byteBegin", ComponentFieldType::U32, 4, "ui_il_at", "ui_il_at", nullptr},
    {"UiInline", "byteLength", ComponentFieldType::U32, 8, "ui_il_len", "ui_il_len", nullptr},
    {"UiInline", "marginStart", ComponentFieldType::I16, 12, "ui_il_ms", "ui_il_ms", nullptr},
    {"UiInline", "marginEnd", ComponentFieldType::I16, 14, "ui_il_me", "ui_il_me", nullptr},
    {"UiInline", "edgeStart", ComponentFieldType::I16, 16, "ui_il_es", "ui_il_es", nullptr},
    {"UiInline", "edgeEnd", ComponentFieldType::I16, 18, "ui_il_ee", "ui_il_ee", nullptr},
    {"UiInline", "blockStart", ComponentFieldType::I16, 20, "ui_il_bs", "ui_il_bs", nullptr},
    {"UiInline", "blockEnd", ComponentFieldType::I16, 22, "ui_il_be", "ui_il_be", nullptr},
    {"UiInline", "verticalAlign", ComponentFieldType::U8, 24, "ui_il_va", "ui_il_va", nullptr},
    {"UiInline", "verticalShift", ComponentFieldType::I16, 26, "ui_il_vs", "ui_il_vs", nullptr},
    {"UiInline", "baseline", ComponentFieldType::I16, 28, "ui_il_base", "ui_il_base", nullptr},
    {"UiInline", "whiteSpace", ComponentFieldType::U8, 30, "ui_il_ws", "ui_il_ws", nullptr},
    {"UiInline", "lineHeightMode", ComponentFieldType::U8, 31, "ui_il_lhm", "ui_il_lhm", nullptr},
    {"UiInline", "lineHeight", ComponentFieldType::U32, 32, "ui_il_lh", "ui_il_lh", nullptr},
    {"UiInline", "offsetX", ComponentFieldType::U32, 36, "ui_il_dx", "ui_il_dx", nullptr},
    {"UiInline", "offsetY", ComponentFieldType::U32, 40, "ui_il_dy", "ui_il_dy", nullptr},
    {"UiInline", "transform", ComponentFieldType::U8, 44, "ui_il_tt", "ui_il_tt", nullptr},
    {"UiInline", "face", ComponentFieldType::U8, 45, "ui_il_face", "ui_il_face", nullptr},
    {"UiModel", "stage", ComponentFieldType::U8, 0, "ui_mdl_stage", "ui_mdl_stage", nullptr},
    {"UiModel", "flags", ComponentFieldType::U8, 1, "ui_mdl_flags", "ui_mdl_flags", nullptr},
    {"UiModel", "revision", ComponentFieldType::U32, 4, "ui_mdl_rev", "ui_mdl_rev", nullptr},
    {"UiModel", "yaw", ComponentFieldType::F32, 8, "ui_mdl_yaw", "ui_mdl_yaw", nullptr},
    {"UiModel", "pitch", ComponentFieldType::F32, 12, "ui_mdl_pitch", "ui_mdl_pitch", nullptr},
    {"UiModel", "zoom", ComponentFieldType::F32, 16, "ui_mdl_zoom", "ui_mdl_zoom", nullptr},
    {"UiModel", "playing", ComponentFieldType::U8, 20, "ui_mdl_play", "ui_mdl_play", nullptr},
    {"UiModel", "time", ComponentFieldType::F32, 24, "ui_mdl_time", "ui_mdl_time", nullptr},
    {"UiModel", "state", ComponentFieldType::U8, 28, "ui_mdl_st", "ui_mdl_st", nullptr},
    {"UiModel", "duration", ComponentFieldType::F32, 32, "ui_mdl_dur", "ui_mdl_dur", nullptr},
    {"UiPaint", "revision", ComponentFieldType::U32, 0, "ui_paint_rev", "ui_paint_rev", nullptr},
    {"UiPaint", "has", ComponentFieldType::U8, 4, "ui_paint_has", "ui_paint_has", nullptr},
    {"UiPaint", "state", ComponentFieldType::U8, 5, "ui_paint_st", "ui_paint_st", nullptr},
    {"UiPivot", "x", ComponentFieldType::F32, 0, "ui_pvx", "ui_pvx", nullptr},
    {"UiPivot", "y", ComponentFieldType::F32, 4, "ui_pvy", "ui_pvy", nullptr},
    {"UiPixelSnap", "value", ComponentFieldType::U8, 0, nullptr, "ui_pixel_snap", nullptr},
    {"UiPixelsPerMeter", "value", ComponentFieldType::F32, 0, nullptr, "ui_ppm", nullptr},
    {"UiReferenceResolution", "width", ComponentFieldType::U32, 0, "ui_ref_w", "ui_ref_w", nullptr},
    {"UiReferenceResolution", "height", ComponentFieldType::U32, 4, "ui_ref_h", "ui_ref_h", nullptr},
    {"UiResolvedCanvasSize", "width", ComponentFieldType::U32, 0, "ui_cw", "ui_cw", nullptr},
    {"UiResolvedCanvasSize", "height", ComponentFieldType::U32, 4, "ui_ch", "ui_ch", nullptr},
    {"UiScaleMode", "value", ComponentFieldType::U8, 0, nullptr, "ui_scale_mode", nullptr},
    {"UiScroll", "scroll", ComponentFieldType::U8, 0, "ui_scroll", "ui_scroll", nullptr},
    {"UiScroll", "offsetX", ComponentFieldType::F32, 4, "ui_scx", "ui_scx", nullptr},
    {"UiScroll", "offsetY", ComponentFieldType::F32, 8, "ui_scy", "ui_scy", nullptr},
    {"UiScrollExtent", "width", ComponentFieldType::F32, 0, "ui_cex", "ui_cex", nullptr},
    {"UiScrollExtent", "height", ComponentFieldType::F32, 4, "ui_cey", "ui_cey", nullptr},
    {"UiShortcut", "value", ComponentFieldType::U32, 0, nullptr, "ui_shortcut", nullptr},
    {"UiSizeClamp", "minWidth", ComponentFieldType::U32, 0, "ui_minw", "ui_minw", nullptr},
    {"UiSizeClamp", "maxWidth", ComponentFieldType::U32, 4, "ui_maxw", "ui_maxw", nullptr},
    {"UiSizeClamp", "minHeight", ComponentFieldType::U32, 8, "ui_minh", "ui_minh", nullptr},
    {"UiSizeClamp", "maxHeight", ComponentFieldType::U32, 12, "ui_maxh", "ui_maxh", nullptr},
    {"UiSizeDelta", "x", ComponentFieldType::F32, 0, "ui_sdx", "ui_sdx", nullptr},
    {"UiSizeDelta", "y", ComponentFieldType::F32, 4, "ui_sdy", "ui_sdy", nullptr},
    {"UiSizeMode", "value", ComponentFieldType::U8, 0, nullptr, "ui_szm", nullptr},
    {"UiSlice", "value", ComponentFieldType::U32, 0, nullptr, "ui_slice", nullptr},
    {"UiSortLayer", "value", ComponentFieldType::I16, 0, nullptr, "ui_sort_layer", nullptr},
    {"UiSpace", "value", ComponentFieldType::U8, 0, nullptr, "ui_space", nullptr},
    {"UiSpan", "byteBegin", ComponentFieldType::U32, 0, "ui_span_at", "ui_span_at", nullptr},
    {"UiSpan", "byteLength", ComponentFieldType::U32, 4, "ui_span_len", "ui_span_len", nullptr},
    {"UiSpan", "overrides", ComponentFieldType::U8, 8, "ui_span_set", "ui_span_set", nullptr},
    {"UiSpan", "font", ComponentFieldType::U8, 9, "ui_span_font", "ui_span_font", nullptr},
    {"UiSpan", "sizePx", ComponentFieldType::U32, 12, "ui_span_fpx", "ui_span_fpx", nullptr},
    {"UiSpan", "tint", ComponentFieldType::U32, 16, "ui_span_tint", "ui_span_tint", nullptr},
    {"UiSpan", "letterSpacing", ComponentFieldType::F32, 20, "ui_span_track", "ui_span_track", nullptr},
    {"UiSpan", "decoration", ComponentFieldType::U8, 24, "ui_span_deco", "ui_span_deco", nullptr},
    {"UiSpan", "weight", ComponentFieldType::U8, 25, "ui_span_wt", "ui_span_wt", nullptr},
    {"UiSpan", "sizeFraction", ComponentFieldType::U8, 26, "ui_span_fpxf", "ui_span_fpxf", nullptr},
    {"UiSpan", "sizeWritten", ComponentFieldType::F32, 28, "ui_span_fsz", "ui_span_fsz", nullptr},
    {"UiSpan", "verticalAlign", ComponentFieldType::U8, 32, "ui_span_va", "ui_span_va", nullptr},
    {"UiSpan", "verticalShift", ComponentFieldType::I16, 34, "ui_span_vs", "ui_span_vs", nullptr},
    {"UiSprite", "value", ComponentFieldType::U32, 0, nullptr, "ui_sprite", nullptr},
    {"UiState", "value", ComponentFieldType::U8, 0, nullptr, "ui_state", nullptr},
    {"UiTextInput", "flags", ComponentFieldType::U8, 0, "ui_in_flags", "ui_in_flags", nullptr},
    {"UiTextInput", "revision", ComponentFieldType::U32, 4, "ui_in_rev", "ui_in_rev", nullptr},
    {"UiTextInput", "caret", ComponentFieldType::U32, 8, "ui_in_caret", "ui_in_caret", nullptr},
    {"UiTextInput", "anchor", ComponentFieldType::U32, 12, "ui_in_anchor", "ui_in_anchor", nullptr},
    {"UiTextInput", "submits", ComponentFieldType::U32, 16, "ui_in_submits", "ui_in_submits", nullptr},
    {"UiTextInput", "escapes", ComponentFieldType::U32, 20, "ui_in_escapes", "ui_in_escapes", nullptr},
    {"UiTextMeasured", "width", ComponentFieldType::U32, 0, "ui_tmw", "ui_tmw", nullptr},
    {"UiTextMeasured", "height", ComponentFieldType::U32, 4, "ui_tmh", "ui_tmh", nullptr},
    {"UiTextRevision", "value", ComponentFieldType::U32, 0, nullptr, "ui_text_rev", nullptr},
    {"UiTextStyle", "font", ComponentFieldType::U8, 0, "ui_font", "ui_font", nullptr},
    {"UiTextStyle", "sizePx", ComponentFieldType::U32, 4, "ui_fpx", "ui_fpx", nullptr},
    {"UiTextStyle", "align", ComponentFieldType::U8, 8, "ui_talign", "ui_talign", nullptr},
    {"UiTextStyle", "wrap", ComponentFieldType::U8, 9, "ui_twrap", "ui_twrap", nullptr},
    {"UiTextStyle", "letterSpacing", ComponentFieldType::F32, 12, "ui_tspace", "ui_tspace", nullptr},
    {"UiTextStyle", "lineSpacing", ComponentFieldType::F32, 16, "ui_lspace", "ui_lspace", nullptr},
    {"UiTextStyle", "weight", ComponentFieldType::U8, 20, "ui_fweight", "ui_fweight", nullptr},
    {"UiTextStyle", "sizeFraction", ComponentFieldType::U8, 21, "ui_fpxf", "ui_fpxf", nullptr},
    {"UiTextStyle", "sizeWritten", ComponentFieldType::F32, 24, "ui_fsz", "ui_fsz", nullptr},
    {"UiTextStyle", "lineHeightMode", ComponentFieldType::U8, 28, "ui_lhm", "ui_lhm", nullptr},
    {"UiTextStyle", "lineHeight", ComponentFieldType::U32, 32, "ui_lh", "ui_lh", nullptr},
    {"UiTextStyle", "whiteSpace", ComponentFieldType::U8, 36, "ui_twhite", "ui_twhite", nullptr},
    {"UiTextStyle", "transform", ComponentFieldType::U8, 37, "ui_tcase", "ui_tcase", nullptr},
    {"UiTextStyle", "wordBreak", ComponentFieldType::U8, 38, "ui_twbrk", "ui_twbrk", nullptr},
    {"UiTextStyle", "wordSpacing", ComponentFieldType::F32, 40, "ui_wspace", "ui_wspace", nullptr},
    {"UiTextStyle", "textIndent", ComponentFieldType::F32, 44, "ui_tindent", "ui_tindent", nullptr},
    {"UiTextStyle", "lineClamp", ComponentFieldType::U8, 48, "ui_tclamp", "ui_tclamp", nullptr},
    {"UiTextStyle", "smoothing", ComponentFieldType::U8, 49, "ui_tsmooth", "ui_tsmooth", nullptr},
    {"UiTextStyle", "baseDirection", ComponentFieldType::U8, 50, "ui_tdir", "ui_tdir", nullptr},
    {"UiUnits", "value", ComponentFieldType::U8, 0, nullptr, "ui_units", nullptr},
    {"UiVector", "aspect", ComponentFieldType::U8, 0, "ui_vec_aspect", "ui_vec_aspect", nullptr},
    {"UiVector", "revision", ComponentFieldType::U32, 4, "ui_vec_rev", "ui_vec_rev", nullptr},
    {"UiVector", "width", ComponentFieldType::U32, 8, "ui_vec_rw", "ui_vec_rw", nullptr},
    {"UiVector", "height", ComponentFieldType::U32, 12, "ui_vec_rh", "ui_vec_rh", nullptr},
    {"UiVector", "state", ComponentFieldType::U8, 16, "ui_vec_st", "ui_vec_st", nullptr},
    {"UiViewOrigin", "x", ComponentFieldType::F32, 0, "ui_vx", "ui_vx", nullptr},
    {"UiViewOrigin", "y", ComponentFieldType::F32, 4, "ui_vy", "ui_vy", nullptr},
    {"UiViewport", "rate", ComponentFieldType::U8, 0, nullptr, "ui_rate", nullptr},
    {"UiZ", "value", ComponentFieldType::I16, 0, nullptr, "ui_z", nullptr},
};

// Text comparison in which a missing string is a value of its own: nullptr equals only nullptr and
// differs from "". The null test has to come first, because strcmp on a null pointer is undefined
// behaviour.
bool SameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// Byte width of a field, used to prove that it ends inside the value struct. Lanes alone are not
// enough, since U8 and I16 have one lane each but are narrower than four bytes.
uint32_t BytesOf(ComponentFieldType type) {
    switch (type) {
        case ComponentFieldType::U8: return 1;
        case ComponentFieldType::I16: return 2;
        case ComponentFieldType::U32: return 4;
        // The float types are 4 bytes per lane: F32x3 gives 4 * 3 = 12 and Quat gives 4 * 4 = 16.
        // A code without lanes would come out as 0 bytes.
        default: return 4 * ComponentFieldTypeLanes(type);
    }
}

// Makes a failure message readable for both cases. The null check is needed because a std::string
// must not be built from a null pointer, and the quotes keep a real text "(null)" apart from a
// missing one.
std::string Show(const char* text) { return text == nullptr ? "(null)" : std::string("\"") + text + "\""; }

}  // namespace

// Compares totals, which catches what the row-by-row tests cannot: a component registered without
// a row in the tables. Probes are left out, so the result does not depend on which registry tests
// ran earlier in the same process.
TEST(ComponentCatalogue, CountsOfDescriptorsInfosAndMarkedNames) {
    size_t descriptors = 0, infos = 0, marked = 0;
    for (const auto& [name, d] : ComponentDescriptorRegistry::Descriptors()) descriptors += IsProbe(name) ? 0 : 1;
    for (const auto& [name, i] : ComponentDescriptorRegistry::Infos()) infos += IsProbe(name) ? 0 : 1;
    for (const std::string& name : ComponentDescriptorRegistry::MarkedNames()) marked += IsProbe(name) ? 0 : 1;
    // 87 rows less the seven that have only an info.
    EXPECT_EQ(descriptors, 80u);
    // 87 rows less the nine without a key column.
    EXPECT_EQ(infos, 78u);
    // The 46 components whose names start with "Ui", plus StaticRenderable.
    EXPECT_EQ(marked, 47u);
}

// Takes each row, looks its name up in the descriptors, the infos and the marked names separately,
// and compares what it finds. Absence is checked as strictly as presence.
TEST(ComponentCatalogue, EveryComponentAsPublished) {
    size_t expectedDescriptors = 0;
    for (const ExpectedComponent& e : kExpectedComponents) {
        // Adds the component name to any failure below, since the assertions themselves print only
        // values.
        SCOPED_TRACE(e.name);
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(e.name);
        // An assertion rather than an expectation: a mismatch here ends the whole test, so the
        // rows after it are not compared in that run.
        ASSERT_EQ(d != nullptr, e.hasDescriptor);
        if (d != nullptr) {
            ++expectedDescriptors;
            EXPECT_STREQ(d->name, e.name);
            EXPECT_STREQ(d->label, e.label);
            // SameText tells a missing key column from an empty one, and Show keeps the message
            // printable when either side is null.
            EXPECT_TRUE(SameText(d->keyColumn, e.keyColumn)) << Show(d->keyColumn) << " vs " << Show(e.keyColumn);
            EXPECT_EQ(d->valueSize, e.valueSize);
            EXPECT_EQ(d->fieldCount, e.fieldCount);
            // The pointer is null exactly when the count is 0, so neither a table without a count
            // nor a count without a table gets through.
            EXPECT_EQ(d->fields == nullptr, e.fieldCount == 0);
            EXPECT_EQ(d->derived, e.derived);
            EXPECT_EQ(d->secondFlag, e.secondFlag);
        }
        // Looked up independently of the descriptor, because either record can exist alone:
        // Material has only an info, Color only a descriptor.
        const ComponentInfo* info = ComponentDescriptorRegistry::FindInfo(e.name);
        ASSERT_EQ(info != nullptr, e.hasInfo);
        if (info != nullptr) {
            EXPECT_STREQ(info->name, e.name);
            // The same expected label as for the descriptor, which keeps the two records from
            // drifting apart.
            EXPECT_STREQ(info->label, e.label);
            EXPECT_TRUE(SameText(info->keyColumn, e.keyColumn));
            EXPECT_EQ(info->spansColumns, e.infoSpans);
            EXPECT_EQ(info->derived, e.infoDerived);
            EXPECT_EQ(info->marked, e.marked);
        }
        // Read from the set itself rather than from the info's flag. A name can be marked without
        // having an info, and only the set would show that.
        const bool isMarked = ComponentDescriptorRegistry::MarkedNames().count(e.name) != 0;
        EXPECT_EQ(isMarked, e.marked != 0);
    }
    // Ties the table to the total in the first test: if rows and registry were changed together
    // but the total was not, this would fail.
    EXPECT_EQ(expectedDescriptors, 80u);
}

// Walks the flat field list once and rebuilds each component's field index from the row order. It
// checks both directions: each expected row matches the field at its index, and each table ends
// exactly where its rows end.
TEST(ComponentCatalogue, EveryFieldAsPublished) {
    // Field tables in order: walk the expected list per component.
    std::string current;
    // Position inside the current component's table, restarted at every change of component.
    uint32_t index = 0;
    size_t checked = 0;
    for (const ExpectedField& e : kExpectedFields) {
        // Compares contents, since one side is a std::string. The initial empty string differs
        // from the first component's name, so the first row also starts a block.
        if (current != e.component) {
            current = e.component;
            index = 0;
        }
        SCOPED_TRACE(std::string(e.component) + "." + e.field);
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(e.component);
        // Must stop the test, because everything below dereferences the descriptor.
        ASSERT_NE(d, nullptr);
        // Guards the array access on the next line. One expected row too many for a component
        // stops the test here instead of reading past its field table.
        ASSERT_LT(index, d->fieldCount);
        const ComponentField& f = d->fields[index];
        EXPECT_STREQ(f.name, e.field);
        EXPECT_EQ(f.type, e.type);
        EXPECT_EQ(f.offset, e.offset);
        // Checks the column stored in the field record itself. What the descriptor makes of it is
        // checked separately below, so a fault in the data and a fault in the resolution show up
        // as different failures.
        EXPECT_TRUE(SameText(f.column, e.ownColumn)) << Show(f.column) << " vs " << Show(e.ownColumn);
        EXPECT_TRUE(SameText(f.assetKind, e.assetKind));
        // The effective column, after a lone field without a column has fallen back to the key
        // column.
        EXPECT_TRUE(SameText(d->FieldColumn(index), e.resolvedColumn))
            << Show(d->FieldColumn(index)) << " vs " << Show(e.resolvedColumn);
        // Without a column there are no lanes, whatever the type: Collider2D's "dimensions" is
        // F32x2 but answers 0, while Position's "value" is F32x3 with column "pos" and answers 3.
        EXPECT_EQ(d->FieldLaneCount(index), e.resolvedColumn ? ComponentFieldTypeLanes(e.type) : 0u);
        // Every field lies inside the value struct.
        EXPECT_LE(f.offset + BytesOf(f.type), d->valueSize);
        // Advanced before the end-of-block check, so that there it equals the number of rows seen:
        // after the last AudioSource row it is 7, the same as the field count.
        ++index;
        ++checked;
        // The last expected field of a component closes its table.
        const ExpectedField* next = &e + 1;
        // The end test must come first, because for the last row next points one past the array
        // and may not be read. The address arithmetic works only because e is a reference to the
        // array element and not a copy.
        if (next == std::end(kExpectedFields) || current != next->component) {
            // Catches a field present in the descriptor but missing from the expected list. The
            // opposite case was stopped by the range assertion above.
            EXPECT_EQ(index, d->fieldCount);
        }
    }
    // Confirms that the loop compared every row, with none skipped.
    EXPECT_EQ(checked, std::size(kExpectedFields));
    // Components with fields all appear in the field list.
    for (const ExpectedComponent& c : kExpectedComponents) {
        // Only a descriptor with fields needs rows: Material has no descriptor, and Animator has
        // one without fields.
        if (!c.hasDescriptor || c.fieldCount == 0) continue;
        bool listed = false;
        // Finds whether the component has at least one row. This is needed because the loop above
        // visits only components that are in the list; one whose rows were all missing would never
        // be looked at. Once listed is true, the strcmp is no longer evaluated.
        for (const ExpectedField& f : kExpectedFields) listed = listed || std::strcmp(f.component, c.name) == 0;
        EXPECT_TRUE(listed) << c.name;
    }
}

// Pins the lookup to a whole-name match: other case, a trailing space and a shortened name all
// miss. Absent or empty names are answered with nullptr, so callers can test the result alone.
TEST(ComponentCatalogue, LookupsAreCaseSensitiveAndExact) {
    EXPECT_NE(ComponentDescriptorRegistry::Find("Position"), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find("position"), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find("Position "), nullptr);
    // Goes through the std::string form, so exact matching is checked there as well as in the
    // pointer form.
    EXPECT_EQ(ComponentDescriptorRegistry::Find(std::string("Positio")), nullptr);
    // A null name is a legal question with the answer nullptr. The cast spells out that the
    // pointer form is the one under test.
    EXPECT_EQ(ComponentDescriptorRegistry::Find(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::Find(""), nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(static_cast<const char*>(nullptr)), nullptr);
    // The string and the NUL-terminated forms find the same record.
    EXPECT_EQ(ComponentDescriptorRegistry::Find(std::string("UiBox")), ComponentDescriptorRegistry::Find("UiBox"));
}

// States by name which components have just one of the two records. Code that expects both for
// every component would meet a null pointer on these.
TEST(ComponentCatalogue, InfoOnlyAndDescriptorOnlyComponents) {
    // These seven are all the rows of the table with hasDescriptor false.
    for (const char* name : {"Material", "Mesh", "ViewMatrix", "CsgBrush", "DirectionalLight", "LightColor", "PointLight"}) {
        EXPECT_EQ(ComponentDescriptorRegistry::Find(name), nullptr) << name;
        EXPECT_NE(ComponentDescriptorRegistry::FindInfo(name), nullptr) << name;
    }
    // Eight components with a descriptor but no info; each has a null key column in the table.
    // Rotation2D is also of this kind and is covered by its table row.
    for (const char* name : {"Color", "InActive", "Occluder", "PlayerInputTag", "PlayerTag", "Point", "Static", "VoxelChunk"}) {
        EXPECT_NE(ComponentDescriptorRegistry::Find(name), nullptr) << name;
        EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(name), nullptr) << name;
    }
}

// Spot checks of column resolution on the real catalogue: columns shared between components,
// components whose fields have no column, and field indexes past the end.
TEST(ComponentCatalogue, ColumnResolutionOfSharedAndMissingColumns) {
    struct Case {
        const char* component;
        // Index into the component's field table. It may lie past the end on purpose, since the
        // two resolving methods must answer that case themselves.
        uint32_t field;
        const char* column;
        // Zero wherever the column is nullptr, and otherwise the lane count of the field's type.
        uint32_t lanes;
    };
    // A column name alone does not fix the width: "rot" has 1 lane for Angle2D and 4 for Rotation,
    // and "pos" has 3 for Position and 2 for Position2D. Collider2D has five fields, so index 4 is
    // its last field and index 5 is past the end, yet both answer nullptr and 0. UiSpan's index 12
    // is the last of its 13 fields.
    const Case cases[] = {
        {"Angle2D", 0, "rot", 1},      {"Rotation", 0, "rot", 4},        {"Position", 0, "pos", 3},
        {"Position2D", 0, "pos", 2},   {"Velocity2D", 0, "vel", 2},      {"EditorCamera", 0, "editor_camera", 1},
        {"ZOrder", 0, "z", 1},         {"Color", 0, nullptr, 0},         {"Rotation2D", 0, nullptr, 0},
        {"Collider2D", 0, nullptr, 0}, {"Collider2D", 4, nullptr, 0},    {"Collider2D", 5, nullptr, 0},
        {"UiAnchors", 3, "ui_any1", 1}, {"UiCanvasTint", 0, "ui_tint", 4}, {"UiFollowOffset", 0, "ui_foff", 3},
        {"UiSpan", 12, "ui_span_vs", 1}, {"Script", 0, "script_id", 1},  {"UiInline", 19, nullptr, 0},
    };
    for (const Case& c : cases) {
        // The index is part of the trace because some components appear more than once.
        SCOPED_TRACE(std::string(c.component) + " field " + std::to_string(c.field));
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(c.component);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(SameText(d->FieldColumn(c.field), c.column)) << Show(d->FieldColumn(c.field));
        EXPECT_EQ(d->FieldLaneCount(c.field), c.lanes);
    }
    // Fixes the meaning of the case with index 19 above: it is the first index past the end. If
    // UiInline gained a field, that case would no longer test the range check.
    EXPECT_EQ(ComponentDescriptorRegistry::Find("UiInline")->fieldCount, 19u);
    // The last listed field starts at byte 50 and is one byte wide, so it ends at 51. The size is
    // that of the whole struct and not the end of its last field.
    EXPECT_EQ(ComponentDescriptorRegistry::Find("UiTextStyle")->valueSize, 52u);
}

// Checks what a value-initialised struct holds before anything is written to it. Exact float
// comparison is sound here, as 0, 0.5 and 1 are represented exactly.
TEST(ComponentCatalogue, ValueStructDefaultsOfThe2DPhysicsComponents) {
    // The two dimensions start at 0.5, so a default collider is not the same as a zero-filled
    // buffer of the same size.
    const Collider2DComponent collider{};
    EXPECT_EQ(collider.dimensions[0], 0.5f);
    EXPECT_EQ(collider.dimensions[1], 0.5f);
    EXPECT_EQ(collider.shape, 0);
    EXPECT_EQ(collider.offset[0], 0.0f);
    EXPECT_EQ(collider.meshId, 0u);
    // Gravity scale starts at 1 while the inverse mass starts at 0. Here too, clearing the memory
    // would give a different value from default construction.
    const PhysicsBody2DComponent body{};
    EXPECT_EQ(body.gravityScale, 1.0f);
    EXPECT_EQ(body.invMass, 0.0f);
    EXPECT_EQ(body.flags, 0u);
}

// Shows how a raw value buffer is addressed through the descriptor: FieldPointer yields base plus
// offset for float types and nullptr for the rest. Code that writes floats through the result must
// therefore test it first.
TEST(ComponentCatalogue, FieldPointerFillsOnlyFloatFields) {
    // A scene value buffer for Collider2D: the float fields are reachable, the integers not.
    const ComponentDescriptor* d = ComponentDescriptorRegistry::Find("Collider2D");
    ASSERT_NE(d, nullptr);
    // Sized from the descriptor, 32 bytes for Collider2D, so every field offset lies inside it.
    std::vector<uint8_t> buffer(d->valueSize, 0);
    // Collects names in table order, which is why the checks at the end can rely on positions 0
    // and 1.
    std::vector<const char*> reachable;
    for (uint32_t i = 0; i < d->fieldCount; ++i) {
        void* p = ComponentDescriptor::FieldPointer(buffer.data(), d->fields[i]);
        if (p != nullptr) {
            // For "dimensions" this is byte 8 of the buffer and for "offset" byte 16.
            EXPECT_EQ(static_cast<uint8_t*>(p), buffer.data() + d->fields[i].offset);
            reachable.push_back(d->fields[i].name);
        }
    }
    // Two of the five fields are F32x2; the others are one U8 and two U32. It must be an
    // assertion, because the next two lines index the vector.
    ASSERT_EQ(reachable.size(), 2u);
    EXPECT_STREQ(reachable[0], "dimensions");
    EXPECT_STREQ(reachable[1], "offset");
}

// ---- the registry's own rules, with probe components ----

namespace {
// A single field without its own column, the shape that may borrow the key column. The registry
// stores the pointer to such a table and not a copy, so the tables need static lifetime.
constexpr ComponentField kProbeFieldsA[] = {
    {"a", ComponentFieldType::F32, 0, nullptr, nullptr},
};
// Two fields, the second without a column. The first covers bytes 0 to 7 and the second 8 to 11,
// which gives the value size of 12 used with this table below.
constexpr ComponentField kProbeFieldsB[] = {
    {"b0", ComponentFieldType::F32x2, 0, "probe_b0", nullptr},
    {"b1", ComponentFieldType::U32, 8, nullptr, nullptr},
};
// A name no earlier test or repeat of this process registered or marked; the registry keeps
// the pointer, so the text lives as long as the process.
const char* FreshName(const char* base) {
    // A deque, because push_back at its end leaves existing elements where they are. A vector
    // could move the strings when it grows, and the pointers already handed to the registry would
    // dangle.
    static std::deque<std::string> names;
    // The suffix is the number of names made so far, shared by all bases: the first call gives
    // "_0" and the next "_1", whatever the base. It is worked out before the push, so it never
    // repeats.
    names.push_back(std::string(base) + "_" + std::to_string(names.size()));
    return names.back().c_str();
}
// One field for each behaviour: F32 at 0, I16 at 4, U8 at 6, Quat at 8 to 23, and a type code
// outside the known range at 24. With four bytes for the last one the value size is 28. Each field
// has its own column, so any 0 in the lane counts comes from the type or the index and not from a
// missing column.
constexpr ComponentField kProbeFieldsFive[] = {
    {"f0", ComponentFieldType::F32, 0, "c0", nullptr},  {"f1", ComponentFieldType::I16, 4, "c1", nullptr},
    {"f2", ComponentFieldType::U8, 6, "c2", nullptr},   {"f3", ComponentFieldType::Quat, 8, "c3", nullptr},
    {"f4", static_cast<ComponentFieldType>(9), 24, "c4", nullptr},
};
}  // namespace

// Covers the two outcomes of Register. A missing name is refused without a trace, and a known name
// has its record overwritten in place.
TEST(ComponentRegistry, RefusesEmptyNamesAndReplacesOnReRegistration) {
    // Taken with the probes included, so the later comparisons are relative and hold in any test
    // order.
    const size_t before = ComponentDescriptorRegistry::Descriptors().size();
    // Everything but the name is usable here and in the next call, so the refusal can come only
    // from the name.
    EXPECT_FALSE(ComponentDescriptorRegistry::Register({"", "x", "k", kProbeFieldsA, 1, 4, 0, 0}));
    EXPECT_FALSE(ComponentDescriptorRegistry::Register({nullptr, "x", "k", kProbeFieldsA, 1, 4, 0, 0}));
    // A refused call must not leave an entry behind.
    EXPECT_EQ(ComponentDescriptorRegistry::Descriptors().size(), before);
    EXPECT_EQ(ComponentDescriptorRegistry::Find(""), nullptr);

    // A fixed name would already exist when the test is repeated in one process, and the final
    // count of one new entry would then fail.
    const char* swap = FreshName("ProbeSwap");
    ASSERT_TRUE(ComponentDescriptorRegistry::Register({swap, "first", "probe_k", kProbeFieldsA, 1, 4, 0, 0}));
    const ComponentDescriptor* first = ComponentDescriptorRegistry::Find(swap);
    ASSERT_NE(first, nullptr);
    // Pointer equality, not equal contents: the registry refers to the caller's table.
    EXPECT_EQ(first->fields, kProbeFieldsA);
    // Every value but the name and the last flag differs from the first registration. The null key
    // column is accepted, whereas RegisterInfo would refuse it.
    ASSERT_TRUE(ComponentDescriptorRegistry::Register({swap, "second", nullptr, kProbeFieldsB, 2, 12, 1, 0}));
    const ComponentDescriptor* second = ComponentDescriptorRegistry::Find(swap);
    ASSERT_NE(second, nullptr);
    // As the record is overwritten, a pointer obtained earlier now shows the new contents:
    // first->fields is the second table from here on.
    EXPECT_EQ(second, first);  // the same map node: pointers stay valid
    EXPECT_EQ(second->fields, kProbeFieldsB);
    EXPECT_STREQ(second->label, "second");
    // Two successful registrations under one name add one entry.
    EXPECT_EQ(ComponentDescriptorRegistry::Descriptors().size(), before + 1);
}

// An info is accepted only with both a name and a key column. Refusals are checked before the
// successful call, which keeps the size comparison valid even when "ProbeInfo" is already there
// from an earlier repeat.
TEST(ComponentRegistry, InfoNeedsNameAndKeyColumn) {
    const size_t before = ComponentDescriptorRegistry::Infos().size();
    // The name is valid in this call and the next, so they isolate the key column; the third does
    // the reverse.
    EXPECT_FALSE(ComponentDescriptorRegistry::RegisterInfo("ProbeNoKey", "l", "", 0, 0));
    EXPECT_FALSE(ComponentDescriptorRegistry::RegisterInfo("ProbeNoKey", "l", nullptr, 0, 0));
    EXPECT_FALSE(ComponentDescriptorRegistry::RegisterInfo("", "l", "k", 0, 0));
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo("ProbeNoKey"), nullptr);
    // Three refusals, no new entry.
    EXPECT_EQ(ComponentDescriptorRegistry::Infos().size(), before);
    ASSERT_TRUE(ComponentDescriptorRegistry::RegisterInfo("ProbeInfo", "l", "k", 1, 1));
    const ComponentInfo* info = ComponentDescriptorRegistry::FindInfo("ProbeInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->spansColumns, 1);
    EXPECT_EQ(info->derived, 1);
    // A new info starts unmarked as long as its name has not been marked; neither of the flags
    // passed in sets this one.
    EXPECT_EQ(info->marked, 0);
}

// Marks and infos may arrive in either order. This matters for registrations made before main,
// where the order across source files is not fixed by the language.
TEST(ComponentRegistry, MarkBeforeOrAfterTheInfoLeavesItMarked) {
    // Marks last as long as the process. With fixed names a repeat would find the late one already
    // marked, and the check for 0 before its marking would fail.
    const char* early = FreshName("ProbeUiEarly");
    const char* late = FreshName("ProbeUiLate");
    const char* unregistered = FreshName("ProbeUnregistered");
    // No info with this name exists yet, so the mark has to be remembered by name until one is
    // registered.
    ComponentDescriptorRegistry::MarkUiOwned(early);
    ASSERT_TRUE(ComponentDescriptorRegistry::RegisterInfo(early, "l", "k", 0, 0));
    // Registering the info has to consult the remembered marks to get this result.
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(early)->marked, 1);

    ASSERT_TRUE(ComponentDescriptorRegistry::RegisterInfo(late, "l", "k", 0, 0));
    // Establishes the unmarked state first; without it the check after marking would prove
    // nothing.
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(late)->marked, 0);
    // The opposite path: the info already exists, so marking has to update it as well as remember
    // the name.
    ComponentDescriptorRegistry::MarkUiOwned(late);
    ComponentDescriptorRegistry::MarkUiOwned(late);  // a second mark changes nothing
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(late)->marked, 1);
    // Re-registering a marked info keeps it marked.
    ASSERT_TRUE(ComponentDescriptorRegistry::RegisterInfo(late, "l2", "k", 0, 0));
    // The replacing record arrives without a mark, so the registry must apply the remembered one
    // again.
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(late)->marked, 1);

    // Taken after the two names above were marked, so only the three calls that follow can change
    // it.
    const size_t marks = ComponentDescriptorRegistry::MarkedNames().size();
    // A mark without an info is kept. The next two calls, with an empty and a null name, are
    // ignored, so the set grows by one and not by three.
    ComponentDescriptorRegistry::MarkUiOwned(unregistered);
    ComponentDescriptorRegistry::MarkUiOwned("");
    ComponentDescriptorRegistry::MarkUiOwned(nullptr);
    EXPECT_EQ(ComponentDescriptorRegistry::MarkedNames().size(), marks + 1);
    // Marking does not create an info.
    EXPECT_EQ(ComponentDescriptorRegistry::FindInfo(unregistered), nullptr);
}

// Checks the descriptor's own methods on local objects that never enter the registry, so the edge
// cases need no clean-up and do not affect any count.
TEST(ComponentRegistry, FieldColumnLanesAndPointers) {
    const ComponentDescriptor five{"ProbeFive", "l", "c0", kProbeFieldsFive, 5, 28, 0, 0};
    EXPECT_STREQ(five.FieldColumn(0), "c0");
    // Index 3 is the Quat field, whose four lanes come from its type.
    EXPECT_EQ(five.FieldLaneCount(3), 4u);
    // The field has the column "c4", so the 0 comes from the type code alone.
    EXPECT_EQ(five.FieldLaneCount(4), 0u);  // code 9: no storage lanes
    // Five fields make 4 the last valid index. At 5 both methods answer "nothing" instead of
    // reading past the table.
    EXPECT_EQ(five.FieldColumn(5), nullptr);
    EXPECT_EQ(five.FieldLaneCount(5), 0u);
    // A count of 3 with a null table: index 0 passes the range check, so the methods must also
    // test the pointer before using it.
    const ComponentDescriptor noFields{"ProbeNone", "l", "k", nullptr, 3, 4, 0, 0};
    EXPECT_EQ(noFields.FieldColumn(0), nullptr);
    // A single field without its own column and without a key column has no storage.
    const ComponentDescriptor noKey{"ProbeNoKey", "l", "", kProbeFieldsA, 1, 4, 0, 0};
    EXPECT_EQ(noKey.FieldColumn(0), nullptr);
    // Several fields: the key column is not borrowed by a field without a column.
    const ComponentDescriptor two{"ProbeTwo", "l", "probe_key", kProbeFieldsB, 2, 12, 0, 0};
    // A field's own column wins over the key column, which is "probe_key" here.
    EXPECT_STREQ(two.FieldColumn(0), "probe_b0");
    // The counterpart to Angle2D, whose lone field takes the key column. With several fields that
    // would place two different values in the same column.
    EXPECT_EQ(two.FieldColumn(1), nullptr);

    // Larger than the 28 bytes the five probe fields need, so each address formed below stays
    // inside it.
    uint8_t buffer[32] = {};
    // Offset 0 gives the buffer's own address, which is still distinct from the nullptr of the
    // refusals below.
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsFive[0]), buffer + 0);
    // Quat counts as a float type and is reachable like F32.
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsFive[3]), buffer + 8);
    // This and the next three calls cover I16, U8, an unknown code and U32. Having one lane is not
    // enough to be reachable: the integer types have one as well.
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsFive[1]), nullptr);
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsFive[2]), nullptr);
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsFive[4]), nullptr);
    EXPECT_EQ(ComponentDescriptor::FieldPointer(buffer, kProbeFieldsB[1]), nullptr);
    // A null buffer is answered with nullptr even for a float field, so no offset is added to a
    // null pointer.
    EXPECT_EQ(ComponentDescriptor::FieldPointer(nullptr, kProbeFieldsFive[0]), nullptr);
}

// Runs through every value a one-byte type code can take, so unknown codes are shown to answer 0
// rather than some leftover value.
TEST(ComponentRegistry, LanesPerTypeCode) {
    // Indexed by type code. The two fours fit the two four-lane types, F32x4 and Quat; the integer
    // types have one lane each, like F32.
    const uint32_t expected[] = {1, 2, 3, 4, 4, 1, 1, 1};
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
    // would never end.
    for (uint32_t code = 0; code < 256; ++code)
        EXPECT_EQ(ComponentFieldTypeLanes(static_cast<uint8_t>(code)), code < 8 ? expected[code] : 0u) << code;
}

// Fixes the iteration order of the descriptors, which anything that lists components from the
// registry gets to see. Probes may stay in, because the order has to hold for whatever names are
// present.
TEST(ComponentRegistry, NamesOrderedByBytes) {
    // The naive model: the same names sorted by unsigned byte comparison.
    std::vector<std::string> names;
    // Copied in the registry's own order, which is the thing under test.
    for (const auto& [name, d] : ComponentDescriptorRegistry::Descriptors()) names.push_back(name);
    std::vector<std::string> model = names;
    // Spells the rule out by hand instead of using the string's operator, so the expected order
    // does not rest on the comparison being tested. The first differing byte decides:
    // "UiViewOrigin" comes before "UiViewport", since 'O' is 79 and 'p' is 112.
    std::sort(model.begin(), model.end(), [](const std::string& a, const std::string& b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        // Reached only when one name is the beginning of the other or both are equal. The shorter
        // goes first, so "Position" precedes "Position2D". Equal names give false, as std::sort
        // requires of its comparison.
        return a.size() < b.size();
    });
    // Compares whole sequences, so a single pair out of place is enough to fail.
    EXPECT_EQ(names, model);
}
