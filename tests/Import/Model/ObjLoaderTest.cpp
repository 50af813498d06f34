// The OBJ loader over a table of inline OBJ and MTL files. assimp's OBJ reader ("assimp info",
// an independent reader) is the peer on the face count and the bounds of every fixture whose
// faces it reads the way ours are read, and on the vertex count where distinct corner
// triples carry distinct values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "Import/Model/ImportedModel.h"
#include "Import/Model/ObjLoader.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Import;

namespace {

// Binary mode keeps line ends as written, which matters for the row that mixes "\r\n" with "\n".
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// What could be read from assimp's report. A count of -1 means its line was never seen; the other
// values count only when ok is set.
struct PeerInfo {
    long faces = -1, vertices = -1;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    bool ok = false;
};

// Runs the assimp command line tool and picks the counts and bounds out of its text output. If the
// tool cannot be started, fails or prints no face count or bounds, ok stays false and the caller
// decides what that means.
PeerInfo ObjLoaderAssimpInfo(const std::string& path) {
    PeerInfo info;
    const std::string cmd = "assimp info '" + path + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return info;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the tool and returns its exit status, so the output has to be read to its
    // end first.
    const int rc = ::pclose(p);
    std::istringstream lines(out);
    std::string line;
    bool haveMin = false, haveMax = false;
    while (std::getline(lines, line)) {
        // rfind with start 0 matches only at the beginning of the line, so the word further along
        // a line is not taken for the count.
        if (line.rfind("Faces:", 0) == 0) info.faces = std::stol(line.substr(6));
        if (line.rfind("Vertices:", 0) == 0) info.vertices = std::stol(line.substr(9));
        if (line.rfind("Minimum point", 0) == 0)
            haveMin = std::sscanf(line.c_str(), "Minimum point (%f %f %f)", &info.min[0], &info.min[1], &info.min[2]) == 3;
        if (line.rfind("Maximum point", 0) == 0)
            haveMax = std::sscanf(line.c_str(), "Maximum point (%f %f %f)", &info.max[0], &info.max[1], &info.max[2]) == 3;
    }
    // A missing vertex count does not clear ok, since only the rows with peerVertices set compare
    // it; there the -1 makes the comparison fail.
    info.ok = rc == 0 && info.faces >= 0 && haveMin && haveMax;
    return info;
}

// One row of the table: the files to write, how far assimp can be trusted to agree, and the checks
// on the loaded model. peerVertices has an effect only where peer is set.
struct Case {
    const char* name;
    std::string obj;
    std::map<std::string, std::string> others;  // further files beside the OBJ (libraries)
    bool peer;          // assimp reads the faces as we do: compare faces and bounds
    bool peerVertices;  // distinct corner triples carry distinct values: compare vertex counts
    std::function<void(const ImportedModel&)> check;
};

// Cuts entry i out of a flat list with per numbers to an entry: per = 3 and i = 2 give the
// elements 6 to 8. The entry must lie within the list.
std::vector<float> ObjLoaderVertex(const ImportedModel& m, const std::vector<float>& list, size_t per, size_t i) {
    return std::vector<float>(list.begin() + per * i, list.begin() + per * (i + 1));
}

using V = std::vector<float>;
using ObjLoaderI = std::vector<uint32_t>;

// The table is built on the first call and kept, so the reference stays valid for the whole run.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"quad fans from corner 0", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 2\nf 1 2 3 4\n", {}, true, true,
         [](const ImportedModel& m) {
             // Each triangle of the fan starts at corner 0 and takes the next two corners, so n
             // corners give n - 2 triangles: two here, three for the pentagon below.
             EXPECT_EQ(m.indices, (ObjLoaderI{0, 1, 2, 0, 2, 3}));
             EXPECT_EQ(m.positions, (V{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 2}));
             EXPECT_TRUE(m.indexedBySource);
             EXPECT_FALSE(m.hasSourceUnits);
             EXPECT_EQ(m.unitScale, 1.0);
             EXPECT_TRUE(m.submeshes.empty());
             EXPECT_TRUE(m.colors.empty());
         }},
        {"pentagon", "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 3 0\nv -1 1 0\nf 1 2 3 4 5\n", {}, true, true,
         [](const ImportedModel& m) { EXPECT_EQ(m.indices, (ObjLoaderI{0, 1, 2, 0, 2, 3, 0, 3, 4})); }},
        {"shared corners give four vertices", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", {}, true, true,
         [](const ImportedModel& m) {
             // The two faces have six corners but only four different ones. Equal corners share a
             // vertex, numbered in order of first use.
             EXPECT_EQ(m.VertexCount(), 4u);
             EXPECT_EQ(m.indices, (ObjLoaderI{0, 1, 2, 0, 2, 3}));
         }},
        {"two-corner face adds unused zero vertices", "v 5 5 5\nv 6 6 6\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2\nf 3 4 5\n", {},
         false, false,
         [](const ImportedModel& m) {
             // A face with two corners makes no triangle, yet its corners take the vertex numbers
             // 0 and 1. The real face therefore starts at 2.
             ASSERT_EQ(m.VertexCount(), 5u);
             EXPECT_EQ(m.indices, (ObjLoaderI{2, 3, 4}));
             // These slots are never filled: position, normal and uv stay zero, and not even the
             // default normal (0, 1, 0) is put in.
             for (size_t v : {0u, 1u}) {
                 EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, v), (V{0, 0, 0}));
                 EXPECT_EQ(ObjLoaderVertex(m, m.normals, 3, v), (V{0, 0, 0}));
                 EXPECT_EQ(ObjLoaderVertex(m, m.uvs, 2, v), (V{0, 0}));
             }
         }},
        {"the four corner forms",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.5\nvt 0.75 1\nvn 0 0 2\nvn 3 0 0\n"
         "f 1 2 3\nf 1/2 2/2 3/2\nf 1//2 2//2 3//2\nf 1/2/2 2/1/1 3/2/1\n",
         {}, true, false,
         [](const ImportedModel& m) {
             ASSERT_EQ(m.TriangleCount(), 4u);
             // Corners are counted through all faces, three to each, so corners 0, 3, 6 and 9
             // begin the four faces and 10 is the second corner of the last one.
             auto at = [&](size_t corner, const std::vector<float>& list, size_t per) {
                 return ObjLoaderVertex(m, list, per, m.indices[corner]);
             };
             // vertex alone: first vt, first vn (present lists, index 0)
             EXPECT_EQ(at(0, m.uvs, 2), (V{0.25f, 0.5f}));
             // "vn 0 0 2" comes out as (0, 0, 1), so normals are brought to unit length.
             EXPECT_EQ(at(0, m.normals, 3), (V{0, 0, 1}));
             EXPECT_EQ(at(3, m.uvs, 2), (V{0.75f, 1}));
             // "1/2" names no normal, so the first vn is used.
             EXPECT_EQ(at(3, m.normals, 3), (V{0, 0, 1}));
             // "1//2" leaves the texture part empty, so the first vt is used.
             EXPECT_EQ(at(6, m.uvs, 2), (V{0.25f, 0.5f}));
             EXPECT_EQ(at(6, m.normals, 3), (V{1, 0, 0}));
             EXPECT_EQ(at(9, m.uvs, 2), (V{0.75f, 1}));
             EXPECT_EQ(at(9, m.normals, 3), (V{1, 0, 0}));
             // Corner "2/1/1" has texture and normal swapped against corner 9, which would show a
             // mix-up of the two parts.
             EXPECT_EQ(at(10, m.uvs, 2), (V{0.25f, 0.5f}));
             EXPECT_EQ(at(10, m.normals, 3), (V{0, 0, 1}));
         }},
        {"vt lines without texture parts use the first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvt 1 1\nf 1 2 3\n", {},
         true, true,
         [](const ImportedModel& m) {
             // Once the file has vt lines, a corner without a texture part takes the first of them
             // and not the (0, 0) default.
             for (size_t v = 0; v < 3; ++v) EXPECT_EQ(ObjLoaderVertex(m, m.uvs, 2, v), (V{0.5f, 0.5f}));
         }},
        {"no vt, no vn give the defaults", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/2/2 3/3/3\n", {}, true, true,
         [](const ImportedModel& m) {
             // The corners name uvs and normals that the file does not have at all. This does not
             // reject the face: an empty list gives uv (0, 0) and normal (0, 1, 0).
             for (size_t v = 0; v < 3; ++v) {
                 EXPECT_EQ(ObjLoaderVertex(m, m.uvs, 2, v), (V{0, 0}));
                 EXPECT_EQ(ObjLoaderVertex(m, m.normals, 3, v), (V{0, 1, 0}));
             }
         }},
        {"zero-length normal is the default normal", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 0\nvn 0 0 2\nf 1//1 2//2 3//1\n",
         {}, true, false,
         [](const ImportedModel& m) {
             ASSERT_EQ(m.VertexCount(), 3u);
             // Dividing a zero vector by its length would give NaN, so such a normal is replaced
             // by the default one.
             EXPECT_EQ(ObjLoaderVertex(m, m.normals, 3, 0), (V{0, 1, 0}));
             EXPECT_EQ(ObjLoaderVertex(m, m.normals, 3, 1), (V{0, 0, 1}));
             for (float f : m.normals) EXPECT_FALSE(std::isnan(f));
         }},
        {"one coloured v line colours the model", "v 0 0 0 0.5 0.25 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {}, true, true,
         [](const ImportedModel& m) {
             ASSERT_TRUE(m.HasColors());
             // The file gives three colour values; alpha is filled in as 1. Vertices without a
             // colour of their own become white, so the list still has four numbers for each
             // vertex.
             EXPECT_EQ(ObjLoaderVertex(m, m.colors, 4, 0), (V{0.5f, 0.25f, 0, 1}));
             EXPECT_EQ(ObjLoaderVertex(m, m.colors, 4, 1), (V{1, 1, 1, 1}));
             EXPECT_EQ(ObjLoaderVertex(m, m.colors, 4, 2), (V{1, 1, 1, 1}));
         }},
        // assimp reads five numbers as a position with w, so it is no peer here.
        {"two colour values do not mark the file", "v 0 0 0 0.5 0.25\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {}, false, false,
         [](const ImportedModel& m) { EXPECT_TRUE(m.colors.empty()); }},
        {"relative indices name the last entries read",
         "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvn 0 0 1\nf -3/-1/-1 -2/-1/-1 -1/-1/-1\n"
         "v 2 0 0\nv 3 0 0\nv 2 1 0\nf -3 -2 -1\n",
         {}, true, false,
         [](const ImportedModel& m) {
             ASSERT_EQ(m.TriangleCount(), 2u);
             // Negative indices count back from the entries read so far. At the first face four v
             // lines are known, so -3 is the second of them, (0, 0, 0), and the leading "9 9 9"
             // stays unused.
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, m.indices[0]), (V{0, 0, 0}));
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, m.indices[2]), (V{0, 1, 0}));
             EXPECT_EQ(ObjLoaderVertex(m, m.uvs, 2, m.indices[0]), (V{0.5f, 0.5f}));
             EXPECT_EQ(ObjLoaderVertex(m, m.normals, 3, m.indices[1]), (V{0, 0, 1}));
             // By the second face seven v lines are known, so the same -3 now means the fifth, (2,
             // 0, 0).
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, m.indices[3]), (V{2, 0, 0}));
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, m.indices[5]), (V{2, 1, 0}));
         }},
        {"bad corners skip their face only",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1/x/1 2 3\nf 1 2 9\nf 2 3 4\nf /1 2 3\nf 99999999999 2 3\nf -9 2 3\n",
         {}, false, false,
         [](const ImportedModel& m) {
             // Only "f 2 3 4" survives. The others have a part that is no number, an index above
             // the four vertices, no vertex part, a number too large for 32 bits, or a step back
             // past the start.
             EXPECT_EQ(m.indices, (ObjLoaderI{0, 1, 2}));
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, 0), (V{1, 0, 0}));
             // A skipped face leaves no vertices behind, even if its first corners were good as in
             // "f 1 2 9".
             EXPECT_EQ(m.VertexCount(), 3u);
         }},
        {"a library name with a space, the second ignored",
         "mtllib my mats.mtl  \r\nmtllib other.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\nusemtl b\nf 2 4 3\n",
         {{"my mats.mtl",
           "map_Kd early.png\nnewmtl a\nKd 0.5\nmap_Kd -s 1 1 1 wood.png  \nmap_Ka amb.png\nnewmtl b\nKd 0.1 0.2 0.3\n"},
          {"other.mtl", "newmtl wrong\n"}},
         true, true,
         [](const ImportedModel& m) {
             // Only the first mtllib is read; the second one would have added a third material
             // named "wrong".
             ASSERT_EQ(m.materials.size(), 2u);
             const ImportedMaterial& a = m.materials[0];
             EXPECT_EQ(a.name, "a");
             // "Kd 0.5" gives one value, so the other components keep their default of 1.
             EXPECT_EQ(a.baseColor[0], 0.5f);
             EXPECT_EQ(a.baseColor[1], 1.0f);
             EXPECT_EQ(a.baseColor[2], 1.0f);
             EXPECT_EQ(a.baseColor[3], 1.0f);
             // "map_Kd early.png" stands before the first newmtl, so it belongs to no material and
             // is dropped.
             ASSERT_EQ(a.textures.size(), 2u);
             EXPECT_EQ(a.textures[0].slot, "albedo");
             EXPECT_EQ(a.textures[0].source, TextureSource::FilePath);
             // Everything after the keyword is taken as the path, options included; only the
             // blanks at the end are cut off.
             EXPECT_EQ(a.textures[0].relativePath, "-s 1 1 1 wood.png");
             EXPECT_TRUE(a.textures[0].rawPath.empty());
             // map_Ka goes to the same slot as map_Kd, in the order of the lines.
             EXPECT_EQ(a.textures[1].slot, "albedo");
             EXPECT_EQ(a.textures[1].relativePath, "amb.png");
             EXPECT_EQ(m.materials[1].name, "b");
             EXPECT_EQ(m.materials[1].baseColor[2], 0.3f);
             EXPECT_TRUE(m.materials[1].textures.empty());
             // usemtl does not split the geometry. Both faces, six indices in all, land in one
             // submesh with material 0, although the second face follows "usemtl b".
             ASSERT_EQ(m.submeshes.size(), 1u);
             EXPECT_EQ(m.submeshes[0].firstIndex, 0);
             EXPECT_EQ(m.submeshes[0].indexCount, 6);
             EXPECT_EQ(m.submeshes[0].materialIndex, 0);
         }},
        {"a missing library loads the geometry", "mtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {}, true, true,
         [](const ImportedModel& m) {
             // An unreadable library is no failure. Without materials there is no submesh either.
             EXPECT_TRUE(m.materials.empty());
             EXPECT_TRUE(m.submeshes.empty());
             EXPECT_EQ(m.TriangleCount(), 1u);
         }},
        // assimp refuses the malformed numbers, so it is no peer here.
        {"numbers in the classic locale, malformed ends the line", "v 1.5 -2.25e1 3\nv 1,5 2 3\nv 0 1 x 4\nf 1 2 3\n", {},
         false, false,
         [](const ImportedModel& m) {
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, 0), (V{1.5f, -22.5f, 3}));
             // Reading "1,5" stops at the comma after 1, which ends the line, so y and z are 0 and
             // the valid "2 3" behind it is not used.
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, 1), (V{1, 0, 0}));
             // The x in third place ends the line, so the 4 after it does not slip into z.
             EXPECT_EQ(ObjLoaderVertex(m, m.positions, 3, 2), (V{0, 1, 0}));
         }},
    };
    return cases;
}

