/*
 * Sizes an arena from per-table limits, carves the tables, side arrays and custom-name index out
 * of it, and copies, cuts back and trims what they hold. Create carves once; after that a table
 * gets a larger limit only when Grow builds a second context, copies the records over and moves it
 * into this one. Parsers append between Checkpoint and Restore or Rollback, and TrimAfterPage
 * gives back memory that recent pages did not need. The name index stores positions in
 * _customNames plus one, so zero means an empty slot, and checking them against the name count
 * lets the tables be cut back without touching the index.
 */
#include "Css/StyleContext.h"

#include <bit>
#include <cstring>

#include "Css/CssVocabulary.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using Quorvane::Arena;
using Quorvane::RoundUpToPage;

// Rows must stay in the order of StyleTable and ForEachTable, since all three are matched by
// number. MemoryPlan reserves by recordBytes while CarveAll carves by sizeof, so a record type
// that changes size needs its row changed too.
constexpr std::array<StyleTableInfo, kStyleTableCount> kTableInfo = {{
    {"StyleContext::_tokens", 28, 0},
    {"StyleContext::_text", 1, 2400},
    {"StyleContext::_rules", 32, 28},
    {"StyleContext::_selectors", 12, 30},
    {"StyleContext::_compounds", 32, 52},
    {"StyleContext::_classes", 8, 67},
    {"StyleContext::_attributes", 24, 5},
    {"StyleContext::_declarations", 24, 141},
    {"StyleContext::_listValues", 12, 30},
    {"StyleContext::_mediaConditions", 24, 10},
    {"StyleContext::_mediaQueries", 20, 10},
    {"StyleContext::_mediaFeatures", 28, 11},
    {"StyleContext::_reports", 24, 13},
    {"StyleContext::_customNames", 8, 6},
    {"StyleContext::_fontFaces", 36, 5},
    {"StyleContext::_fontSources", 20, 5},
    {"StyleContext::_fontRanges", 8, 96},
    {"StyleContext::_keyframes", 24, 3},
    {"StyleContext::_keyframesRules", 20, 1},
    {"StyleContext::_layers", 16, 1},
    {"StyleContext::_argumentSelectors", 12, 6},
    {"StyleContext::_logicals", 20, 7},
    {"StyleContext::_registrations", 28, 3},
    {"StyleContext::_syntaxComponents", 12, 1},
}};

// Limits stop growing here, which also keeps the doubled value within uint32_t when GrownLimits
// casts it.
constexpr uint64_t kLimitCap = uint64_t(1) << 30;
// Whole 28-byte token records in 2 MiB: a huge sheet's tokens are not kept committed.
constexpr uint32_t kTokenHistoryCap = 74898;

uint64_t PowerOfTwoAtLeast(uint64_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

// Twice as many slots as names keeps the index at most half full, and a power of two lets
// CustomSlotFor mask instead of divide. A limit of 4096 names gives 8192 slots; a limit of 0 still
// gives 2.
uint64_t CustomSlotLimit(uint32_t customNamesLimit) {
    return PowerOfTwoAtLeast(2 * std::max<uint64_t>(customNamesLimit, 1));
}

uint32_t Fnv1a(std::string_view s) {
    uint32_t h = 0x811C9DC5u;
    // Bytes are read as unsigned so that non-ASCII names hash the same whether or not plain char
    // is signed.
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

const StyleTableInfo& StyleTableInfoOf(uint32_t table) { return kTableInfo[table < kStyleTableCount ? table : 0]; }

StyleLimits StyleLimits::Defaults() {
    return StyleLimits{{65536, 1048576, 8192, 16384, 32768, 16384, 4096, 65536, 65536, 1024, 2048, 4096,
                        4096, 4096, 512, 2048, 8192, 2048, 512, 512, 4096, 4096, 256, 512}};
}

// Must mirror CarveAll region by region: each one is rounded up to whole pages on its own, so a
// region added there needs its own line here. The selector index has four slots per selector and
// the candidate list four 8-byte entries, hence 32 bytes per selector for the latter.
uint64_t StyleContext::MemoryPlan(const StyleLimits& l) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < kStyleTableCount; ++i) total += RoundUpToPage(uint64_t(l.limit[i]) * kTableInfo[i].recordBytes);
    total += RoundUpToPage(16ull * l.limit[kCompounds]);
    total += RoundUpToPage(4ull * l.limit[kClasses]);
    total += RoundUpToPage(16ull * l.limit[kSelectors]);
    total += RoundUpToPage(64ull * l.limit[kSelectors]);
    total += RoundUpToPage(32ull * l.limit[kSelectors]);
    total += RoundUpToPage(4 * CustomSlotLimit(l.limit[kCustomNames]));
    return total;
}

