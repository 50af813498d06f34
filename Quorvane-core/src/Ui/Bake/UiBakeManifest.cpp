/*
 * Reads and writes the list of baked panels as text: a header line, then one row of key=value
 * pairs per panel. Load reads the file and hands its text to Parse, which passes each row to
 * ParseRow; Save writes what Write produces. Both directions must agree on the key names and on
 * offsets stored in 256ths. Reading is strict: the first bad row ends it with a message and a line
 * number, and Load then drops the rows that came before.
 */
#include "Ui/Bake/UiBake.h"

#include "Host/FileUtils.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr std::string_view kHeader = "uibake 1";
constexpr const char* kHeaderMessage = "expected the header line 'uibake 1'";
// The largest float below 2^31: the fixed-point offsets are clamped to it on writing.
constexpr double kOffsetLimit = 2147483520.0;

// Line numbers count from 1 and include blank lines, so they match what an editor shows.
UiBakeParseResult Fail(std::string message, int32_t line) {
    UiBakeParseResult r;
    r.ok = false;
    r.message = std::move(message);
    r.line = line;
    return r;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 1 to 20 decimal digits into an unsigned 64-bit value without overflow.
bool ParseDigits(std::string_view digits, uint64_t& out) {
    // Twenty digits are enough for the largest 64-bit value, and leading zeros count towards them.
    // The output is written on success only.
    if (digits.empty() || digits.size() > 20) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, so v cannot wrap. After 1844674407370955161 a final 5 is
        // accepted, giving the 64-bit maximum, while a 6 is refused.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Accepts an optional minus followed by digits; a plus sign or a lone minus fails in ParseDigits.
bool ParseSigned(std::string_view text, int64_t& out) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    if (!ParseDigits(text, magnitude)) return false;
    // Limiting the magnitude to the largest positive value means the negation below cannot
    // overflow. The lowest 64-bit value is refused as a result, far outside the columns' ranges
    // anyway.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return true;
}

bool IsSignedKey(std::string_view key) {
    return key == "x" || key == "y" || key == "z" || key == "ox" || key == "oy";
}

// One row after its leading spaces; an empty message means the entry was appended.
std::string ParseRow(std::string_view row, std::vector<UiBakeEntry>& entries) {
    // The row is built in a local entry and appended at the very end, so a row that fails halfway
    // adds nothing.
    UiBakeEntry e;
    bool sawEid = false, sawUuid = false, first = true;
    size_t pos = 0;
    // Runs of spaces yield empty tokens, which are skipped. The end position is one past the
    // separator, so the loop stops after the last token.
    while (pos <= row.size()) {
        size_t end = row.find(' ', pos);
        if (end == std::string_view::npos) end = row.size();
        const std::string_view token = row.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        if (first) {
            if (token != "panel") return "every manifest row starts with 'panel'";
            first = false;
            continue;
        }
        const size_t eq = token.find('=');
        if (eq == std::string_view::npos) return "expected key=value, got '" + std::string(token) + "'";
        const std::string_view key = token.substr(0, eq);
        const std::string_view value = token.substr(eq + 1);
        if (key == "uuid") {
            // Between 1 and 64 hex digits; an empty value is refused, which is why Write puts a 0
            // there.
            bool hex = !value.empty() && value.size() <= 64;
            for (char c : value) hex = hex && IsHexDigit(c);
            if (!hex) return "uuid= is not a hex string";
            e.uuid.assign(value);
            sawUuid = true;
            continue;
        }
        const std::string outOfRange = "out of range for its column: " + std::string(token);
        // Keys may come in any order, and a repeated key overwrites the earlier value.
        if (IsSignedKey(key)) {
            int64_t v = 0;
            if (!ParseSigned(value, v)) return "not an integer: " + std::string(token);
            if (key == "z") {
                if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                    return outOfRange;
                e.z = int16_t(v);
                continue;
            }
            // Both the positions and the fixed-point offsets must fit 32 bits signed. An offset is
            // then divided by 256, so ox=384 reads as 1.5.
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return outOfRange;
            if (key == "x") e.x = int32_t(v);
            else if (key == "y") e.y = int32_t(v);
            else if (key == "ox") e.ox = float(double(v) / 256.0);
            else e.oy = float(double(v) / 256.0);
            continue;
        }
        uint64_t v = 0;
        if (!ParseDigits(value, v)) return "not an unsigned integer: " + std::string(token);
        if (key == "eid") {
            e.eid = v;
            sawEid = true;
        } else if (key == "canvas") {
            e.canvas = v;
        } else if (key == "qp") {
            e.qp = v;
        } else if (key == "token") {
            e.token = v;
        } else if (key == "stale") {
            e.stale = v != 0;
        } else {
            // The remaining keys share one range check and one store through this pointer; a null
            // pointer after the chain means the key is unknown.
            uint32_t* field = nullptr;
            bool atlas = true;
            if (key == "w") field = &e.w, atlas = false;
            else if (key == "h") field = &e.h, atlas = false;
            else if (key == "ss") field = &e.ss, atlas = false;
            else if (key == "pg") field = &e.block.pg;
            else if (key == "ax") field = &e.block.ax;
            else if (key == "ay") field = &e.block.ay;
            else if (key == "aw") field = &e.block.aw;
            else if (key == "ah") field = &e.block.ah;
            else if (key == "apw") field = &e.block.apw;
            else if (key == "aph") field = &e.block.aph;
            if (field == nullptr) return "unknown key '" + std::string(key) + "'";
            if (v > std::numeric_limits<uint32_t>::max()) return outOfRange;
            *field = uint32_t(v);
            // Any single atlas key marks the entry as paged. A row with just pg= therefore parses
            // with a zero-sized block, which AtlasRectBad rejects when the manifest is validated.
            if (atlas) e.block.paged = true;
        }
    }
    if (!sawEid || !sawUuid) return "a panel row needs both eid= and uuid=";
    entries.push_back(std::move(e));
    return std::string();
}

// The offset times 256, rounded half away from zero and clamped to the float range below
// 2^31. A NaN has no fixed-point form and is written as 0.
int64_t FixedOffset(float f) {
    const double scaled = std::round(double(f) * 256.0);
    // Must come before the comparisons: both are false for a NaN, which would then reach the
    // integer conversion, where the result is undefined. Infinities are caught by the clamps.
    if (std::isnan(scaled)) return 0;
    if (scaled <= -kOffsetLimit) return -int64_t(kOffsetLimit);
    // The limit fits 32 bits signed, so ParseRow accepts it again; it stands for an offset of
    // 8388607.5.
    if (scaled >= kOffsetLimit) return int64_t(kOffsetLimit);
    return int64_t(scaled);
}

}  // namespace

