/*
 * Turns a rig, its clips and a set of playback clocks into sprite placements. AdvanceClipTime
 * moves the clocks, SampleClip turns a time into local bone poses, BlendPoses mixes two of those
 * for a cross-fade, ComposeWorld chains them down the hierarchy and BuildSlotDraws places the
 * slots. The last two share one cosine table. Validate checks what the steps build on, above all
 * parents listed before children and keys in ascending time order.
 */
#include "Import/Rig2D/Rig2D.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane {
namespace {

// Angles are whole 16-bit units, so every cosine there is can be kept: one table of
// 65536 floats (rounded from double), the sine a quarter turn further on.
struct TurnTable {
    std::vector<float> cosine;
    TurnTable() : cosine(65536) {
        for (uint32_t a = 0; a < 65536; ++a) cosine[a] = float(std::cos(double(a) * (6.283185307179586476925 / 65536.0)));
    }
};

const float* Cosines() {
    // Built on the first call, and the language makes that initialisation thread-safe; the posing
    // loops fetch the pointer once up front.
    static const TurnTable table;
    return table.cosine.data();
}

inline void CosSin(const float* table, uint16_t angle, float& c, float& s) {
    c = table[angle];
    // sin(x) is cos(x - quarter turn). The cast wraps a negative difference: angle 0 reads entry
    // 49152 and gives about 0, angle 16384 reads entry 0 and gives 1.
    s = table[uint16_t(angle - 16384)];
}

template <typename Key> bool KeysFit(const std::vector<Key>& keys, uint16_t duration) {
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i].timeMs <= keys[i - 1].timeMs) return false;
    // Times strictly ascend by now, so checking the last key covers the rest.
    return keys.empty() || keys.back().timeMs <= duration;
}

// The keys around t: a, b and how far t lies from a towards b, as numerator / denominator
// (kept as integers so that a turn is truncated exactly).
template <typename Key> void KeyPair(const std::vector<Key>& keys, uint32_t t, size_t& a, size_t& b, uint32_t& num,
                                     uint32_t& den) {
    num = 0;
    den = 1;
    // Needs at least one key. Times outside the keys hold the nearest one, so a looping clip does
    // not blend from its last key back to its first.
    if (t <= keys.front().timeMs) {
        a = b = 0;
        return;
    }
    if (t >= keys.back().timeMs) {
        a = b = keys.size() - 1;
        return;
    }
    // Finds the first key at or after t. With keys at 0, 100 and 300, t = 150 gives a = 1, b = 2
    // and 50 / 200.
    b = 1;
    while (b < keys.size() && keys[b].timeMs < t) ++b;
    a = b - 1;
    if (keys[b].timeMs > keys[a].timeMs) {
        num = t - keys[a].timeMs;
        den = uint32_t(keys[b].timeMs) - keys[a].timeMs;
    }
}

// a + truncate(short-way difference · num / den), wrapped. |diff · num| < 2^31 since both
// are 16-bit, so 32-bit division is exact and cheaper than 64-bit.
uint16_t TurnBetween(uint16_t a, uint16_t b, uint32_t num, uint32_t den) {
    // The wrapped difference read as signed is the shorter way round. From 65000 to 500 it is
    // 1036; at 3 / 4 that adds 777, and 65777 wraps to 241. An exact half turn comes out as -32768
    // and so runs backwards.
    const int32_t diff = int16_t(uint16_t(b - a));
    return uint16_t(int32_t(a) + diff * int32_t(num) / int32_t(den));
}

uint16_t TurnBy(uint16_t a, uint16_t b, float w) {
    const double diff = int16_t(uint16_t(b - a));
    // Truncates toward zero like TurnBetween: a difference of -3 at 0.5 moves by -1.
    return uint16_t(int64_t(a) + int64_t(std::trunc(diff * double(w))));
}

float Lerp(float a, float b, float w) { return a + (b - a) * w; }

