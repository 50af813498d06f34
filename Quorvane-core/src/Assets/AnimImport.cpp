/*
 * Turns the text items of a sidecar's animImport block into a settings record, and converts the
 * clips block between text items and name/uuid pairs. A settings read starts from a copy of the
 * caller's defaults. Each item is then stripped of its list dash, split at commas and matched on
 * its first field, so later items override earlier ones for the same scalar setting. An item that
 * fits no known form is kept as text in the record. Clip names are sanitised because a comma
 * separates fields in these items.
 */
#include "Assets/AnimImport.h"

#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "Host/AsciiText.h"
#include "Host/NumberText.h"
#include "Host/Startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace Oskeldar::Quorvane {
namespace {

std::string Trimmed(std::string_view piece) {
    piece = SkipSpaceTab(piece);
    size_t end = piece.size();
    while (end > 0 && (IsSpaceOrTab(piece[end - 1]) || piece[end - 1] == '\r')) --end;
    return std::string(piece.substr(0, end));
}

// strtod's reading as a float: true when a number starts the text.
bool ReadValue(const std::string& text, float& out) {
    if (text.empty()) return false;
    return ReadFloatText(text, out);
}

void Warn(std::vector<std::string>* warnings, std::string text) {
    if (warnings) warnings->push_back(std::move(text));
}

// The shared shape of resampleHz and boundsInflate.
void ReadRanged(const std::vector<std::string>& fields, float low, float high, const char* range, float fallback,
                float& setting, const std::string& key, const std::string& unit, const std::string& outsideTail,
                std::vector<std::string>* warnings) {
    float v = 0;
    if (ReadValue(fields[1], v)) {
        // A NaN fails both comparisons, so it takes the fallback like any number outside the
        // range.
        setting = (v >= low && v <= high) ? v : fallback;
        // Both callers pass a fallback inside the range, so the two values differ only when v was
        // refused. For resampleHz, 500 stores 30 and warns; 60 stores 60 silently.
        if (!(setting == v))
            Warn(warnings, key + " " + FormatShortFloat(v) + " is outside " + range + "; using " + FormatShortFloat(setting) +
                               unit + "." + outsideTail);
        return;
    }
    // Text that is no number leaves the setting as it stood, from the defaults or an earlier item,
    // rather than using the fallback.
    Warn(warnings, key + " '" + fields[1] + "' is not a number; keeping " + FormatShortFloat(setting) + unit + ".");
}

void ReadClip(const std::string& text, const std::vector<std::string>& fields, AnimImportSettings& s,
              bool& firstClip, std::vector<std::string>* warnings) {
    // The first clip item drops the clips copied from the defaults, so a block's clips replace
    // that list instead of extending it. A block with no usable clip item keeps the defaults'
    // clips. The caller holds the flag across items.
    if (firstClip) {
        s.clips.clear();
        firstClip = false;
    }
    // The untrimmed split has the same number of pieces as fields, so indices match. The take name
    // comes from here and keeps its surrounding blanks, while the display name uses the trimmed
    // piece.
    const std::vector<std::string> raw = SplitRawCommaFields(text);
    AnimClipEntry e;
    e.name = SanitizeClipName(raw[1]);
    if (e.name != raw[1])
        Warn(warnings, "clip name '" + raw[1] + "' carries a character the .mt sequence cannot hold; read as '" + e.name + "'.");
    if (fields.size() >= 3) e.startFrame = ParseFrameNumber(fields[2], 0);
    if (fields.size() >= 4) e.endFrame = ParseFrameNumber(fields[3], 0);
    // End frame 0 means the end of the take, so start 30 with end 0 is valid. Start 40 with end 10
    // resets both to 0, and equal frames pass.
    if (e.endFrame != 0 && e.endFrame < e.startFrame) {
        Warn(warnings, "clip '" + e.name + "' ends at frame " + std::to_string(e.endFrame) + " before it starts at " +
                           std::to_string(e.startFrame) + "; importing the whole take.");
        e.startFrame = 0;
        e.endFrame = 0;
    }
    if (fields.size() >= 5) {
        const std::string& r = raw[4];
        if (!r.empty() && (IsSpaceOrTab(r.front()) || IsSpaceOrTab(r.back())))
            Warn(warnings, "clip '" + e.name + "' display name '" + r + "' has leading or trailing whitespace; read as '" +
                               fields[4] + "'.");
        e.displayName = SanitizeClipName(fields[4]);
        if (e.displayName != fields[4])
            Warn(warnings, "clip '" + e.name + "' display name '" + fields[4] + "' was sanitized to '" + e.displayName + "'.");
    }
    // A text of "0" gives 0 and any other non-empty text gives 1. hasFlag separates a written 0
    // from an absent or empty field.
    if (fields.size() >= 6 && !fields[5].empty()) {
        e.flag = fields[5] == "0" ? 0 : 1;
        e.hasFlag = 1;
    }
    s.clips.push_back(std::move(e));
}

}  // namespace

bool AnimImportSettings::DiffersFromDefaults() const {
    // These literals repeat the member initialisers in the header; a changed default or a new
    // field must be carried over here as well.
    return !clips.empty() || !preservedLines.empty() || resampleHz != 30.0f || rootMotion != 0 || boundsInflate != 1.25f;
}

std::string SanitizeClipName(std::string_view name) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
        // Replacement is one character for one, so the length never changes. "walk #2" becomes
        // "walk _2", while "walk#2" and a leading "#" stay as they are.
        const char c = out[i];
        if (c == ':' || c == ',') out[i] = '_';
        else if (c == '#' && i > 0 && IsSpaceOrTab(name[i - 1])) out[i] = '_';
    }
    return out;
}