// A null backend gives a context that has limits but no storage, as does a failed carve of the
// name index, so test HasStorage before use.
StyleContext StyleContext::Create(const StyleLimits& limits, const Quorvane::ArenaBackend* backend) {
    StyleContext c;
    c.limits_ = limits;
    c.backend_ = backend;
    c.arena_ = backend ? Arena::Create(MemoryPlan(limits), UINT64_MAX, backend, Quorvane::ArenaStyle) : nullptr;
    if (c.arena_) c.CarveAll();
    return c;
}

void StyleContext::CarveAll() {
    ForEachTable([&](uint32_t i, auto& t) {
        using T = std::remove_reference_t<decltype(*t.items)>;
        t.arena = arena_;
        t.items = static_cast<T*>(Arena::CarveRegion(arena_, uint64_t(limits_.limit[i]) * sizeof(T)));
        // A table whose region could not be carved gets limit 0, so its limit never promises room
        // that has no address behind it.
        t.limit = t.items ? limits_.limit[i] : 0;
    });
    auto carveSide = [&](auto& side, uint64_t elements) {
        using T = std::remove_reference_t<decltype(*side.items)>;
        side.items = static_cast<T*>(Arena::CarveRegion(arena_, elements * sizeof(T)));
        side.elements = side.items ? elements : 0;
    };
    carveSide(compoundNames, limits_.limit[kCompounds]);
    carveSide(classKeys, limits_.limit[kClasses]);
    carveSide(ancestorHashes, limits_.limit[kSelectors]);
    carveSide(selectorIndex, 4ull * limits_.limit[kSelectors]);
    carveSide(candidateList, 4ull * limits_.limit[kSelectors]);

    const uint64_t s = CustomSlotLimit(limits_.limit[kCustomNames]);
    customSlots_ = static_cast<uint32_t*>(Arena::CarveRegion(arena_, 4 * s));
    // Only the first 1024 slots are committed at the start, or all of them when the limit is
    // smaller: 100 names give 256 slots, and all 256 are committed.
    const uint64_t first = std::min<uint64_t>(s, 1024);
    const uint64_t got = customSlots_ ? Arena::GrowRegion(arena_, customSlots_, 4, first, s) : 0;
    if (got < first) {
        // Without the index the context cannot intern names: it has no storage at all.
        Release();
        return;
    }
    customSlotLimit_ = s;
    customCommitted_ = got;
    // The count is what was asked for, not what was committed: page rounding may commit more, but
    // the probe mask needs a power of two.
    customSlotCount_ = static_cast<uint32_t>(first);
    std::memset(customSlots_, 0, first * 4);
}

// Clears everything that points into the arena but leaves limits, history, counters and quirksMode
// alone. A second call does nothing more, because arena_ is null by then.
void StyleContext::Release() {
    if (arena_) Arena::Release(arena_);
    arena_ = nullptr;
    ForEachTable([](uint32_t, auto& t) { t = {}; });
    compoundNames = {};
    classKeys = {};
    ancestorHashes = {};
    selectorIndex = {};
    candidateList = {};
    customSlots_ = nullptr;
    customSlotLimit_ = customCommitted_ = 0;
    customSlotCount_ = 0;
}

StyleContext::StyleContext(StyleContext&& o) noexcept { *this = std::move(o); }

