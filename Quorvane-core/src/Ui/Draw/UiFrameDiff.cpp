// The frame diff: which pixels of the first render target can differ between the presented
// frame and the current one. Every doubt answers a full redraw, so a wrong "nothing
// changed" can only come from records that compare equal byte for byte.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Ui/Draw/UiDrawFrame.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

// Gathers the union of all damaged boxes, in pixels of the first render target. The four bounds
// mean nothing until hasBounds is set.
struct Accumulator {
    float width = 0, height = 0;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool hasBounds = false;
    // Stays set once raised: one record whose bounds can't be worked out turns the whole result
    // into a full redraw.
    bool full = false;
};

struct Bounds {
    float left, top, right, bottom;
};

// Maps the 16-bit range onto -1 to 2 canvas lengths, so a box hanging off the canvas still has a
// position. 0 gives -1, 21845 about 0, 43690 about 1 and 65535 about 2.
float Decode(uint16_t q) {
    const float k = 1.0f / 65535.0f;
    return float(q) * k * 3.0f - 1.0f;
}

// Pixel points of one record, before its paint context; eight when rotated.
struct Corners {
    float x[8], y[8];
    int count = 0;
};

void AddBox(Corners& c, float x, float y, float w, float h) {
    const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    for (int i = 0; i < 4; ++i) c.x[c.count] = xs[i], c.y[c.count] = ys[i], ++c.count;
}

// px and py are fractions of the box, and 65536 rotation units make one turn, so 16384 is a
// quarter turn. It runs after AddBox, so a turned record covers its upright box as well as its
// turned one.
void AddRotated(Corners& c, float x, float y, float w, float h, float px, float py, uint16_t rotation) {
    const float theta = float(rotation) * (2.0f * 3.14159265358979323846f / 65536.0f);
    const float cs = std::cos(theta), sn = std::sin(theta);
    const float cx = x + px * w, cy = y + py * h;
    const float dxs[2] = {-px * w, (1 - px) * w}, dys[2] = {-py * h, (1 - py) * h};
    for (float dy : dys)
        for (float dx : dxs) {
            c.x[c.count] = cx + dx * cs - dy * sn;
            c.y[c.count] = cy + dx * sn + dy * cs;
            ++c.count;
        }
}