uint16_t AdvanceClock(uint16_t time, uint32_t elapsed, uint16_t clip, const Rig2D& rig) {
    if (clip >= rig.clips.size() || rig.clips[clip].durationMs == 0) return time;
    const Rig2DClip& c = rig.clips[clip];
    // Summed wide, so that neither 16 nor 32 bits overflow on the way.
    const uint64_t t = uint64_t(time) + elapsed;
    // In a 1000 ms clip, 900 + 250 gives 150 when looping and 1000 otherwise. The result never
    // exceeds the duration, so it fits 16 bits.
    return uint16_t(c.loop ? t % c.durationMs : std::min<uint64_t>(t, c.durationMs));
}

}  // namespace

bool Rig2D::Validate(const Rig2D& rig, std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (rig.bones.empty()) return fail("rig has no bones");
    for (size_t i = 0; i < rig.bones.size(); ++i) {
        const uint16_t p = rig.bones[i].parent;
        // p >= i also catches a bone that is its own parent and an index past the list.
        // ComposeWorld relies on this order to finish in one pass.
        if (p != 0xFFFF && p >= i)
            return fail("bone " + std::to_string(i) + ": parent must precede child (got " + std::to_string(p) + ")");
    }
    for (size_t i = 0; i < rig.slots.size(); ++i)
        if (rig.slots[i].bone >= rig.bones.size()) return fail("slot " + std::to_string(i) + ": bone out of range");
    for (const Rig2DClip& c : rig.clips) {
        if (c.durationMs == 0) return fail("clip '" + c.name + "': zero duration");
        for (const Rig2DTrack& t : c.tracks) {
            if (t.bone >= rig.bones.size()) return fail("clip '" + c.name + "': track bone out of range");
            if (!KeysFit(t.positionKeys, c.durationMs) || !KeysFit(t.rotationKeys, c.durationMs) ||
                !KeysFit(t.scaleKeys, c.durationMs))
                return fail("clip '" + c.name + "': keys must ascend and fit the duration");
        }
    }
    return true;
}

void Rig2D::SampleClip(const Rig2D& rig, uint32_t clip, uint32_t t, std::vector<Rig2DBonePose>& out) {
    out.resize(rig.bones.size());
    for (size_t i = 0; i < rig.bones.size(); ++i) {
        const Rig2DBone& b = rig.bones[i];
        // Starting from the bind pose lets bones without a track and channels without keys keep
        // it; keys found below replace these values and are not added to them. A stored scale of
        // 384 becomes 1.5.
        out[i] = {b.x, b.y, b.angle, float(b.scaleX) / 256.0f, float(b.scaleY) / 256.0f};
    }
    if (clip >= rig.clips.size() || rig.clips[clip].durationMs == 0) return;
    const Rig2DClip& c = rig.clips[clip];
    t = c.loop ? t % c.durationMs : std::min<uint32_t>(t, c.durationMs);
    size_t a = 0, b = 0;
    uint32_t num = 0, den = 1;
    for (const Rig2DTrack& track : c.tracks) {
        if (track.bone >= out.size()) continue;
        Rig2DBonePose& p = out[track.bone];
        if (!track.positionKeys.empty()) {
            KeyPair(track.positionKeys, t, a, b, num, den);
            const float w = float(num) / float(den);
            p.x = Lerp(track.positionKeys[a].x, track.positionKeys[b].x, w);
            p.y = Lerp(track.positionKeys[a].y, track.positionKeys[b].y, w);
        }
        if (!track.rotationKeys.empty()) {
            KeyPair(track.rotationKeys, t, a, b, num, den);
            p.angle = TurnBetween(track.rotationKeys[a].angle, track.rotationKeys[b].angle, num, den);
        }
        if (!track.scaleKeys.empty()) {
            KeyPair(track.scaleKeys, t, a, b, num, den);
            const float w = float(num) / float(den);
            const Rig2DScaleKey &ka = track.scaleKeys[a], &kb = track.scaleKeys[b];
            p.scaleX = Lerp(float(ka.scaleX) / 256.0f, float(kb.scaleX) / 256.0f, w);
            p.scaleY = Lerp(float(ka.scaleY) / 256.0f, float(kb.scaleY) / 256.0f, w);
        }
    }
}

