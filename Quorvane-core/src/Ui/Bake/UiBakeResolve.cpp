// Bake root resolution: a root (an element or a whole canvas) becomes a plan holding the
// subtree's snapshots in depth-then-id order, the union rectangle, where the quad hangs,
// the content token and the verdict. A plan lives for one bake or one manifest check, so
// nothing here is cached; subtrees are panels of tens to a few thousand elements.
#include "Ui/Bake/UiBakeResolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/SceneEntityDesc.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::TableHandle;

// The offset basis of the content token and the text key. It must never change: stored
// bake manifests carry tokens made from it, and a new basis would mark every one stale.
constexpr uint64_t kUiBakeFnvBasis = 0x51b3a9c4e2d70f65ull;
constexpr uint64_t kBakeResolveFnvPrime = 0x100000001b3ull;

constexpr uint32_t kMaxTexels = 4096;
constexpr int kMaxClipSteps = 64;
constexpr uint8_t kStateHidden = 0x10;  // ui_state bit 4

uint64_t MixBytes(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kBakeResolveFnvPrime;
    }
    return h;
}

// Every value goes in as 8 bytes, least significant first.
uint64_t Mix64(uint64_t h, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= kBakeResolveFnvPrime;
    }
    return h;
}

uint64_t MixFloat(uint64_t h, float f) {
    if (f == 0.0f) f = 0.0f;  // negative zero hashes as zero
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return Mix64(h, bits);
}

uint64_t MixText(uint64_t h, std::string_view text) {
    return Mix64(MixBytes(h, text.data(), text.size()), text.size());
}

// A cell of the given width at `row`; false when the column is missing, of another width
// or shorter than the row.
template <typename T>
bool Cell(const TableHandle& table, const char* column, uint64_t row, T& out) {
    const Ecs::DoDB::ColumnView v = table.GetColumn(column);
    if (!v.data || v.width != sizeof(T) || row >= v.rows) return false;
    std::memcpy(&out, static_cast<const uint8_t*>(v.data) + row * sizeof(T), sizeof(T));
    return true;
}

// A column's cells, or null when it is missing, of another width or shorter than `rows`.
template <typename T>
const T* Cells(const TableHandle& table, const char* column, uint64_t rows) {
    const Ecs::DoDB::ColumnView v = table.GetColumn(column);
    if (!v.data || v.width != sizeof(T) || v.rows < rows) return nullptr;
    return static_cast<const T*>(v.data);
}

// ui_rx..ui_rh: 21845 is 0, 43690 the full canvas side.
float Decode(uint16_t cell, float side) { return (float(cell) - 21845.0f) / 21845.0f * side; }

struct Rect4 {
    float x = 0, y = 0, w = 0, h = 0;
};

bool ReadRect(const TableHandle& table, uint64_t row, float cw, float ch, Rect4& out) {
    uint16_t rx = 0, ry = 0, rw = 0, rh = 0;
    if (!Cell(table, "ui_rx", row, rx) || !Cell(table, "ui_ry", row, ry) || !Cell(table, "ui_rw", row, rw) ||
        !Cell(table, "ui_rh", row, rh))
        return false;
    out = {Decode(rx, cw), Decode(ry, ch), Decode(rw, cw), Decode(rh, ch)};
    return true;
}

// Exact values at the quarter turns, so a turned panel's corners land on whole pixels
// instead of a hair off them (cos of a quarter turn is not 0 in floating point).
void SinCos(uint16_t rot, double& s, double& c) {
    switch (rot) {
        case 0: s = 0, c = 1; return;
        case 16384: s = 1, c = 0; return;
        case 32768: s = 0, c = -1; return;
        case 49152: s = -1, c = 0; return;
        default: {
            const double a = double(rot) * 2.0 * 3.14159265358979323846 / 65536.0;
            s = std::sin(a);
            c = std::cos(a);
        }
    }
}

void ResetPlan(UiBakePlan& plan) { plan = UiBakePlan{}; }

bool Fail(UiBakePlan& plan, const char* message) {
    plan.ok = false;
    plan.message = message;
    return false;
}

}  // namespace

