/*
 * Turns OBJ text into indexed triangles and material library text into materials. One pass over
 * the lines gathers raw attributes and index triples; only then are faces checked against the
 * final position count, distinct triples numbered as vertices and polygons cut into triangles.
 * That second stage has to wait because a face may name positions that come further down. Load
 * parses the geometry, clears the model, moves the arrays in and reads the library last, since
 * reading materials only appends.
 */
#include "Import/Model/ObjLoader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "Host/FileUtils.h"
#include "Import/Model/FbxLoader.h"

namespace Oskeldar::Quorvane::Import {

namespace {

// Indices are 0-based here, after Resolve. Two corners become one vertex only when all three
// match, so a position used with two different normals yields two vertices.
struct Corner {
    int32_t v = 0, vt = 0, vn = 0;
    bool operator==(const Corner& o) const { return v == o.v && vt == o.vt && vn == o.vn; }
};

struct CornerHash {
    size_t operator()(const Corner& c) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int32_t x : {c.v, c.vt, c.vn}) h = (h ^ static_cast<uint32_t>(x)) * 0x100000001b3ull;
        return static_cast<size_t>(h);
    }
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Calls `fn(line)` for each LF-separated line, one trailing CR removed.
template <class Fn>
void ForEachLine(const std::string& text, Fn&& fn) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without LF runs to the end of the text; `at` then lands one past the size
        // and the loop stops. Text that does end in LF yields no extra empty line.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        at = end + 1;
    }
}

// The first whitespace-delimited token, and the text after it.
std::string_view Keyword(std::string_view line, std::string_view& rest) {
    size_t a = 0;
    while (a < line.size() && IsBlank(line[a])) ++a;
    size_t b = a;
    while (b < line.size() && !IsBlank(line[b])) ++b;
    rest = line.substr(b);
    return line.substr(a, b - a);
}

// The rest of a line without leading spaces and tabs and without trailing spaces and CRs.
std::string RestOfLine(std::string_view rest) {
    // Inner blanks survive, so a file name with spaces stays whole: "  dark wood.mtl " becomes
    // "dark wood.mtl".
    size_t a = 0;
    while (a < rest.size() && (rest[a] == ' ' || rest[a] == '\t')) ++a;
    size_t b = rest.size();
    while (b > a && (rest[b - 1] == ' ' || rest[b - 1] == '\r')) --b;
    return std::string(rest.substr(a, b - a));
}

// Stream extraction in the classic locale; a value that fails to read ends the line and
// leaves itself and every later value as they were.
class NumberReader {
public:
    NumberReader() { in_.imbue(std::locale::classic()); }
    void Start(std::string_view rest) {
        // Reaching the end of the previous line leaves eof or fail bits set, and str() does not
        // reset them; without clear() the next line's first read would fail.
        in_.clear();
        in_.str(std::string(rest));
        ok_ = true;
    }
    bool Read(float& out) {
        if (!ok_) return false;
        // Read into a local because a failed extraction can store a value in its target, while
        // `out` must keep the caller's default.
        float v = 0;
        if (!(in_ >> v)) {
            ok_ = false;
            return false;
        }
        out = v;
        return true;
    }

private:
    std::istringstream in_;
    bool ok_ = true;
};

// A corner part as a decimal integer (leading blanks and a sign allowed, stops at the first
// non-digit); false when it has no digit or does not fit 32 bits.
bool ParseIndex(std::string_view part, int64_t& out) {
    std::string s(part);
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // strtoll reports a missing number as plain 0, so the first digit is checked by hand. "7abc"
    // passes and gives 7.
    if (*q < '0' || *q > '9') return false;
    // strtoll sets errno on overflow but never resets it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

// A 1-based index, or -k for the k-th last of `count` entries read so far, made 0-based.
int64_t Resolve(int64_t value, size_t count) {
    // With 8 entries read, -1 gives 7 and -8 gives 0, while -9 and the value 0 both give -1.
    // Positive values are not compared with `count`, so the upper end is left to the caller.
    if (value < 0) return static_cast<int64_t>(count) + value;
    return value - 1;
}

}  // namespace