class ObjLoaderFiles : public QvTest::TempDirTest {};

TEST_F(ObjLoaderFiles, TableOfFiles) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = (Dir() / "m").string();
        // Each row starts with an empty folder, so a library written for one row cannot be found
        // by the next.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/model.obj";
        WriteFile(path, c.obj);
        for (const auto& [name, text] : c.others) WriteFile(dir + "/" + name, text);
        ImportedModel m;
        // The captured text is thrown away, since only the result counts here. The matching Get
        // call is still needed, as it puts stderr back.
        testing::internal::CaptureStderr();
        const bool loaded = ObjLoader::Load(path.c_str(), m);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loaded);
        EXPECT_EQ(m.sourceDir, dir);
        // Normals and uvs are complete for every vertex, whether or not the file had vn and vt
        // lines.
        EXPECT_EQ(m.normals.size(), 3 * m.VertexCount());
        EXPECT_EQ(m.uvs.size(), 2 * m.VertexCount());
        // The row checks and the bounds below use these indices to reach into the lists, so each
        // has to name an existing vertex.
        for (uint32_t i : m.indices) EXPECT_LT(i, m.VertexCount());
        c.check(m);
        if (!c.peer) continue;
        const PeerInfo peer = ObjLoaderAssimpInfo(path);
        // A fatal check: without a usable report from assimp the test stops here and the remaining
        // rows are not run.
        ASSERT_TRUE(peer.ok) << "assimp info failed on " << path;
        EXPECT_EQ(peer.faces, static_cast<long>(m.TriangleCount()));
        if (c.peerVertices) {
            EXPECT_EQ(peer.vertices, static_cast<long>(m.VertexCount()));
        }
        // Starting from infinities lets the first point replace both ends. Only vertices that a
        // triangle uses are counted, so an unused one cannot widen the box.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (uint32_t i : m.indices)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], m.positions[3 * i + k]);
                hi[k] = std::max(hi[k], m.positions[3 * i + k]);
            }
        for (int k = 0; k < 3; ++k) {
            // The peer's numbers have gone through printed decimal text, so they are compared with
            // a tolerance.
            EXPECT_NEAR(peer.min[k], lo[k], 1e-5) << k;
            EXPECT_NEAR(peer.max[k], hi[k], 1e-5) << k;
        }
    }
}

