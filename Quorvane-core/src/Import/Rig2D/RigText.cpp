/*
 * Turns the line-based text form of a 2D rig into a Rig2D. Load reads a whole file into memory and
 * hands it to LoadText, which cuts it into lines and passes each non-empty one to ParseLine. That
 * picks the target from the key before the first colon and converts the comma-separated fields
 * through a Reader that knows the line number. Order matters inside the text: a track belongs to
 * the latest clip, and keys to the latest track. Parse and validation failures travel as a Fault
 * to LoadText, and the caller's rig is replaced only once everything has passed.
 */
#include "Import/Rig2D/Rig2D.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <utility>

namespace Oskeldar::Quorvane {
namespace {

// Carries the error text from wherever parsing stops up to LoadText, which hands it to the caller
// unchanged.
struct Fault {
    std::string message;
};

// At most n fields at the commas, the last taking the rest; fewer than n: none.
bool SplitFields(const std::string& value, size_t n, std::vector<std::string>& out) {
    out.clear();
    size_t start = 0;
    // Stops one short of n so that the last field keeps its commas: with n = 3, "0,1,a,b" gives
    // "0", "1" and "a,b". A bone or clip name, being last, may therefore contain commas.
    while (out.size() + 1 < n) {
        const size_t comma = value.find(',', start);
        if (comma == std::string::npos) break;
        out.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    out.push_back(value.substr(start));
    return out.size() == n;
}

size_t SkipBlanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f' ||
                            s[i] == '\r'))
        ++i;
    return i;
}

// A decimal integer at the start of the field (blanks and a sign first), within 32 bits.
bool ReadInt(const std::string& s, int64_t& out) {
    size_t i = SkipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (s[i] - '0');
        // Tested at each digit, so a long run of digits ends here well before v could overflow 64
        // bits. The exact range waits until the sign is known, because -2147483648 is allowed and
        // +2147483648 is not.
        if (v > int64_t(1) << 32) return false;
    }
    // Text after the digits is ignored, so "12abc" reads as 12, but a field with no digit fails.
    if (digits == 0) return false;
    v = negative ? -v : v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = v;
    return true;
}

