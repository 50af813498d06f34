#pragma once
// The records that baked panels share: manifest entries, element snapshots and plans, the
// render request and result, atlas pages and the process-wide bake state. Main thread only.
#include "Ui/Bake/UiBakeQuadUvs.h"
#include "Ui/Tables/UiElementFlags.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

// One baked panel as the manifest records it.
struct UiBakeEntry {
    uint64_t eid = 0;
    uint64_t canvas = 0;
    std::string uuid;  // hexadecimal text, letter case as written
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    uint64_t qp = 0;  // 0: the canvas
    float ox = 0.0f, oy = 0.0f;
    int16_t z = 0;
    uint32_t ss = 1;
    uint64_t token = 0;
    bool stale = false;
    UiBakeAtlasBlock block;  // paged, pg, ax, ay, aw, ah, apw, aph
};

struct UiBakeParseResult {
    bool ok = false;
    std::string message;
    int32_t line = 0;
};

// A snapshot of one element's columns, taken when a bake root is resolved.
struct UiBakeElement {
    uint64_t entity = 0;
    uint64_t parent = 0;
    uint8_t depth = 0;
    uint16_t anx0 = 0, any0 = 0, anx1 = 0, any1 = 0;
    float pos0 = 0, pos1 = 0;
    float vel0 = 0, vel1 = 0;
    uint16_t sdx = 0, sdy = 0;
    uint8_t units = 0;
    uint8_t pvx = 0, pvy = 0;
    uint16_t rot = 0;
    int16_t z = 0;
    uint16_t grow = 0;
    uint32_t sprite = 0;
    uint32_t tint = 0;
    uint16_t flags = 0;
    uint32_t slice = 0;
    uint8_t corner = 0;
    uint64_t textKey = 0;  // 0 without a UiText row
    bool isStatic = false;
    bool hasText = false;
    bool hasViewport = false;
    bool hasPaint = false;
    bool active = false;
    bool hiddenByState = false;
    float rx = 0, ry = 0, rw = 0, rh = 0;  // resolved rectangle in canvas pixels (not hashed)
};

struct UiBakeCanvasInfo {
    bool resolved = false;
    uint16_t width = 0, height = 0;
    uint32_t tint = 0xFFFFFFFFu;
    bool pixelSnap = true;
    bool displayBlend = false;  // ui_blend 1: the canvas blends in display space
};

// Refusal kinds, 0 eligible; messages through UiBake::RefusalMessage.
enum class UiBakeRefusal : uint8_t {
    Eligible = 0,
    NothingToBake = 1,
    NotStatic = 2,
    LiveText = 3,
    Viewport = 4,
    AlreadyBakedOut = 5,
    ZeroArea = 6,
    TooLarge = 7,
    AncestorClips = 8,
    Hidden = 9,
    NotActive = 10,
    OverlapAfter = 11,
    Paint = 12,
};

struct UiBakeVerdict {
    uint8_t kind = 1;
    uint64_t offending = 0;
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    uint32_t texelW = 0, texelH = 0;
    uint32_t elementCount = 0;
};

struct UiBakeTokenInputs {
    uint32_t one = 1;
    uint32_t fontRevision = 0;
    int32_t canvasW = 0, canvasH = 0;
    uint32_t ss = 1;
    uint32_t displayBlend = 0;  // 1: the canvas blends in display space (hashed only then)
};

struct UiBakePlan {
    bool ok = false;
    std::string message;
    uint64_t root = 0;
    uint64_t canvas = 0;
    std::vector<UiBakeElement> elements;  // depth, then entity id ascending
    UiBakeTokenInputs inputs;
    uint64_t token = 0;
    UiBakeVerdict verdict;
    bool pixelSnap = true;
    bool displayBlend = false;
    int16_t z = 0;
    uint64_t qp = 0;
    float ox = 0, oy = 0;
};

struct UiBakeRect {
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
};