bool ObjLoader::ParseObj(const std::string& path, std::vector<ObjVertex>& vertices, std::vector<uint32_t>& indices,
                         std::vector<float>* colors, std::string* libraryName) {
    return ParseObjText(readTextFile(path), vertices, indices, colors, libraryName);
}

bool ObjLoader::ParseObjText(const std::string& text, std::vector<ObjVertex>& vertices,
                             std::vector<uint32_t>& indices, std::vector<float>* colors, std::string* libraryName) {
    // Flat arrays with 3, 4, 2 and 3 floats per entry. Positions and vertexColors grow together on
    // each "v" line, so one index serves both.
    std::vector<float> positions, vertexColors, texcoords, normals;
    std::vector<Corner> corners;
    std::vector<size_t> faceEnds;  // one past each face's last corner in `corners`
    bool carriesColors = false;
    bool haveLibrary = false;
    NumberReader numbers;

    ForEachLine(text, [&](std::string_view line) {
        std::string_view rest;
        const std::string_view key = Keyword(line, rest);
        if (key == "v") {
            float p[3] = {0, 0, 0};
            float c[3] = {1, 1, 1};
            numbers.Start(rest);
            numbers.Read(p[0]) && numbers.Read(p[1]) && numbers.Read(p[2]);
            // A failed coordinate also stops the colour, as the reader stays failed until the next
            // Start. With only one or two colour values the line does not count as coloured.
            const bool colored = numbers.Read(c[0]) && numbers.Read(c[1]) && numbers.Read(c[2]);
            positions.insert(positions.end(), p, p + 3);
            vertexColors.insert(vertexColors.end(), {c[0], c[1], c[2], 1.0f});
            if (colored) carriesColors = true;
        } else if (key == "vt") {
            float t[2] = {0, 0};
            numbers.Start(rest);
            numbers.Read(t[0]) && numbers.Read(t[1]);
            texcoords.insert(texcoords.end(), t, t + 2);
        } else if (key == "vn") {
            float n[3] = {0, 0, 0};
            numbers.Start(rest);
            numbers.Read(n[0]) && numbers.Read(n[1]) && numbers.Read(n[2]);
            // Squares are summed in double because a component of 1e30 squared overflows a float.
            // (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8).
            const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
            // A zero-length normal would turn into NaNs; it takes the loader's default normal.
            if (len > 1e-20 && std::isfinite(len))
                normals.insert(normals.end(), {float(n[0] / len), float(n[1] / len), float(n[2] / len)});
            else
                normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
        } else if (key == "f") {
            // Corners are appended as they are read; this mark lets a bad token take back the
            // whole face without touching earlier ones.
            const size_t first = corners.size();
            bool valid = true;
            size_t at = 0;
            while (valid) {
                while (at < rest.size() && IsBlank(rest[at])) ++at;
                if (at >= rest.size()) break;
                size_t end = at;
                while (end < rest.size() && !IsBlank(rest[end])) ++end;
                const std::string_view token = rest.substr(at, end - at);
                at = end;
                std::string_view parts[3];
                size_t partCount = 0, from = 0;
                // At most two cuts, so the third part holds everything after the second slash.
                // "5//2" gives "5", "" and "2", and the empty middle part is not parsed.
                while (partCount < 2) {
                    const size_t slash = token.find('/', from);
                    if (slash == std::string_view::npos) break;
                    parts[partCount++] = token.substr(from, slash - from);
                    from = slash + 1;
                }
                parts[partCount++] = token.substr(from);
                int64_t v = 0, vt = 0, vn = 0;
                if (!ParseIndex(parts[0], v)) {
                    valid = false;
                    break;
                }
                // Relative indices count back from this point in the file, so they must be
                // resolved now and not after the pass. A positive index beyond the count may still
                // be met by a later "v".
                v = Resolve(v, positions.size() / 3);
                // A corner must name a position read; the face goes otherwise.
                if (v < 0) {
                    valid = false;
                    break;
                }
                if (partCount > 1 && !parts[1].empty()) {
                    if (!ParseIndex(parts[1], vt)) {
                        valid = false;
                        break;
                    }
                    vt = Resolve(vt, texcoords.size() / 2);
                }
                if (partCount > 2 && !parts[2].empty()) {
                    if (!ParseIndex(parts[2], vn)) {
                        valid = false;
                        break;
                    }
                    vn = Resolve(vn, normals.size() / 3);
                }
                // Out-of-range attribute indices stay out of range (the defaults apply);
                // they are clamped into 32 bits only so that they keep a key.
                auto clamp = [](int64_t x) { return static_cast<int32_t>(x < INT32_MIN ? -1 : (x > INT32_MAX ? -1 : x)); };
                corners.push_back({static_cast<int32_t>(v), clamp(vt), clamp(vn)});
            }
            if (!valid)
                corners.resize(first);
            else
                faceEnds.push_back(corners.size());
        } else if (key == "mtllib") {
            if (libraryName && !haveLibrary) {
                std::string name = RestOfLine(rest);
                if (!name.empty()) {
                    *libraryName = std::move(name);
                    haveLibrary = true;
                }
            }
        }
    });

    // Faces naming a position past the last "v" line go as a whole.
    const size_t positionCount = positions.size() / 3;
    {
        std::vector<Corner> kept;
        std::vector<size_t> keptEnds;
        kept.reserve(corners.size());
        size_t begin = 0;
        // Faces lie back to back, so one face's end is the next one's start, and `begin` must
        // advance even when a face is dropped. With 8 positions, a file index of 9 became 8 and
        // fails the test.
        for (size_t end : faceEnds) {
            bool inside = true;
            for (size_t i = begin; i < end; ++i)
                if (static_cast<size_t>(corners[i].v) >= positionCount) inside = false;
            if (inside) {
                kept.insert(kept.end(), corners.begin() + begin, corners.begin() + end);
                keptEnds.push_back(kept.size());
            }
            begin = end;
        }
        corners.swap(kept);
        faceEnds.swap(keptEnds);
    }

    std::unordered_map<Corner, uint32_t, CornerHash> numbering;
    numbering.reserve(corners.size());
    std::vector<uint32_t> cornerVertex(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        // The size is taken before the insertion, so a new triple gets the next free number and a
        // known one keeps its own: corners A B C A C D become 0 1 2 0 2 3.
        auto [it, added] = numbering.try_emplace(corners[i], static_cast<uint32_t>(numbering.size()));
        cornerVertex[i] = it->second;
    }
    vertices.assign(numbering.size(), ObjVertex{});
    indices.clear();
    const bool trackColors = colors != nullptr && carriesColors;
    if (colors) {
        colors->clear();
        // The array stays empty unless some "v" line had a full colour, and then holds four floats
        // for every vertex.
        if (carriesColors) colors->assign(4 * vertices.size(), 1.0f);
    }

    const size_t texcoordCount = texcoords.size() / 2;
    const size_t normalCount = normals.size() / 3;
    auto write = [&](size_t cornerAt) {
        const Corner& c = corners[cornerAt];
        const uint32_t out = cornerVertex[cornerAt];
        ObjVertex& vx = vertices[out];
        for (int k = 0; k < 3; ++k) vx.position[k] = positions[3 * size_t(c.v) + k];
        // As unsigned, -1 becomes 4294967295, so one comparison rejects both negative and too
        // large indices.
        if (static_cast<uint32_t>(c.vn) < normalCount) {
            for (int k = 0; k < 3; ++k) vx.normal[k] = normals[3 * size_t(uint32_t(c.vn)) + k];
        } else {
            vx.normal[0] = 0, vx.normal[1] = 1, vx.normal[2] = 0;
        }
        if (static_cast<uint32_t>(c.vt) < texcoordCount) {
            vx.uv[0] = texcoords[2 * size_t(uint32_t(c.vt))], vx.uv[1] = texcoords[2 * size_t(uint32_t(c.vt)) + 1];
        } else {
            vx.uv[0] = 0, vx.uv[1] = 0;
        }
        if (trackColors)
            for (int k = 0; k < 4; ++k) (*colors)[4 * size_t(out) + k] = vertexColors[4 * size_t(c.v) + k];
        indices.push_back(out);
    };
    size_t begin = 0;
    for (size_t end : faceEnds) {
        // A quad 0 1 2 3 gives (0, 1, 2) and (0, 2, 3). Writing the bound as k + 1 < end avoids
        // subtracting from an unsigned value, so faces of fewer than three corners simply give no
        // triangle.
        for (size_t k = begin + 1; k + 1 < end; ++k) {
            write(begin);
            write(k);
            write(k + 1);
        }
        begin = end;
    }
    return true;
}