StyleContext& StyleContext::operator=(StyleContext&& o) noexcept {
    if (this == &o) return *this;
    Release();
    ForEachTable([&](uint32_t i, auto& t) {
        // ForEachTable walks one context, so pairs are found by a nested walk. The type test lets
        // the assignment compile; the index test is still needed because _selectors and
        // _argumentSelectors share a record type.
        o.ForEachTable([&](uint32_t j, auto& u) {
            if constexpr (std::is_same_v<decltype(t), decltype(u)>)
                if (i == j) t = u;
        });
    });
    compoundNames = o.compoundNames;
    classKeys = o.classKeys;
    ancestorHashes = o.ancestorHashes;
    selectorIndex = o.selectorIndex;
    candidateList = o.candidateList;
    indexInfo = o.indexInfo;
    limits_ = o.limits_;
    backend_ = o.backend_;
    arena_ = o.arena_;
    customSlots_ = o.customSlots_;
    customSlotLimit_ = o.customSlotLimit_;
    customSlotCount_ = o.customSlotCount_;
    customCommitted_ = o.customCommitted_;
    droppedReports_ = o.droppedReports_;
    sheetCounter_ = o.sheetCounter_;
    quirksMode = o.quirksMode;
    std::memcpy(history_, o.history_, sizeof history_);
    ring_ = o.ring_;
    // The source keeps nothing that points into the arena.
    o.arena_ = nullptr;
    // With arena_ already null this only clears the source's pointers; the arena now belongs to
    // this context and is not released.
    o.Release();
    return *this;
}

StyleContext::~StyleContext() { Release(); }

// Empties the context for reuse while keeping its arena, committed memory, limits and trim
// history.
void StyleContext::Reset() {
    indexInfo = SelectorIndexInfo{};
    // Left in place, an old slot value of 5 would count as valid again once five new names had
    // been interned.
    if (customSlots_) std::memset(customSlots_, 0, uint64_t(customSlotCount_) * 4);
    ForEachTable([](uint32_t, auto& t) {
        t.count = 0;
        t.peak = 0;
        t.demand = 0;
    });
    ForEachSide([](uint32_t, auto& s) { s.used = 0; });
    droppedReports_ = 0;
    sheetCounter_ = 0;
}

// Tables 1 to 23 go to words 0 to 22, followed by the dropped-report count and the sheet counter.
StyleCheckpoint StyleContext::Checkpoint() const {
    StyleCheckpoint c{};
    ForEachTable([&](uint32_t i, const auto& t) {
        if (i > 0) c.words[i - 1] = t.count;
    });
    c.words[23] = droppedReports_;
    c.words[24] = sheetCounter_;
    return c;
}

// Leaves the tokens and the sheet counter as they are; Rollback handles those. The name index
// needs no repair: names are cut from the end, so slots above the new count read as empty, and no
// surviving name was placed after probing past one of them.
void StyleContext::Restore(const StyleCheckpoint& c) {
    ForEachTable([&](uint32_t i, auto& t) {
        if (i > 0) t.CutBack(c.words[i - 1]);
    });
    droppedReports_ = c.words[23];
}

void StyleContext::Rollback(const StyleCheckpoint& c) {
    Restore(c);
    sheetCounter_ = c.words[24];
    _tokens.Empty();
}

void StyleContext::ClearDemand() {
    ForEachTable([](uint32_t, auto& t) { t.ClearDemand(); });
}

// A table grows when it has a demand, or when its count plus the estimate for sizeHint bytes
// exceeds its limit. With 1000 rules, a limit of 8192 and 307200 bytes of text, the estimate is
// 1000 + 8400 = 9400, so the new limit is max(9400, 16384) = 16384.
StyleLimits StyleContext::GrownLimits(uint64_t sizeHint) const {
    StyleLimits out = limits_;
    ForEachTable([&](uint32_t i, const auto& t) {
        const uint64_t L = limits_.limit[i];
        const uint64_t n = t.count;
        uint64_t d = t.demand;
        const uint64_t r = kTableInfo[i].perKiB;
        const uint64_t e = i == kTokens ? n : n + (sizeHint * r + 1023) / 1024;
        if (L < e && d < e) d = e;
        if (d != 0 && L < kLimitCap) out.limit[i] = static_cast<uint32_t>(std::min(std::max(d, 2 * L), kLimitCap));
    });
    return out;
}