// A finite float at the start of the field; NaN and infinities are refused, since one
// would poison every pose below its bone.
bool ReadFloat(const std::string& s, float& out) {
    size_t i = SkipBlanks(s);
    // from_chars accepts a minus but no plus, so a plus is skipped by hand. "+-1" is left as it is
    // and fails instead of reading as -1.
    if (i < s.size() && s[i] == '+' && i + 1 < s.size() && s[i + 1] != '-') ++i;
    float v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Converts the fields of one line and throws a Fault naming that line when a number cannot be
// read. The 16-bit readers keep the low 16 bits of what ReadInt accepted: -1 through U16 becomes
// 65535, and 40000 through I16 becomes -25536.
class Reader {
public:
    explicit Reader(size_t line) : line_(line) {}
    uint16_t U16(const std::string& s) const { return uint16_t(Int(s)); }
    int16_t I16(const std::string& s) const { return int16_t(uint16_t(Int(s))); }
    float F(const std::string& s) const {
        float v = 0;
        if (!ReadFloat(s, v)) throw Fault{"line " + std::to_string(line_) + ": bad number"};
        return v;
    }

private:
    int64_t Int(const std::string& s) const {
        int64_t v = 0;
        if (!ReadInt(s, v)) throw Fault{"line " + std::to_string(line_) + ": bad number"};
        return v;
    }
    size_t line_;
};

void Need(bool ok, const char* message) {
    if (!ok) throw Fault{message};
}

// clip and track are cursors into rig's vectors that LoadText keeps between calls; f is scratch
// space that SplitFields clears on each use.
void ParseLine(const std::string& line, size_t number, Rig2D& rig, Rig2DClip*& clip, Rig2DTrack*& track,
               bool& magic, std::vector<std::string>& f) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) throw Fault{"line " + std::to_string(number) + ": unknown key"};
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    const Reader r(number);
    if (key == "qvrig") {
        magic = true;
    } else if (key == "bones" || key == "slots" || key == "clips") {
    } else if (key == "bone") {
        Need(SplitFields(value, 7, f), "bone: 7 fields expected");
        rig.bones.push_back({r.U16(f[0]), r.F(f[1]), r.F(f[2]), r.U16(f[3]), r.I16(f[4]), r.I16(f[5]), f[6]});
    } else if (key == "slot") {
        Need(SplitFields(value, 8, f), "slot: 8 fields expected");
        rig.slots.push_back(
            {r.U16(f[0]), f[1], r.F(f[2]), r.F(f[3]), r.U16(f[4]), r.I16(f[5]), r.I16(f[6]), r.I16(f[7])});
    } else if (key == "clip") {
        Need(SplitFields(value, 3, f), "clip: 3 fields expected");
        Rig2DClip c;
        c.durationMs = r.U16(f[0]);
        c.loop = f[1] != "0";
        c.name = f[2];
        rig.clips.push_back(std::move(c));
        // push_back may have moved the clips, so the cursor is taken again from the new last
        // element. The old track belonged to the previous clip; clearing it makes a key line fail
        // until the next track line.
        clip = &rig.clips.back();
        track = nullptr;
    } else if (key == "track") {
        Need(clip != nullptr, "track before clip");
        Rig2DTrack t;
        t.bone = r.U16(value);
        clip->tracks.push_back(std::move(t));
        track = &clip->tracks.back();
    } else if (key == "keypos") {
        Need(track != nullptr, "keypos before track");
        Need(SplitFields(value, 3, f), "keypos: 3 fields expected");
        track->positionKeys.push_back({r.U16(f[0]), r.F(f[1]), r.F(f[2])});
    } else if (key == "keyrot") {
        Need(track != nullptr, "keyrot before track");
        Need(SplitFields(value, 2, f), "keyrot: 2 fields expected");
        track->rotationKeys.push_back({r.U16(f[0]), r.U16(f[1])});
    } else if (key == "keyscale") {
        Need(track != nullptr, "keyscale before track");
        Need(SplitFields(value, 3, f), "keyscale: 3 fields expected");
        track->scaleKeys.push_back({r.U16(f[0]), r.I16(f[1]), r.I16(f[2])});
    } else {
        throw Fault{"line " + std::to_string(number) + ": unknown key"};
    }
}

}  // namespace

bool RigTextLoader::LoadText(const std::string& text, Rig2D& out, std::string* error) {
    Rig2D rig;
    Rig2DClip* clip = nullptr;
    Rig2DTrack* track = nullptr;
    bool magic = false;
    std::vector<std::string> fields;
    try {
        size_t start = 0, number = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            size_t stop = end;
            while (stop > start && (text[stop - 1] == '\r' || text[stop - 1] == '\n')) --stop;
            // Blank lines count too, so the number in an error matches the line in a text editor.
            ++number;
            if (stop > start) ParseLine(text.substr(start, stop - start), number, rig, clip, track, magic, fields);
            // For a last line without a newline, end is text.size(), so start passes the size and
            // the loop ends.
            start = end + 1;
        }
        if (!magic) throw Fault{"missing qvrig:1 magic"};
        std::string why;
        if (!Rig2D::Validate(rig, &why)) throw Fault{why};
    } catch (const Fault& f) {
        if (error) *error = f.message;
        return false;
    }
    // Reached only after every check, so a failed load leaves out as it was.
    out = std::move(rig);
    return true;
}

bool RigTextLoader::Load(const std::string& path, Rig2D& out, std::string* error) {
    // A folder opens but fails its first read (a stream iterator would throw there), so
    // it is taken as a file that does not open.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    bool readable = file != nullptr;
    if (file) {
        char block[65536];
        size_t n = 0;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
        // fread returns 0 both at the end of the file and on a read error; ferror tells the two
        // apart.
        readable = std::ferror(file) == 0;
        std::fclose(file);
    }
    if (!readable) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    return LoadText(text, out, error);
}

}  // namespace Oskeldar::Quorvane