void ObjLoader::ReadMtl(const std::string& libraryPath, ImportedModel& model) {
    ReadMtlText(readTextFile(libraryPath), model);
}

void ObjLoader::ReadMtlText(const std::string& text, ImportedModel& model) {
    // Null until the first "newmtl" of this text; statements before it are skipped, even if the
    // model already has materials.
    ImportedMaterial* current = nullptr;
    NumberReader numbers;
    ForEachLine(text, [&](std::string_view line) {
        std::string_view rest;
        const std::string_view key = Keyword(line, rest);
        if (key == "newmtl") {
            std::string_view after;
            ImportedMaterial m;
            m.name = std::string(Keyword(rest, after));
            model.materials.push_back(std::move(m));
            // Taken again after each push_back, as growth can move the materials and leave an
            // older pointer dangling. Nothing else may add to the list during the pass.
            current = &model.materials.back();
        } else if (!current) {
            return;
        } else if (key == "Kd") {
            numbers.Start(rest);
            numbers.Read(current->baseColor[0]) && numbers.Read(current->baseColor[1]) &&
                numbers.Read(current->baseColor[2]);
        } else if (key == "map_Kd" || key == "map_Ka") {
            std::string file = RestOfLine(rest);
            if (file.empty()) return;
            ImportedTextureSlot slot;
            slot.slot = "albedo";
            slot.source = TextureSource::FilePath;
            slot.relativePath = std::move(file);
            current->textures.push_back(std::move(slot));
        }
    });
}