namespace UiBakeManifest {

UiBakeParseResult Parse(std::string_view text, std::vector<UiBakeEntry>& entries) {
    entries.clear();
    bool header = false;
    int32_t line = 0;
    size_t pos = 0;
    for (;;) {
        ++line;
        size_t end = text.find('\n', pos);
        // The last line needs no newline. Text that does end in one yields a final empty line,
        // which is counted and skipped.
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view l = text.substr(pos, end - pos);
        pos = end + 1;
        // Checked before blank lines are skipped, so a line holding nothing but a CR is an error
        // too.
        if (!l.empty() && l.back() == '\r') return Fail("CR found; the manifest is LF-only", line);
        const size_t start = l.find_first_not_of(' ');
        if (start != std::string_view::npos) {
            l.remove_prefix(start);
            if (!header) {
                // Leading spaces were removed above, but the rest must match exactly; a trailing
                // space already fails.
                if (l != kHeader) return Fail(kHeaderMessage, line);
                header = true;
            } else {
                std::string message = ParseRow(l, entries);
                if (!message.empty()) return Fail(std::move(message), line);
            }
        }
        if (last) break;
    }
    // Reached with no header when the text is empty or blank throughout, so an empty file is an
    // error, unlike a missing one.
    if (!header) return Fail(kHeaderMessage, line);
    UiBakeParseResult ok;
    ok.ok = true;
    return ok;
}

// Always gives the same text for the same entries, since rows and keys are written in a fixed
// order.
std::string Write(const std::vector<UiBakeEntry>& entries) {
    std::string out;
    out.reserve(16 + entries.size() * 160);
    out += kHeader;
    out += '\n';
    for (const UiBakeEntry& e : entries) {
        out += "panel eid=" + std::to_string(e.eid);
        out += " canvas=" + std::to_string(e.canvas);
        out += " uuid=";
        out += e.uuid.empty() ? std::string("0") : e.uuid;
        out += " x=" + std::to_string(e.x);
        out += " y=" + std::to_string(e.y);
        out += " w=" + std::to_string(e.w);
        out += " h=" + std::to_string(e.h);
        out += " qp=" + std::to_string(e.qp);
        out += " ox=" + std::to_string(FixedOffset(e.ox));
        out += " oy=" + std::to_string(FixedOffset(e.oy));
        out += " z=" + std::to_string(e.z);
        out += " ss=" + std::to_string(e.ss);
        out += " token=" + std::to_string(e.token);
        out += e.stale ? " stale=1" : " stale=0";
        // Left out for a panel with its own texture, because even a zero value would make Parse
        // take the entry as paged.
        if (e.block.paged) {
            out += " pg=" + std::to_string(e.block.pg);
            out += " ax=" + std::to_string(e.block.ax);
            out += " ay=" + std::to_string(e.block.ay);
            out += " aw=" + std::to_string(e.block.aw);
            out += " ah=" + std::to_string(e.block.ah);
            out += " apw=" + std::to_string(e.block.apw);
            out += " aph=" + std::to_string(e.block.aph);
        }
        out += '\n';
    }
    return out;
}

bool Load(const std::string& path, std::vector<UiBakeEntry>& entries, std::string& error) {
    entries.clear();
    error.clear();
    if (path.empty()) return true;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // A path whose status cannot be read is treated like a missing file: success with no entries.
    if (ec || !std::filesystem::exists(st)) return true;
    const UiBakeParseResult r = Parse(readTextFile(path), entries);
    if (r.ok) return true;
    // Parse leaves the rows read before the error, so they are dropped here; a scene gets the
    // whole manifest or none of it.
    entries.clear();
    error = "line " + std::to_string(r.line) + ": " + r.message;
    return false;
}

// The result reflects the main write alone; an empty path or a failed write gives false, and the
// mirror's outcome is ignored.
bool Save(const std::string& path, const std::vector<UiBakeEntry>& entries) {
    if (path.empty()) return false;
    const std::string text = Write(entries);
    if (!writeAssetFile(path, text.data(), text.size())) return false;
    (void)writeAssetFileMirrored(path);  // the mirror is a convenience of editing sessions
    return true;
}

std::string PathFor(const UiBakeState& state) {
    if (state.scenePath.empty()) return std::string();
    std::filesystem::path p(state.scenePath);
    // Just the last extension is replaced, so "maps/a.b.scene" gives "maps/a.b.uibake"; a path
    // without one has it added. The result uses forward slashes on every platform.
    p.replace_extension(".uibake");
    return p.generic_string();
}

}  // namespace UiBakeManifest

}  // namespace Oskeldar::Quorvane::Ui