// The estimate alone never triggers growth; some table must have a demand. The new context is
// complete before it replaces this one, so a failure leaves this one usable, at the cost of both
// arenas existing for a while. Success invalidates pointers and string views into the old arena,
// while indices stay valid.
bool StyleContext::Grow(uint64_t sizeHint) {
    bool anyDemand = false;
    ForEachTable([&](uint32_t, const auto& t) { anyDemand |= t.demand != 0; });
    if (!anyDemand) return false;
    const StyleLimits grown = GrownLimits(sizeHint);
    // Equal limits mean that the tables with a demand are already at the cap, so a rebuild would
    // gain nothing.
    if (grown.limit == limits_.limit) return false;
    StyleContext fresh = Create(grown, backend_);
    if (!fresh.HasStorage()) return false;
    if (!CopyFrom(*this, fresh)) return false;
    // CopyFrom does not carry these members, and the move below would otherwise overwrite them
    // with the fresh context's defaults.
    std::memcpy(fresh.history_, history_, sizeof history_);
    fresh.ring_ = ring_;
    fresh.quirksMode = quirksMode;
    *this = std::move(fresh);
    return true;
}

// Of the side arrays only compoundNames is copied; the selector index and its indexInfo are not
// carried over.
Core::Status StyleContext::CopyFrom(const StyleContext& src, StyleContext& dst) {
    bool ok = true;
    dst.ForEachTable([&](uint32_t i, auto& t) {
        src.ForEachTable([&](uint32_t j, const auto& u) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(t)>, std::remove_cvref_t<decltype(u)>>) {
                if (i != j || !ok) return;
                if (u.count == 0) return;
                if (!t.Reserve(uint64_t(t.count) + u.count)) {
                    ok = false;
                    return;
                }
                std::memcpy(t.items + t.count, u.items, uint64_t(u.count) * sizeof(*u.items));
                t.count += u.count;
            }
        });
    });
    if (ok && src._compounds.count) {
        // Names may be committed for fewer compounds than exist, and reading past the committed
        // part would touch memory that is not there.
        const uint64_t n = std::min<uint64_t>(src._compounds.count, src.compoundNames.committed);
        if (n && EnsureSide(dst, dst.compoundNames, n))
            std::memcpy(dst.compoundNames.items, src.compoundNames.items, n * sizeof(CompoundNames));
        else if (n)
            ok = false;
    }
    if (ok) {
        // The index is rebuilt rather than copied because a name's slot depends on the slot count.
        // For 1500 names the target is 4096 slots, the next power of two from 3000.
        const uint64_t want = std::min(dst.customSlotLimit_, std::max<uint64_t>(1024, PowerOfTwoAtLeast(2ull * dst._customNames.count)));
        ok = dst.RebuildCustomIndex(static_cast<uint32_t>(std::max<uint64_t>(dst.customSlotCount_, want)));
    }
    if (!ok) {
        dst.ForEachTable([](uint32_t, auto& t) { t.Empty(); });
        // A rebuild that failed halfway may have left entries for names that have just been
        // dropped.
        if (dst.customSlots_) std::memset(dst.customSlots_, 0, uint64_t(dst.customSlotCount_) * 4);
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    dst.droppedReports_ = src.droppedReports_;
    dst.sheetCounter_ = src.sheetCounter_;
    return Core::Status::Ok();
}

std::string_view StyleContext::FirstFullTable() const {
    std::string_view name;
    ForEachTable([&](uint32_t i, const auto& t) {
        if (name.empty() && t.demand != 0) name = kTableInfo[i].name;
    });
    return name;
}