bool ObjLoader::Load(const char* path, ImportedModel& model) {
    std::vector<ObjVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<float> colors;
    std::string library;
    const std::string source = path ? path : "";
    // The result is ignored because the parse returns true even without geometry; the vertex count
    // decides at the end.
    ParseObj(source, vertices, indices, &colors, &library);

    model.Clear();
    model.indexedBySource = true;
    model.hasSourceUnits = false;
    model.unitScale = 1.0;
    model.sourceDir = FbxLoader::DirectoryOf(source);

    model.positions.reserve(3 * vertices.size());
    model.normals.reserve(3 * vertices.size());
    model.uvs.reserve(2 * vertices.size());
    for (const ObjVertex& v : vertices) {
        model.positions.insert(model.positions.end(), v.position, v.position + 3);
        model.normals.insert(model.normals.end(), v.normal, v.normal + 3);
        model.uvs.insert(model.uvs.end(), v.uv, v.uv + 2);
    }
    model.colors = std::move(colors);
    model.indices = std::move(indices);

    // The library name is taken relative to the OBJ's directory: "props" and "crate.mtl" give
    // "props/crate.mtl". With an empty directory a leading slash would change the path, so the
    // bare name is used.
    if (!library.empty()) ReadMtl(model.sourceDir.empty() ? library : model.sourceDir + "/" + library, model);
    // Faces carry no material out of the parse, so one submesh spans the whole index array.
    if (!model.materials.empty())
        model.submeshes.push_back({0, static_cast<int32_t>(model.indices.size()), 0});
    return model.VertexCount() != 0;
}

}  // namespace Oskeldar::Quorvane::Import