TEST_F(ObjLoaderFiles, MissingFileResetsTheModelAndFails) {
    ImportedModel m;
    // The model is filled beforehand to show that a failed load clears old contents instead of
    // leaving them mixed with the new state.
    m.positions = {1, 2, 3};
    m.materials.resize(1);
    m.sourceDir = "old";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ObjLoader::Load("absent.obj", m));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to open file: "), std::string::npos);
    EXPECT_TRUE(m.positions.empty());
    EXPECT_TRUE(m.materials.empty());
    EXPECT_TRUE(m.indexedBySource);
    EXPECT_TRUE(m.sourceDir.empty());
}

TEST_F(ObjLoaderFiles, FileWithoutFacesFails) {
    WriteFile("nofaces.obj", "v 0 0 0\nv 1 0 0\n");
    ImportedModel m;
    // Vertices are made from face corners, so v lines alone give an empty model, and that counts
    // as a failure.
    EXPECT_FALSE(ObjLoader::Load("nofaces.obj", m));
    EXPECT_EQ(m.VertexCount(), 0u);
}

TEST(ObjLoaderText, ParseWithoutOptionalOutputs) {
    std::vector<ObjVertex> vertices;
    std::vector<uint32_t> indices;
    // The text has both a colour and a library name, so the parser meets data for the two outputs
    // that are passed as null and has to do without them.
    EXPECT_TRUE(ObjLoader::ParseObjText("v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nmtllib x.mtl\nf 1 2 3\n", vertices, indices,
                                        nullptr, nullptr));
    EXPECT_EQ(vertices.size(), 3u);
    EXPECT_EQ(indices, (ObjLoaderI{0, 1, 2}));
    // The old values must be gone afterwards: a text without colours empties the list instead of
    // leaving it as it was.
    std::vector<float> colors = {7, 7};
    std::string lib;
    EXPECT_TRUE(ObjLoader::ParseObjText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", vertices, indices, &colors, &lib));
    EXPECT_TRUE(colors.empty());
    EXPECT_TRUE(lib.empty());
}

TEST(ObjLoaderText, ReadMtlAppends) {
    ImportedModel m;
    m.materials.resize(1);
    m.materials[0].name = "kept";
    // Covers the short forms: a newmtl without a name, a Kd with two values, a map_Kd with only
    // blanks and a name of two words.
    ObjLoader::ReadMtlText("newmtl\nKd 0.2 0.4\nmap_Kd   \nnewmtl x y\n", m);
    // Two materials are added behind the one already there, which keeps its place and name.
    ASSERT_EQ(m.materials.size(), 3u);
    EXPECT_EQ(m.materials[0].name, "kept");
    // A newmtl without a name still opens a material, and the Kd line that follows applies to it.
    EXPECT_EQ(m.materials[1].name, "");
    EXPECT_EQ(m.materials[1].baseColor[0], 0.2f);
    EXPECT_EQ(m.materials[1].baseColor[1], 0.4f);
    EXPECT_EQ(m.materials[1].baseColor[2], 1.0f);
    // A map_Kd with nothing but blanks adds no texture.
    EXPECT_TRUE(m.materials[1].textures.empty());
    // A material name ends at the first blank, unlike the mtllib name above, which may contain
    // one.
    EXPECT_EQ(m.materials[2].name, "x");
}

}  // namespace

namespace {

TEST(ObjLoaderText, NumbersIgnoreTheGlobalLocale) {
    // A default-constructed locale is a copy of the current global one, kept here so that it can
    // be put back.
    std::locale old;
    try {
        // German number format uses a decimal comma, so a parser that followed the global locale
        // would not read "1.5" as one and a half. The constructor throws where this locale is not
        // installed, and the test is then skipped with nothing changed.
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    }
    std::vector<ObjVertex> vertices;
    std::vector<uint32_t> indices;
    ObjLoader::ParseObjText("v 1.5 2.25 -0.5\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", vertices, indices, nullptr, nullptr);
    // Put back before the first check, because a failing ASSERT leaves the function at once and
    // later tests would run under the German locale.
    std::locale::global(old);
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[0].position[0], 1.5f);
    EXPECT_EQ(vertices[0].position[1], 2.25f);
    EXPECT_EQ(vertices[0].position[2], -0.5f);
}

}  // namespace