// Keeps, per table and side array, enough for the largest of the last four pages. If one page
// reaches 9000 rules and later ones 200, room for 9000 stays until the fourth page after it
// overwrites that row.
void StyleContext::TrimAfterPage() {
    uint32_t* row = history_[ring_];
    ForEachTable([&](uint32_t i, const auto& t) {
        row[i] = i == kTokens ? std::min(t.Reached(), kTokenHistoryCap) : t.Reached();
    });
    ForEachSide([&](uint32_t col, auto& s) { row[col] = static_cast<uint32_t>(std::min<uint64_t>(s.used, UINT32_MAX)); });
    auto largest = [&](uint32_t col) {
        uint32_t m = 0;
        for (const auto& r : history_) m = std::max(m, r[col]);
        return m;
    };
    if (arena_) {
        ForEachTable([&](uint32_t i, auto& t) {
            if (!t.items) return;
            using T = std::remove_reference_t<decltype(*t.items)>;
            // Live records are kept even when the history is smaller, as it can be for tokens,
            // whose history is capped.
            const uint64_t keep = uint64_t(std::max(largest(i), t.count)) * sizeof(T);
            const uint64_t committed = Arena::TrimRegion(arena_, t.items, keep, 0);
            // Trimming works in pages and may leave more than was asked for, so the capacity
            // follows what is really committed.
            t.capacity = static_cast<uint32_t>(std::min<uint64_t>(t.limit, committed / sizeof(T)));
        });
        ForEachSide([&](uint32_t col, auto& s) {
            if (!s.items) return;
            using T = std::remove_reference_t<decltype(*s.items)>;
            const uint64_t committed = Arena::TrimRegion(arena_, s.items, uint64_t(largest(col)) * sizeof(T), 0);
            s.committed = std::min<uint64_t>(s.elements, committed / sizeof(T));
        });
        const uint64_t m = std::max(_customNames.count, largest(kCustomNames));
        const uint64_t t = std::min(customSlotLimit_, std::max<uint64_t>(1024, PowerOfTwoAtLeast(2 * m)));
        // Names must be rehashed into the lower slots before the upper ones are given up. If the
        // rebuild fails, nothing is trimmed.
        if (t < customSlotCount_ && RebuildCustomIndex(static_cast<uint32_t>(t))) {
            const uint64_t committed = Arena::TrimRegion(arena_, customSlots_, t * 4, 0);
            customCommitted_ = committed / 4;
        }
    }
    ring_ = (ring_ + 1) % 4;
}

bool StyleContext::Report(uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint64_t extra) {
    if (_reports.Append(ReportRecord{kind, a, b, c, extra})) return true;
    ++droppedReports_;
    return false;
}

bool StyleContext::Report(uint8_t kind, uint32_t a, uint32_t b, uint32_t c) {
    if (_reports.Append(ReportRecord{kind, a, b, c, 0})) return true;
    ++droppedReports_;
    return false;
}

// Probes linearly from the hash, wrapping at the end: with 1024 slots, 1023 is followed by 0. The
// slot count must be a power of two for the mask to work.
uint32_t StyleContext::CustomSlotFor(std::string_view name, uint32_t slots) const {
    // Returns the slot holding the name, or the first empty slot, or `slots` when full.
    const uint32_t mask = slots - 1;
    const uint32_t h = Fnv1a(name);
    for (uint32_t i = 0; i < slots; ++i) {
        const uint32_t at = (h + i) & mask;
        const uint32_t v = customSlots_[at];
        // A value above the name count was left by names since cut back, so its slot can be
        // reused.
        if (v == 0 || v > _customNames.count) return at;
        const CustomNameRecord& r = _customNames.items[v - 1];
        if (r.length == name.size() && uint64_t(r.offset) + r.length <= _text.count && std::memcmp(_text.items + r.offset, name.data(), name.size()) == 0) return at;
    }
    return slots;
}

// A failure after the clearing step leaves the index incomplete, so callers must rebuild or clear
// it before relying on it.
bool StyleContext::RebuildCustomIndex(uint32_t slots) {
    if (!customSlots_ || slots == 0 || slots > customSlotLimit_) return false;
    if (slots > customCommitted_) {
        const uint64_t got = Arena::GrowRegion(arena_, customSlots_, 4, slots, customSlotLimit_);
        if (got < slots) return false;
        customCommitted_ = got;
    }
    if (_customNames.count > slots) return false;
    // Covers the old extent as well as the new one, so shrinking leaves no old entries beyond the
    // new end.
    std::memset(customSlots_, 0, uint64_t(std::max(slots, customSlotCount_)) * 4);
    customSlotCount_ = slots;
    for (uint32_t k = 0; k < _customNames.count; ++k) {
        const CustomNameRecord& r = _customNames.items[k];
        if (uint64_t(r.offset) + r.length > _text.count) continue;  // never written by InternCustomName
        const uint32_t at = CustomSlotFor(std::string_view(_text.items + r.offset, r.length), slots);
        if (at == slots) return false;
        customSlots_[at] = k + 1;
    }
    return true;
}