void Rig2D::BlendPoses(const std::vector<Rig2DBonePose>& a, const std::vector<Rig2DBonePose>& b, float w,
                       std::vector<Rig2DBonePose>& out) {
    const size_t n = std::min(a.size(), b.size());
    // When `out` is one of the inputs this can only shrink it, so the first n poses stay in place,
    // and each is read before it is overwritten.
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Rig2DBonePose &pa = a[i], &pb = b[i];  // a copy went through the stack and stalled
        out[i] = {Lerp(pa.x, pb.x, w), Lerp(pa.y, pb.y, w), TurnBy(pa.angle, pb.angle, w),
                  Lerp(pa.scaleX, pb.scaleX, w), Lerp(pa.scaleY, pb.scaleY, w)};
    }
}

void Rig2D::ComposeWorld(const Rig2D& rig, const std::vector<Rig2DBonePose>& local,
                         std::vector<Rig2DBonePose>& world) {
    world.resize(local.size());
    const float* table = Cosines();
    for (size_t i = 0; i < local.size(); ++i) {
        const uint16_t parent = i < rig.bones.size() ? rig.bones[i].parent : 0xFFFF;
        const Rig2DBonePose& l = local[i];
        // A parent that does not precede its child (an invalid rig) is taken as a root.
        if (parent == 0xFFFF || parent >= i) {
            world[i] = l;
            continue;
        }
        // Already in world space, as the parent has a lower index.
        const Rig2DBonePose& p = world[parent];
        float c, s;
        CosSin(table, p.angle, c, s);
        // Scale first, then rotate, then move: a parent at (10, 0) with a quarter turn and scale 2
        // puts a child offset of (3, 0) at (10, 6).
        const float lx = p.scaleX * l.x, ly = p.scaleY * l.y;
        world[i] = {p.x + lx * c - ly * s, p.y + lx * s + ly * c, uint16_t(p.angle + l.angle), p.scaleX * l.scaleX,
                    p.scaleY * l.scaleY};
    }
}

void Rig2D::BuildSlotDraws(const Rig2D& rig, const std::vector<Rig2DBonePose>& world,
                           std::vector<Rig2DSlotDraw>& draws) {
    draws.resize(rig.slots.size());
    const float* table = Cosines();
    for (size_t i = 0; i < rig.slots.size(); ++i) {
        const Rig2DSlot& s = rig.slots[i];
        // A slot whose bone has no world pose is placed as if on an unturned, unscaled bone at the
        // origin.
        const Rig2DBonePose w = s.bone < world.size() ? world[s.bone] : Rig2DBonePose{};
        float c, sn;
        CosSin(table, w.angle, c, sn);
        const float ox = w.scaleX * s.x, oy = w.scaleY * s.y;
        // Draws stay in the rig's slot order; `order` is passed on, not sorted by.
        draws[i] = {w.x + ox * c - oy * sn,
                    w.y + ox * sn + oy * c,
                    uint16_t(w.angle + s.angle),
                    float(s.scaleX) / 256.0f * w.scaleX,
                    float(s.scaleY) / 256.0f * w.scaleY,
                    s.order};
    }
}

float Rig2D::AdvanceClipTime(Rig2DPlayback& st, uint32_t elapsed, const Rig2D& rig) {
    st.time_ms = AdvanceClock(st.time_ms, elapsed, st.clip, rig);
    // Without a cross-fade the current clip has full weight and the previous clip's clock stands
    // still.
    if (st.blend_total == 0) return 1.0f;
    st.time_prev_ms = AdvanceClock(st.time_prev_ms, elapsed, st.clip_prev, rig);
    const uint64_t sum = uint64_t(st.blend_ms) + elapsed;
    if (sum >= st.blend_total) {
        // Zeroing the total ends the fade, so the next call takes the early return above.
        st.blend_ms = 0;
        st.blend_total = 0;
        return 1.0f;
    }
    // The sum is below blend_total here, so it fits 16 bits. 50 ms done of 200 plus 50 more gives
    // a weight of 0.5.
    st.blend_ms = uint16_t(sum);
    return float(sum) / float(st.blend_total);
}

}  // namespace Oskeldar::Quorvane