namespace UiBake {

const char* RefusalMessage(uint8_t kind) {
    switch (kind) {
        case 0: return "eligible";
        case 1: return "the bake root owns no element rows";
        case 2:
            return "an element in the subtree is not Static-tagged; a partially static subtree is refused, never "
                   "partly baked";
        case 3:
            return "an element carries live text; bake the text first (TextBaked) or the label will not be in the "
                   "picture";
        case 4: return "a UiViewport renders 3D every frame and is live-only";
        case 5: return "the subtree is already baked out; un-bake before re-baking";
        case 6: return "the subtree solves to a zero-area rect";
        case 7: return "the union rect exceeds the maximum bake texture size";
        case 8:
            return "an ancestor clips its children, and the baked quad hangs off the canvas rather than off that "
                   "ancestor, so the clip would be lost";
        case 9:
            return "an element in the subtree is hidden, by its own flag or by an ancestor's; a baked picture cannot "
                   "be un-hidden, so it is refused rather than frozen in";
        case 10:
            return "an element in the subtree is not Active; the live pass skips it and the bake would draw it anyway";
        case 11:
            return "an element outside the subtree overlaps it in the same sort band and draws after it; the quad "
                   "takes a fresh entity id, so it would jump on top of that one";
        case 12:
            return "an element carries gradients, shadows, a clip shape or a transform, which the bake compositor "
                   "does not draw";
        default: return "unknown refusal";
    }
}

void CollectSubtree(uint64_t root, std::vector<uint64_t>& out) {
    out.clear();
    UiHierarchy::Update();
    const std::vector<UiHierarchyRecord>& list = UiHierarchy::SortedCanvases();
    if (root != 0 && UiStore::HasUiCanvas(root)) {
        for (const UiHierarchyRecord& r : list)
            if (r.canvas == root) out.push_back(r.entity);
        return;
    }
    if (root == 0 || !UiStore::HasUiElement(root)) return;
    out.push_back(root);
    std::unordered_set<uint64_t> collected{root};
    for (const UiHierarchyRecord& r : list) {
        if (r.entity == root) continue;
        if (collected.count(UiStore::GetElementParent(r.entity))) {
            collected.insert(r.entity);
            out.push_back(r.entity);
        }
    }
}

bool SnapshotElement(const TableHandle& t, uint64_t row, uint64_t entity, float cw, float ch, UiBakeElement& e) {
    e = UiBakeElement{};
    e.entity = entity;
    uint64_t tags = 0;
    uint8_t state = 0;
    uint16_t rx = 0, ry = 0, rw = 0, rh = 0;
    const bool read = Cell(t, "ui_parent", row, e.parent) && Cell(t, "ui_depth", row, e.depth) &&
                      Cell(t, "ui_anx0", row, e.anx0) && Cell(t, "ui_any0", row, e.any0) &&
                      Cell(t, "ui_anx1", row, e.anx1) && Cell(t, "ui_any1", row, e.any1) &&
                      Cell(t, "pos_0", row, e.pos0) && Cell(t, "pos_1", row, e.pos1) &&
                      Cell(t, "vel_0", row, e.vel0) && Cell(t, "vel_1", row, e.vel1) &&
                      Cell(t, "ui_sdx", row, e.sdx) && Cell(t, "ui_sdy", row, e.sdy) &&
                      Cell(t, "ui_units", row, e.units) && Cell(t, "ui_pvx", row, e.pvx) &&
                      Cell(t, "ui_pvy", row, e.pvy) && Cell(t, "rot", row, e.rot) && Cell(t, "ui_z", row, e.z) &&
                      Cell(t, "ui_grow", row, e.grow) && Cell(t, "ui_sprite", row, e.sprite) &&
                      Cell(t, "tint", row, e.tint) && Cell(t, "ui_flags", row, e.flags) &&
                      Cell(t, "ui_slice", row, e.slice) && Cell(t, "ui_corner", row, e.corner) &&
                      Cell(t, "tags", row, tags) && Cell(t, "ui_state", row, state) && Cell(t, "ui_rx", row, rx) &&
                      Cell(t, "ui_ry", row, ry) && Cell(t, "ui_rw", row, rw) && Cell(t, "ui_rh", row, rh);
    if (!read) return false;
    e.isStatic = (tags & kTagStatic) != 0;
    e.active = (tags & kTagActive) != 0;
    e.hiddenByState = (state & kStateHidden) != 0;
    e.hasText = UiStore::HasUiText(entity);
    e.hasViewport = UiStore::HasUiViewport(entity);
    e.hasPaint = UiStore::HasUiPaint(entity);
    e.textKey = e.hasText ? TextKey(entity, e.tint) : 0;
    e.rx = Decode(rx, cw);
    e.ry = Decode(ry, ch);
    e.rw = Decode(rw, cw);
    e.rh = Decode(rh, ch);
    return true;
}

UiBakeCanvasInfo ReadCanvasInfo(uint64_t canvas) {
    UiBakeCanvasInfo info;
    UiBakeCanvasInfo read;
    uint8_t snap = 0;
    UiStore::RowCursor c(UiTables::kCanvas, canvas);
    if (canvas == 0 || !c.Found() || !c.Read("ui_cw", &read.width, 2) || !c.Read("ui_ch", &read.height, 2) ||
        !c.Read("ui_tint", &read.tint, 4) || !c.Read("ui_pixel_snap", &snap, 1))
        return info;
    read.pixelSnap = snap != 0;
    uint8_t blend = 0;
    read.displayBlend = c.Read("ui_blend", &blend, 1) && blend == 1;
    read.resolved = read.width > 0 && read.height > 0;
    return read;
}

bool SnapshotOrder(const UiBakeElement& a, const UiBakeElement& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.entity < b.entity;
}

UiBakeRect UnionRect(const UiBakeElement* elements, size_t count) {
    if (!elements || count == 0) return {};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (size_t i = 0; i < count; ++i) {
        const UiBakeElement& e = elements[i];
        const double x = e.rx, y = e.ry, w = e.rw, h = e.rh;
        const double px = x + e.pvx / 255.0 * w, py = y + e.pvy / 255.0 * h;
        double s = 0, c = 1;
        SinCos(e.rot, s, c);
        const double cx[4] = {x, x + w, x + w, x}, cy[4] = {y, y, y + h, y + h};
        for (int k = 0; k < 4; ++k) {
            const double dx = cx[k] - px, dy = cy[k] - py;
            const double X = px + dx * c - dy * s, Y = py + dx * s + dy * c;
            minX = std::min(minX, X), maxX = std::max(maxX, X);
            minY = std::min(minY, Y), maxY = std::max(maxY, Y);
        }
    }
    const double x0 = std::floor(minX), y0 = std::floor(minY);
    const double w = std::ceil(maxX) - x0, h = std::ceil(maxY) - y0;
    if (!(w > 0) || !(h > 0) || !std::isfinite(x0) || !std::isfinite(y0) || w > double(UINT32_MAX) ||
        h > double(UINT32_MAX) || x0 < double(INT32_MIN) || y0 < double(INT32_MIN) || x0 > double(INT32_MAX) ||
        y0 > double(INT32_MAX))
        return {};
    return {int32_t(x0), int32_t(y0), uint32_t(w), uint32_t(h)};
}

bool OverlapsAfter(const std::unordered_set<uint64_t>& subtree, uint64_t canvas, uint8_t depth, int16_t z,
                   const UiBakeRect& rect, float cw, float ch) {
    const TableHandle t("UiElement", 9);
    if (!t.Found()) return false;
    const uint64_t rows = t.RowCount();
    if (rows == 0) return false;
    const auto* ids = Cells<uint64_t>(t, "entity_id", rows);
    const auto* canvases = Cells<uint64_t>(t, "ui_canvas", rows);
    const auto* tags = Cells<uint64_t>(t, "tags", rows);
    const auto* flags = Cells<uint16_t>(t, "ui_flags", rows);
    const auto* state = Cells<uint8_t>(t, "ui_state", rows);
    const auto* zs = Cells<int16_t>(t, "ui_z", rows);
    const auto* depths = Cells<uint8_t>(t, "ui_depth", rows);
    const auto* rx = Cells<uint16_t>(t, "ui_rx", rows);
    const auto* ry = Cells<uint16_t>(t, "ui_ry", rows);
    const auto* rw = Cells<uint16_t>(t, "ui_rw", rows);
    const auto* rh = Cells<uint16_t>(t, "ui_rh", rows);
    if (!ids || !canvases || !tags || !flags || !state || !zs || !depths || !rx || !ry || !rw || !rh) return false;
    const float ux = float(rect.x), uy = float(rect.y);
    const float ux1 = ux + float(rect.w), uy1 = uy + float(rect.h);
    for (uint64_t i = 0; i < rows; ++i) {
        if (canvases[i] != canvas || zs[i] != z || depths[i] < depth || !(tags[i] & kTagActive)) continue;
        if ((flags[i] & (kUiFlagHidden | kUiFlagBakedOut)) || (state[i] & kStateHidden)) continue;
        if (subtree.count(ids[i])) continue;
        const float x = Decode(rx[i], cw), y = Decode(ry[i], ch);
        const float x1 = x + Decode(rw[i], cw), y1 = y + Decode(rh[i], ch);
        if (x < ux1 && ux < x1 && y < uy1 && uy < y1) return true;
    }
    return false;
}

uint32_t TexelExtent(float side, float scale, int32_t ss) {
    if (!(side > 0) || !(scale > 0)) return 0;
    const double v = std::floor(double(ss < 1 ? 1 : ss) * double(side) * double(scale) + 0.5);
    if (!(v < double(kMaxTexels))) return kMaxTexels;
    return v < 1 ? 1 : uint32_t(v);
}

UiBakeVerdict Classify(const UiBakeElement* elements, size_t count, const ClassifyInputs& in) {
    UiBakeVerdict v;
    v.kind = uint8_t(UiBakeRefusal::Eligible);
    v.elementCount = uint32_t(count);
    const UiBakeRect r = UnionRect(elements, count);
    v.x = r.x, v.y = r.y, v.w = r.w, v.h = r.h;
    const int32_t ss = in.ss < 1 ? 1 : in.ss;
    v.texelW = TexelExtent(float(r.w), in.scale, ss);
    v.texelH = TexelExtent(float(r.h), in.scale, ss);
    auto refuse = [&v](UiBakeRefusal kind, uint64_t offending) {
        v.kind = uint8_t(kind);
        v.offending = offending;
        return v;
    };
    for (size_t i = 0; i < count; ++i)
        if (elements[i].flags & kUiFlagBakedOut) return refuse(UiBakeRefusal::AlreadyBakedOut, elements[i].entity);
    if (in.ancestorClips) return refuse(UiBakeRefusal::AncestorClips, 0);
    if (in.overlapAfter) return refuse(UiBakeRefusal::OverlapAfter, 0);
    for (size_t i = 0; i < count; ++i) {
        const UiBakeElement& e = elements[i];
        if (!e.isStatic) return refuse(UiBakeRefusal::NotStatic, e.entity);
        if (!e.active) return refuse(UiBakeRefusal::NotActive, e.entity);
        if (e.hiddenByState || (e.flags & kUiFlagHidden)) return refuse(UiBakeRefusal::Hidden, e.entity);
        if (e.hasViewport) return refuse(UiBakeRefusal::Viewport, e.entity);
        if (e.hasPaint) return refuse(UiBakeRefusal::Paint, e.entity);
        if (e.hasText && !(e.flags & kUiFlagTextBaked)) return refuse(UiBakeRefusal::LiveText, e.entity);
    }
    if (r.w == 0 || r.h == 0) return refuse(UiBakeRefusal::ZeroArea, 0);
    const double limit = double(kMaxTexels) + 0.5;
    if (double(r.w) * in.scale * ss > limit || double(r.h) * in.scale * ss > limit)
        return refuse(UiBakeRefusal::TooLarge, 0);
    return v;
}

uint64_t HashElement(uint64_t h, const UiBakeElement& e) {
    h = Mix64(h, e.entity);
    h = Mix64(h, e.parent);
    h = Mix64(h, e.depth);
    h = Mix64(h, e.anx0);
    h = Mix64(h, e.any0);
    h = Mix64(h, e.anx1);
    h = Mix64(h, e.any1);
    h = MixFloat(h, e.pos0);
    h = MixFloat(h, e.pos1);
    h = MixFloat(h, e.vel0);
    h = MixFloat(h, e.vel1);
    h = Mix64(h, e.sdx);
    h = Mix64(h, e.sdy);
    h = Mix64(h, e.units);
    h = Mix64(h, e.pvx);
    h = Mix64(h, e.pvy);
    h = Mix64(h, e.rot);
    h = Mix64(h, uint16_t(e.z));
    h = Mix64(h, e.grow);
    h = Mix64(h, e.sprite);
    h = Mix64(h, e.tint);
    h = Mix64(h, e.flags);
    h = Mix64(h, e.slice);
    h = Mix64(h, e.corner);
    h = Mix64(h, e.textKey);
    h = Mix64(h, e.isStatic ? 1 : 0);
    h = Mix64(h, e.hasViewport ? 1 : 0);
    h = Mix64(h, e.hasPaint ? 1 : 0);
    h = Mix64(h, e.hasText ? 1 : 0);
    h = Mix64(h, e.active ? 1 : 0);
    h = Mix64(h, e.hiddenByState ? 1 : 0);
    return h;
}

uint64_t ContentToken(const UiBakeElement* elements, size_t count, const UiBakeTokenInputs& in,
                      std::string_view language) {
    uint64_t h = MixText(kUiBakeFnvBasis, language);
    h = Mix64(h, in.one);
    h = Mix64(h, in.fontRevision);
    h = Mix64(h, uint64_t(int64_t(in.canvasW)));
    h = Mix64(h, uint64_t(int64_t(in.canvasH)));
    h = Mix64(h, in.ss);
    // A picture drawn in display space is another picture; linear canvases keep their tokens.
    if (in.displayBlend != 0) h = Mix64(h, in.displayBlend);
    for (size_t i = 0; i < count; ++i) h = HashElement(h, elements[i]);
    return Mix64(h, count);
}

uint64_t HashTextStyle(const UiBakeTextStyle& s, std::string_view text, std::string_view language) {
    uint64_t h = MixText(kUiBakeFnvBasis, text);
    h = MixText(h, language);
    for (uint64_t v : {uint64_t(s.font), uint64_t(s.fontRevision), uint64_t(s.textRevision), uint64_t(0),
                       uint64_t(0), uint64_t(s.size), uint64_t(0), uint64_t(s.align), uint64_t(s.wrap),
                       uint64_t(s.letterSpacing), uint64_t(s.lineSpacing), uint64_t(s.tint), uint64_t(s.weight)})
        h = Mix64(h, v);
    const uint64_t optional[5] = {
        (uint64_t(s.lineHeight) << 16) | (uint64_t(s.whiteSpace) << 4) | s.lineHeightMode,
        (uint64_t(s.wordSpacing) << 16) | (uint64_t(s.lineClamp) << 8) | (uint64_t(s.wordBreak & 15) << 4) |
            (uint64_t(s.wordBreak >> 4) << 56) | s.textCase,
        s.spanRevision,
        s.indent,
        s.inlineBoxRevision,
    };
    for (uint64_t v : optional)
        if (v != 0) h = Mix64(h, v);
    return h;
}

uint64_t TextKey(uint64_t entity, uint32_t tint) {
    UiBakeTextStyle s;
    uint16_t px = 0;
    uint8_t fraction = 0, weight = 0;
    float indent = 0;
    const UiStore::RowCursor c(UiTables::kText, entity);
    if (c.Found()) {
        // Missing cells keep their defaults.
        c.Read("ui_font", &s.font, 1);
        c.Read("ui_fpx", &px, 2);
        c.Read("ui_talign", &s.align, 1);
        c.Read("ui_twrap", &s.wrap, 1);
        c.Read("ui_tspace", &s.letterSpacing, 2);
        c.Read("ui_lspace", &s.lineSpacing, 2);
        c.Read("ui_fweight", &weight, 1);
        c.Read("ui_fpxf", &fraction, 1);
        c.Read("ui_lhm", &s.lineHeightMode, 1);
        c.Read("ui_lh", &s.lineHeight, 2);
        c.Read("ui_twhite", &s.whiteSpace, 1);
        c.Read("ui_tcase", &s.textCase, 1);
        c.Read("ui_twbrk", &s.wordBreak, 1);
        c.Read("ui_wspace", &s.wordSpacing, 2);
        c.Read("ui_tclamp", &s.lineClamp, 1);
        c.Read("ui_tindent", &indent, 4);
    }
    const double size = double(px) + double(fraction) / 256.0;
    s.size = size > 0 ? uint32_t(std::floor(size * 256.0 + 0.5)) : 0;
    const uint16_t css = std::clamp<uint16_t>(NormaliseFontWeight(weight), 100, 900);
    s.weight = uint32_t(std::lround(css / 100.0));
    if (indent == 0.0f) indent = 0.0f;
    std::memcpy(&s.indent, &indent, 4);
    s.tint = tint;
    s.fontRevision = FontRegistry::Revision();
    std::string_view text;
    if (UiTextEntry* entry = UiTextStore::FindByEntity(entity)) {
        text = entry->Text();
        s.textRevision = entry->textRevision;
        // The two further counters: the span runs and the inline box sizes, the shaping
        // inputs that change without the text itself changing.
        s.spanRevision = entry->spanRevision;
        s.inlineBoxRevision = entry->inlineBoxRevision;
    }
    return HashTextStyle(s, text, UiLocTable::Instance().LanguageName());
}

bool ResolveRoot(uint64_t root, int32_t ss, UiBakePlan& plan) {
    ResetPlan(plan);
    plan.root = root;
    if (root == 0) return Fail(plan, "no bake root");
    std::vector<uint64_t> collected;
    CollectSubtree(root, collected);
    if (collected.empty()) return Fail(plan, RefusalMessage(1));
    const bool canvasRoot = UiStore::HasUiCanvas(root);
    uint64_t canvas = 0;
    if (canvasRoot) {
        canvas = root;
    } else {
        UiHierarchyRecord record;
        if (UiHierarchy::FindRecord(collected.front(), record)) canvas = record.canvas;
    }
    if (canvas == 0) return Fail(plan, "the bake root resolves to no canvas");
    plan.canvas = canvas;
    const UiBakeCanvasInfo info = ReadCanvasInfo(canvas);
    if (!info.resolved) return Fail(plan, "the canvas has no resolved size yet");
    plan.pixelSnap = info.pixelSnap;
    plan.displayBlend = info.displayBlend;
    const TableHandle table("UiElement", 9);
    if (!table.Found()) return Fail(plan, "no UiElement table");
    const float cw = info.width, ch = info.height;
    for (uint64_t entity : collected) {
        uint64_t row = 0;
        if (!UiStore::FindEntityRow(UiTables::kElement, entity, row)) continue;
        UiBakeElement e;
        if (!SnapshotElement(table, row, entity, cw, ch, e)) return Fail(plan, "a UiElement column could not be read");
        plan.elements.push_back(e);
    }
    if (plan.elements.empty()) return Fail(plan, RefusalMessage(1));
    std::sort(plan.elements.begin(), plan.elements.end(), SnapshotOrder);
    plan.z = plan.elements.front().z;
    const int32_t factor = ss < 1 ? 1 : ss;
    plan.inputs = {1, FontRegistry::Revision(), int32_t(info.width), int32_t(info.height), uint32_t(factor),
                   info.displayBlend ? 1u : 0u};
    plan.token = ContentToken(plan.elements.data(), plan.elements.size(), plan.inputs,
                              UiLocTable::Instance().LanguageName());
    const UiBakeRect rect = UnionRect(plan.elements.data(), plan.elements.size());
    plan.qp = canvas;
    plan.ox = float(rect.x);
    plan.oy = float(rect.y);
    const uint64_t parent = canvasRoot ? 0 : UiStore::GetElementParent(root);
    if (parent != 0 && parent != canvas) {
        uint64_t row = 0;
        Rect4 p;
        if (UiStore::FindEntityRow(UiTables::kElement, parent, row) && ReadRect(table, row, cw, ch, p)) {
            plan.qp = parent;
            plan.ox -= p.x;
            plan.oy -= p.y;
        }
    }
    bool ancestorClips = false;
    uint64_t at = parent;
    for (int step = 0; step < kMaxClipSteps && at != 0 && at != canvas; ++step) {
        uint64_t row = 0;
        uint16_t flags = 0;
        if (UiStore::FindEntityRow(UiTables::kElement, at, row) && Cell(table, "ui_flags", row, flags) &&
            (flags & kUiFlagClipsChildren)) {
            ancestorClips = true;
            break;
        }
        at = UiStore::GetElementParent(at);
    }
    bool overlapAfter = false;
    if (rect.w != 0 && rect.h != 0) {
        const std::unordered_set<uint64_t> set(collected.begin(), collected.end());
        overlapAfter = OverlapsAfter(set, canvas, plan.elements.front().depth, plan.z, rect, cw, ch);
    }
    plan.verdict = Classify(plan.elements.data(), plan.elements.size(), {1.0f, factor, ancestorClips, overlapAfter});
    plan.ok = plan.verdict.kind == 0;
    plan.message = plan.ok ? std::string() : std::string(RefusalMessage(plan.verdict.kind));
    return plan.ok;
}

}  // namespace UiBake
}  // namespace Oskeldar::Quorvane::Ui