int64_t StyleContext::FindCustomName(std::string_view name) const {
    if (!customSlots_ || customSlotCount_ == 0) return -1;
    const uint32_t at = CustomSlotFor(name, customSlotCount_);
    if (at == customSlotCount_) return -1;
    const uint32_t v = customSlots_[at];
    return v == 0 || v > _customNames.count ? -1 : int64_t(v) - 1;
}

// Returns the existing index for a known name; otherwise appends the bytes to _text and a record
// to _customNames. Both reservations come before either count moves, so a full table adds nothing.
Core::Result<uint32_t> StyleContext::InternCustomName(std::string_view name) {
    if (!customSlots_ || customSlotCount_ == 0) return Core::Fail(Core::Error::ArenaFull);
    const uint32_t at = CustomSlotFor(name, customSlotCount_);
    if (at < customSlotCount_) {
        const uint32_t v = customSlots_[at];
        if (v != 0 && v <= _customNames.count) return v - 1;
    }
    const uint32_t textBefore = _text.count, namesBefore = _customNames.count;
    if (!_text.Reserve(uint64_t(_text.count) + name.size()) || !_customNames.Reserve(uint64_t(_customNames.count) + 1))
        return Core::Fail(Core::Error::ArenaFull);
    std::memcpy(_text.items + _text.count, name.data(), name.size());
    _customNames.items[_customNames.count] = {_text.count, static_cast<uint32_t>(name.size())};
    _text.count += static_cast<uint32_t>(name.size());
    _customNames.count += 1;
    const uint32_t index = _customNames.count - 1;
    // With 1024 slots, names up to the 512th go straight into the slot found above; the 513th asks
    // for 2048 slots. The rebuild also enters the new name, because its record is already
    // appended.
    if (at < customSlotCount_ && uint64_t(customSlotCount_) >= 2ull * _customNames.count) {
        customSlots_[at] = index + 1;
        return index;
    }
    const uint64_t want = std::min(customSlotLimit_, std::max<uint64_t>(1024, PowerOfTwoAtLeast(2ull * _customNames.count)));
    if (!RebuildCustomIndex(static_cast<uint32_t>(std::max<uint64_t>(customSlotCount_, want)))) {
        _customNames.CutBack(namesBefore);
        _text.CutBack(textBefore);
        // The failed attempt may have cleared slots, so the remaining names are entered again at
        // the current size.
        RebuildCustomIndex(customSlotCount_);
        return Core::Fail(Core::Error::ArenaFull);
    }
    return index;
}

bool StyleContext::TokenIs(uint32_t token, CssTokenKind kind, std::string_view text) const {
    return token < _tokens.count && _tokens.items[token].kind == kind && EqualsIgnoringAsciiCase(TokenText(token), text);
}

// The token must be in range. An opener at 5 whose match is 9 gives 10, so a whole block counts as
// one component.
uint32_t StyleContext::NextComponent(uint32_t token) const {
    const CssToken& t = _tokens.items[token];
    if (t.kind == CssTokenKind::Function || t.kind == CssTokenKind::OpenParen || t.kind == CssTokenKind::OpenSquare ||
        t.kind == CssTokenKind::OpenCurly) {
        // An unmatched opener's block runs to the end of the tokens.
        return t.Match() > token ? t.Match() + 1 : _tokens.count;
    }
    return token + 1;
}

// Only the end argument bounds the scan, so it must not exceed the token count. A run of nothing
// but whitespace returns end.
uint32_t StyleContext::SkipWhitespace(uint32_t token, uint32_t end) const {
    while (token < end && _tokens.items[token].kind == CssTokenKind::Whitespace) ++token;
    return token;
}

// Walks the tokens one by one instead of jumping over blocks, which is how nested calls are found.
// An end beyond the token count is harmless.
bool StyleContext::ContainsVar(uint32_t first, uint32_t end) const {
    for (uint32_t i = first; i < end && i < _tokens.count; ++i) {
        const CssToken& t = _tokens.items[i];
        if (t.kind == CssTokenKind::Function && t.textLength == 3 && EqualsIgnoringAsciiCase(TokenText(i), "var"))
            return true;
    }
    return false;
}

}  // namespace Oskeldar::Brevanta::Css