std::string NormalizeItemText(std::string_view text) {
    text = SkipSpaceTab(text);
    // Only one dash goes: "- clip,Walk" becomes "clip,Walk", but "--x" becomes "-x".
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return std::string(SkipSpaceTab(text));
}

std::vector<std::string> SplitRawCommaFields(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            // The last piece is added even when empty, so n commas give n + 1 pieces and empty
            // text gives one. Callers rely on this to index the first field without a check.
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::vector<std::string> SplitTrimmedCommaFields(std::string_view text) {
    std::vector<std::string> out = SplitRawCommaFields(text);
    for (std::string& piece : out) piece = Trimmed(piece);
    return out;
}

uint32_t ParseFrameNumber(std::string_view text, uint32_t fallback) {
    if (text.empty()) return fallback;
    // strtoll needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), &end, 10);
    // An untouched end pointer means no digits were read. Trailing text is accepted, so "12abc"
    // reads as 12.
    if (end == copy.c_str() || v < 0) return fallback;
    // strtoll saturates on overflow, so huge inputs also land on the cap: 5000000000 gives
    // 4294967295.
    return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(v);
}

std::string FormatShortFloat(float value) {
    // The first call only measures. The second writes the digits, with its terminator falling on
    // the string's own terminator slot.
    const int n = std::snprintf(nullptr, 0, "%f", double(value));
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, "%f", double(value));
    const size_t point = out.find('.');
    // Infinity and NaN print without a point and are returned untouched.
    if (point == std::string::npos) return out;
    // Stopping at point + 2 protects the first decimal: "30.000000" has its point at index 2 and
    // is cut to four characters.
    size_t keep = out.size();
    while (keep > point + 2 && out[keep - 1] == '0') --keep;
    out.resize(keep);
    return out;
}

namespace AssetsRepository {

AnimImportSettings ReadAnimImportSettings(const SidecarTree& tree, const AnimImportSettings& defaults,
                                          std::vector<std::string>* warnings) {
    AnimImportSettings s = defaults;
    const SidecarTree* block = Sidecar::FindChild(tree, "animImport");
    if (!block) return s;
    // Preserved lines from the defaults survive only when the tree has no block; otherwise the
    // record holds just this block's own.
    s.preservedLines.clear();
    bool firstClip = true;
    for (const SidecarTree& item : block->items) {
        const std::string text = NormalizeItemText(item.value);
        const std::vector<std::string> fields = SplitTrimmedCommaFields(text);
        const std::string& key = fields[0];
        // Blank items, and those starting with a comma, are skipped without a warning.
        if (key.empty()) continue;
        const bool two = fields.size() >= 2;
        if (key == "resampleHz" && two) {
            ReadRanged(fields, 1.0f, 240.0f, "[1, 240]", 30.0f, s.resampleHz, key, " Hz", "", warnings);
        } else if (key == "rootMotion" && two) {
            const std::string& m = fields[1];
            if (m == "extract")
                Warn(warnings, "rootMotion 'extract' is reserved and unimplemented; treating it as 'keep'.");
            else if (m != "keep" && m != "strip")
                Warn(warnings, "rootMotion '" + m + "' is neither 'strip' nor 'keep'; using 'strip'.");
            // Any word other than keep or extract ends as 0, strip, whatever the defaults held.
            s.rootMotion = (m == "keep" || m == "extract") ? 1 : 0;
        } else if (key == "boundsInflate" && two) {
            ReadRanged(fields, 1.0f, 8.0f, "[1, 8]", 1.25f, s.boundsInflate, key, "",
                       " Below 1 shrinks the cull box inside the bind pose.", warnings);
        } else if (key == "clip" && two && !fields[1].empty()) {
            ReadClip(text, fields, s, firstClip, warnings);
        } else {
            // Known keys with no second field, and clip items with an empty name, also land here.
            // The stored text is the normalised one, without its dash.
            s.preservedLines.push_back(text);
            Warn(warnings, "unrecognised animImport key '" + key + "'; the line is preserved but ignored by this build.");
        }
    }
    return s;
}

std::string FirstSanitizedCollision(const std::vector<std::string>& names) {
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
        std::string s = SanitizeClipName(name);
        // insert reports false when the name was already present. "run:a" and "run,a" both
        // sanitise to "run_a", so the second one returns that.
        if (!seen.insert(s).second) return s;
    }
    return {};
}

std::vector<ClipUuid> ReadClipUuids(const SidecarTree& tree) {
    std::vector<ClipUuid> out;
    const SidecarTree* block = Sidecar::FindChild(tree, "clips");
    if (!block) return out;
    for (const SidecarTree& item : block->items) {
        const size_t comma = item.value.find(',');
        // Items with no comma, an empty name or nothing after the comma are skipped silently.
        if (comma == std::string::npos || comma == 0 || comma + 1 == item.value.size()) continue;
        out.push_back({item.value.substr(0, comma), ParseHexU64(item.value.substr(comma + 1))});
    }
    return out;
}

void WriteClipUuids(SidecarTree& tree, const std::vector<ClipUuid>& clips) {
    SidecarTree& block = tree.Child("clips");
    block.value = "clips";
    block.children.clear();
    block.items.clear();
    for (const ClipUuid& c : clips) {
        SidecarTree item;
        // The name is written as given and the reader cuts at the first comma, so a name must hold
        // no comma to be read back whole.
        item.value = c.name + "," + FormatHex64(c.uuid);
        block.items.push_back(std::move(item));
    }
}

}  // namespace AssetsRepository
}  // namespace Oskeldar::Quorvane