struct UiBakeRenderRequest {
    uint64_t canvas = 0;
    const UiBakeElement* elements = nullptr;
    uint32_t count = 0;
    UiBakeRect rect;
    uint32_t texelW = 0, texelH = 0;
    uint32_t canvasTint = 0xFFFFFFFFu;
    bool pixelSnap = true;
    bool displayBlend = false;  // draw as the canvas does, blending in display space
    bool ownTexture = false;
};

struct UiBakeRenderResult {
    bool ok = false;
    std::string message;
    std::vector<uint8_t> encoded;  // PNG, own textures only
    std::vector<uint8_t> texels;   // RGBA8 straight alpha, rows top to bottom
    uint32_t width = 0, height = 0;
};

// The outcome of one bake.
struct UiBakeResult {
    bool ok = false;
    std::string message;
    uint64_t root = 0;
    uint64_t quad = 0;
    std::string textureId;
    UiBakeRect rect;
    uint32_t elementCount = 0;
    uint32_t texelW = 0, texelH = 0;
    uint64_t token = 0;      // placement mixed in
    uint64_t planToken = 0;  // content token alone
    UiBakeAtlasBlock block;
};

// Where the baked quad goes.
struct UiBakeQuad {
    UiBakeRect rect;
    uint64_t qp = 0;
    float ox = 0, oy = 0;
    int16_t z = 0;
};

// What the texture asset write returns.
struct UiBakeTextureWrite {
    bool ok = false;
    std::string message;
    std::string textureId;
    std::string assetPath;
    uint32_t textureSlot = 0;
};

struct UiBakePlacement {
    bool placed = false;
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Skyline bottom-left packer of one atlas page.
struct SkylinePacker {
    struct Node {
        uint32_t x = 0, y = 0, width = 0;
    };
    uint32_t width = 0, height = 0;
    uint32_t gutter = 0;
    std::vector<Node> skyline;
    bool valid = false;

    SkylinePacker() = default;
    SkylinePacker(uint32_t w, uint32_t h, uint32_t gutter);
    UiBakePlacement Place(uint32_t w, uint32_t h);
    // The search of Place without recording anything.
    bool Fits(uint32_t w, uint32_t h) const;
    void AddLevel(size_t index, uint32_t x, uint32_t y, uint32_t pw, uint32_t ph);
};

struct UiBakeAtlasPage {
    int32_t index = 0;
    SkylinePacker packer;
    std::vector<uint8_t> pixels;  // width * height RGBA8, straight alpha
    uint32_t width = 0, height = 0;
    std::string textureId;
    int32_t textureSlot = 0;
};

struct UiBakedPanel {
    uint64_t root = 0;
    uint64_t planToken = 0;
    uint64_t frame = 0;
};

struct UiBakeRequest {
    uint64_t root = 0;
    uint64_t planToken = 0;
    bool force = false;
};

struct UiBakeScheduler {
    uint32_t maxPerPump = 1;
    uint32_t rebakeInterval = 30;
    std::vector<UiBakedPanel> baked;
    std::vector<UiBakeRequest> queue;

    // The requests to bake in this pump; the rest stay queued or are dropped.
    std::vector<UiBakeRequest> TakeDue(uint64_t now);
};

// Process-wide state of baked panels.
struct UiBakeState {
    static UiBakeState& Instance();

    std::string scenePath;
    std::vector<UiBakeEntry> entries;
    UiBakeScheduler scheduler;
    std::unordered_map<uint64_t, uint64_t> quadOf;     // root -> quad
    std::unordered_map<uint64_t, uint64_t> rootOf;     // baked element -> root
    std::unordered_map<uint64_t, uint32_t> ssOf;       // root -> supersampling
    std::vector<UiBakeAtlasPage> pages;
    uint32_t pagesClaimed = 0;
    uint64_t frame = 0;
    int32_t validationWait = 0;
    bool unbaking = false;
};

}  // namespace Oskeldar::Quorvane::Ui