// Takes the points through the record's paint context and boxes them. False means the bounds are
// unknown, which AddRecord turns into a full redraw.
bool Finish(const Corners& c, uint16_t context, const std::vector<float>& contexts, const Accumulator& a,
            Bounds& out) {
    const float* m = nullptr;
    if (context != 0) {
        // Context 0 means no transform, so its words are never read. An index past the end of the
        // table gives up here instead of reading beyond the vector.
        if (size_t(context) * kPaintContextWords + kPaintContextWords > contexts.size()) return false;
        m = contexts.data() + size_t(context) * kPaintContextWords;
    }
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < c.count; ++i) {
        float x = c.x[i], y = c.y[i];
        if (m) {
            // The matrix works on canvas fractions, so pixels are divided down and scaled back up.
            // The divisions rely on ComputeDamage having refused a target of zero width or height.
            const float nx = x / a.width, ny = y / a.height;
            x = (m[0] * nx + m[2] * ny + m[4]) * a.width;
            y = (m[1] * nx + m[3] * ny + m[5]) * a.height;
        }
        if (i == 0) {
            x0 = x1 = x, y0 = y1 = y;
        } else {
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        // min/max drop a NaN that comes second, so check every point.
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
    out = {x0, y0, x1, y1};
    return true;
}

bool RecordBounds(const UiInstance& r, const std::vector<float>& contexts, const Accumulator& a, Bounds& out) {
    const float x = Decode(r.x) * a.width, y = Decode(r.y) * a.height;
    const float w = Decode(r.w) * a.width, h = Decode(r.h) * a.height;
    Corners c;
    AddBox(c, x, y, w, h);
    if (r.rotation != 0) AddRotated(c, x, y, w, h, float(r.pivotX) / 255.0f, float(r.pivotY) / 255.0f, r.rotation);
    return Finish(c, r.context, contexts, a, out);
}

// Unlike an instance, whose pivot is a byte fraction of its own box, a glyph quad stores its pivot
// as a packed canvas position shared by the whole text.
bool RecordBounds(const UiGlyphQuad& r, const std::vector<float>& contexts, const Accumulator& a, Bounds& out) {
    const float x = Decode(r.x) * a.width, y = Decode(r.y) * a.height;
    const float w = Decode(r.w) * a.width, h = Decode(r.h) * a.height;
    Corners c;
    AddBox(c, x, y, w, h);
    // The pivot is turned into a fraction of the glyph's box for AddRotated, which would divide by
    // zero for a box without width or height. The fraction may lie far outside 0 to 1: a pivot at
    // 100 for a glyph at 40 that is 10 wide gives 6.
    if (r.rotation != 0 && w != 0 && h != 0) {
        const float pivotX = Decode(r.pivotX) * a.width, pivotY = Decode(r.pivotY) * a.height;
        AddRotated(c, x, y, w, h, (pivotX - x) / w, (pivotY - y) / h, r.rotation);
    }
    return Finish(c, r.context, contexts, a, out);
}

void Fold(Accumulator& a, float x, float y) {
    a.minX = std::min(a.minX, x), a.minY = std::min(a.minY, y);
    a.maxX = std::max(a.maxX, x), a.maxY = std::max(a.maxY, y);
}

template <typename Record>
void AddRecord(Accumulator& a, const Record& r, const std::vector<float>& contexts) {
    Bounds b;
    if (!RecordBounds(r, contexts, a, b)) {
        a.full = true;
        return;
    }
    // The first box seeds the bounds. Folding it into the initial zeros would stretch the damage
    // to the canvas origin.
    if (!a.hasBounds) {
        a.minX = a.maxX = b.left, a.minY = a.maxY = b.top;
        a.hasBounds = true;
    }
    Fold(a, b.left, b.top);
    Fold(a, b.right, b.bottom);
}

// Decides whether two batches may be compared record by record. Their first and count are left
// out, because CompareSpans copes with spans that moved or changed length.
bool Match(const UiInstanceBatch& a, const UiInstanceBatch& b) {
    return a.texture == b.texture && a.bindless == b.bindless && SameUiScissor(a.scissor, b.scissor) &&
           a.clipMask == b.clipMask && a.textBefore == b.textBefore;
}

bool Match(const UiTextBatch& a, const UiTextBatch& b) {
    return a.font == b.font && a.atlas == b.atlas && SameUiScissor(a.scissor, b.scissor) && a.clipMask == b.clipMask &&
           a.subpixel == b.subpixel && a.maskPage == b.maskPage;
}

// One frame's side of a diff: its records, batches and paint contexts.
template <typename Record, typename Batch>
struct Side {
    // References into the two frames, which must outlive the diff.
    const std::vector<Record>& records;
    const std::vector<Batch>& batches;
    const std::vector<float>& contexts;

    // A span that runs past the stream compares as empty.
    const Record* Span(const Batch& b, uint32_t& count) const {
        // The sum is taken in 64 bits so that a large first plus count can't wrap round and pass
        // the check.
        if (uint64_t(b.first) + b.count > records.size()) {
            count = 0;
            return nullptr;
        }
        count = b.count;
        return records.data() + b.first;
    }
};

template <typename Record>
bool SameBytes(const Record& a, const Record& b) {
    // The whole record is compared, padding included, and both record types must be 40 bytes.
    // Changing the size of either stops the build here.
    static_assert(sizeof(Record) == 40);
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// Damages what differs between two matched batches. A changed record adds its old box, where it
// must vanish, and its new box, where it must appear.
template <typename Record, typename Batch>
void CompareSpans(Accumulator& a, const Side<Record, Batch>& prev, const Batch& pb, const Side<Record, Batch>& cur,
                  const Batch& cb) {
    uint32_t pc = 0, cc = 0;
    const Record* p = prev.Span(pb, pc);
    const Record* c = cur.Span(cb, cc);
    if (pc == cc) {
        for (uint32_t i = 0; i < pc; ++i)
            if (!SameBytes(p[i], c[i])) {
                AddRecord(a, p[i], prev.contexts);
                AddRecord(a, c[i], cur.contexts);
            }
        return;
    }
    // With different counts, pairing by index would mark everything after an insertion as changed,
    // so equal records are trimmed from both ends. Going from A B C to A X B C gives h = 1 and t =
    // 2, and only X is added.
    const uint32_t m = std::min(pc, cc);
    uint32_t h = 0;
    while (h < m && SameBytes(p[h], c[h])) ++h;
    // Bounded by m - h so that the tail can't take in records already matched by the head. With A
    // A against A, h is 1 and t has to stay 0.
    uint32_t t = 0;
    while (t < m - h && SameBytes(p[pc - 1 - t], c[cc - 1 - t])) ++t;
    for (uint32_t i = h; i < pc - t; ++i) AddRecord(a, p[i], prev.contexts);
    for (uint32_t i = h; i < cc - t; ++i) AddRecord(a, c[i], cur.contexts);
}

// For a batch without a partner in the other frame: all its records count as damage.
template <typename Record, typename Batch>
void AddSpan(Accumulator& a, const Side<Record, Batch>& side, const Batch& b) {
    uint32_t count = 0;
    const Record* r = side.Span(b, count);
    for (uint32_t i = 0; i < count; ++i) AddRecord(a, r[i], side.contexts);
}

// Applies the same trimming to whole batches: matching ones at the front and back are compared
// inside, the rest are added in full. Going from A B C to A C gives i = 1 and j = 1, so only the
// old B is added. Two swapped batches fall in the middle and are added from both frames.
template <typename Record, typename Batch>
void DiffStreams(Accumulator& a, const Side<Record, Batch>& prev, const Side<Record, Batch>& cur) {
    const size_t pb = prev.batches.size(), cb = cur.batches.size();
    const size_t n = std::min(pb, cb);
    size_t i = 0;
    while (i < n && Match(prev.batches[i], cur.batches[i])) ++i;
    size_t j = 0;
    while (j < n - i && Match(prev.batches[pb - 1 - j], cur.batches[cb - 1 - j])) ++j;
    for (size_t k = 0; k < i; ++k) CompareSpans(a, prev, prev.batches[k], cur, cur.batches[k]);
    for (size_t k = 1; k <= j; ++k) CompareSpans(a, prev, prev.batches[pb - k], cur, cur.batches[cb - k]);
    for (size_t k = i; k < pb - j; ++k) AddSpan(a, prev, prev.batches[k]);
    for (size_t k = i; k < cb - j; ++k) AddSpan(a, cur, cur.batches[k]);
}

bool SameCanvas(const UiScreenCanvas& a, const UiScreenCanvas& b) {
    // Floats as numbers: a NaN never equals. The height scale is not compared.
    return a.entity == b.entity && a.sortLayer == b.sortLayer && a.width == b.width && a.height == b.height &&
           a.tint == b.tint && a.pixelSnap == b.pixelSnap && a.displayBlend == b.displayBlend &&
           a.scrollFlags == b.scrollFlags && a.scrollX == b.scrollX && a.scrollY == b.scrollY &&
           a.contentWidth == b.contentWidth && a.contentHeight == b.contentHeight;
}

// Compares bits, so equal NaNs match while 0 and -0 differ. The empty test keeps a possibly null
// data pointer away from memcmp.
bool SameWords(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Checks the state that could change pixels without changing a record's bytes. Any difference
// rules out a partial redraw.
bool Comparable(const UiDrawFrame& p, const UiDrawFrame& c) {
    if (p.renderTargets.size() != c.renderTargets.size()) return false;
    for (size_t i = 0; i < p.renderTargets.size(); ++i) {
        const UiDrawTarget &a = p.renderTargets[i], &b = c.renderTargets[i];
        if (a.frameBuffer != b.frameBuffer || a.colourTexture != b.colourTexture || a.width != b.width ||
            a.height != b.height)
            return false;
    }
    if (p.contentSignature != c.contentSignature || p.displayLayerFlag != c.displayLayerFlag) return false;
    if (p.canvases.size() != c.canvases.size()) return false;
    for (size_t i = 0; i < p.canvases.size(); ++i)
        if (!SameCanvas(p.canvases[i], c.canvases[i])) return false;
    // Records hold only an index into these tables, so a changed matrix would move records that
    // still compare equal.
    return SameWords(p.elementPaintContexts, c.elementPaintContexts) &&
           SameWords(p.textPaintContexts, c.textPaintContexts);
}

// floor(v) - 2 or ceil(v) + 2 in single precision, to int32 without overflow, then clamped.
int32_t Edge(float v, int32_t limit) {
    int32_t i;
    // 2147483648 is the first float above the int32 range, and converting it or anything larger
    // would be undefined.
    if (v >= 2147483648.0f)
        i = INT32_MAX;
    else if (v < -2147483648.0f)
        i = INT32_MIN;
    else
        i = int32_t(v);
    return std::max(0, std::min(i, limit));
}

}  // namespace

// Kind 0 means nothing changed, 1 a rectangle and 2 a full redraw. The cheap checks come first,
// and each failure returns the full rectangle prepared at the top.
UiDamage UiDrawExtraction::ComputeDamage(const UiDrawFrame* previous, const UiDrawFrame& current) {
    UiDamage full;
    full.kind = 2;
    if (!current.renderTargets.empty()) {
        full.x1 = int32_t(std::min<uint32_t>(current.renderTargets[0].width, INT32_MAX));
        full.y1 = int32_t(std::min<uint32_t>(current.renderTargets[0].height, INT32_MAX));
    }
    if (!previous) return full;
    if (current.viewportFlag || previous->viewportFlag) return full;
    if (current.renderTargets.empty()) return full;
    const UiDrawTarget& first = current.renderTargets[0];
    if (first.width == 0 || first.height == 0) return full;
    // The damage is one rectangle in pixels of the first target, so it can stand for the others
    // only when all sizes agree.
    for (const UiDrawTarget& t : current.renderTargets)
        if (t.width != first.width || t.height != first.height) return full;
    if (!Comparable(*previous, current)) return full;

    Accumulator a;
    a.width = float(first.width);
    a.height = float(first.height);
    DiffStreams(a, Side<UiInstance, UiInstanceBatch>{previous->instances, previous->batches, previous->elementPaintContexts},
                Side<UiInstance, UiInstanceBatch>{current.instances, current.batches, current.elementPaintContexts});
    DiffStreams(a, Side<UiGlyphQuad, UiTextBatch>{previous->glyphQuads, previous->textBatches, previous->textPaintContexts},
                Side<UiGlyphQuad, UiTextBatch>{current.glyphQuads, current.textBatches, current.textPaintContexts});
    // Elements listed here are damaged where they now stand, even if their bytes are unchanged.
    // The binary search needs the keys in ascending order.
    if (!current.forcedDamageKeys.empty())
        for (const UiInstance& r : current.instances)
            if (std::binary_search(current.forcedDamageKeys.begin(), current.forcedDamageKeys.end(), r.entityKey))
                AddRecord(a, r, current.elementPaintContexts);
    if (a.full) return full;

    UiDamage d;
    d.kind = 0;
    if (!a.hasBounds) return d;
    const int32_t W = full.x1, H = full.y1;
    // Edges are rounded outwards with two spare pixels: 10.3 to 20.2 becomes 8 to 23 before
    // clamping to the target.
    d.x0 = Edge(std::floor(a.minX) - 2.0f, W);
    d.y0 = Edge(std::floor(a.minY) - 2.0f, H);
    d.x1 = Edge(std::ceil(a.maxX) + 2.0f, W);
    d.y1 = Edge(std::ceil(a.maxY) + 2.0f, H);
    // Damage wholly outside the target clamps to an empty rectangle, which counts as no change.
    d.kind = (d.x1 > d.x0 && d.y1 > d.y0) ? 1 : 0;
    return d;
}

UiDamage UiDrawExtraction::Damage() const {
    // Without a valid presented frame there is nothing to compare with, and the null pointer gives
    // a full redraw.
    return ComputeDamage(presentedValid ? &frames[presentedBuffer] : nullptr, frames[currentBuffer]);
}

// Reads the stored result and computes nothing. Kind 0 gives the whole area just as kind 2 does,
// so a caller that wants to skip an unchanged frame must look at the kind itself.
void UiDrawExtraction::DamageRect(int32_t width, int32_t height, int32_t out[4]) const {
    if (storedDamage.kind == 1) {
        out[0] = std::max(storedDamage.x0, 0);
        out[1] = std::max(storedDamage.y0, 0);
        out[2] = std::min(storedDamage.x1, width);
        out[3] = std::min(storedDamage.y1, height);
        return;
    }
    out[0] = 0, out[1] = 0, out[2] = width, out[3] = height;
}

}  // namespace Oskeldar::Quorvane::Ui
