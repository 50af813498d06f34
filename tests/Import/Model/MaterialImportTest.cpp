// The material import into a project folder: material files and their uuids, albedo
// textures found beside the source or embedded, copied only when they are images, sidecar
// uuids that stay, the model's "importedMaterial" key, and the source-tree mirror.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Host/Startup.h"
#include "Import/Model/MeshMaterialImport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;
namespace fs = std::filesystem;
using MaterialImportBytes = std::vector<uint8_t>;

namespace {

// stb may hand the encoded file over in several pieces, so each call appends to the vector that
// ctx points at.
void Sink(void* ctx, void* data, int size) {
    auto* o = static_cast<MaterialImportBytes*>(ctx);
    o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
// A 2 x 2 RGB image, so a row is 2 * 3 = 6 bytes. The red value decides the bytes: Png(50) twice
// gives identical files, Png(50) and Png(90) differ, and the reuse test rests on both.
MaterialImportBytes Png(uint8_t red) {
    const uint8_t px[12] = {red, 20, 30, red, 20, 30, red, 20, 30, red, 20, 30};
    MaterialImportBytes out;
    stbi_write_png_to_func(&Sink, &out, 2, 2, 3, px, 6);
    return out;
}
MaterialImportBytes Jpg() {
    const uint8_t px[12] = {200, 20, 30, 200, 20, 30, 200, 20, 30, 200, 20, 30};
    MaterialImportBytes out;
    stbi_write_jpg_to_func(&Sink, &out, 2, 2, 3, px, 90);
    return out;
}
// An 18-byte header and one pixel. Bytes 12 and 14 are the low bytes of width and height, and the
// pixel is stored blue, green, red, so {30, 20, 200} is red 200. The format has no signature at
// its start.
MaterialImportBytes Tga() {  // uncompressed true-colour, 1 x 1, 24 bits
    MaterialImportBytes b(18, 0);
    b[2] = 2, b[12] = 1, b[14] = 1, b[16] = 24;
    b.insert(b.end(), {30, 20, 200});
    return b;
}
std::string MaterialImportStr(const MaterialImportBytes& b) { return std::string(b.begin(), b.end()); }
// Returns bytes rather than text, so a file can be compared directly with what the encoders above
// gave.
MaterialImportBytes Read(const std::string& p) {
    const std::string s = QvTest::ReadWhole(p);
    return MaterialImportBytes(s.begin(), s.end());
}

// Sets the two path hints alone and leaves the source kind at its default. Either hint may be
// empty, which lets a test choose the lookup step that has to find the file.
ImportedTextureSlot Albedo(const std::string& raw, const std::string& relative) {
    ImportedTextureSlot s;
    s.slot = "albedo";
    s.rawPath = raw;
    s.relativePath = relative;
    return s;
}
// With an empty mime the importer has to tell the format from the bytes themselves.
ImportedTextureSlot Embedded(const MaterialImportBytes& bytes, const std::string& mime = "") {
    ImportedTextureSlot s;
    s.slot = "albedo";
    s.source = TextureSource::EmbeddedBytes;
    s.bytes = bytes;
    s.mime = mime;
    return s;
}
// Only the first base colour channel is set; the others keep the defaults of ImportedMaterial.
ImportedMaterial Material(const std::string& name, std::vector<ImportedTextureSlot> slots = {}) {
    ImportedMaterial m;
    m.name = name;
    m.baseColor[0] = 0.5f;
    m.textures = std::move(slots);
    return m;
}

class MaterialImport : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Comes after the base SetUp because the path is relative to the current directory, which
        // these tests use as the project root.
        fs::create_directories("Assets");
    }
    // WriteMaterial on a model of the given materials; logs land in info_ and warn_.
    std::vector<std::pair<std::string, uint64_t>> Write(const std::string& source, std::vector<ImportedMaterial> mats,
                                                        const std::string& sourceDir = "") {
        // The model has no geometry and the source need not exist on disk: WriteMaterial gets the
        // materials, the folder for texture lookup and a name to derive file names from.
        ImportedModel m;
        m.materials = std::move(mats);
        m.sourceDir = sourceDir;
        std::vector<std::pair<std::string, uint64_t>> out;
        const std::string log = QvTest::CaptureLog([&] { MeshMaterialImport::WriteMaterial(m, source, out); });
        // Both lists are replaced on each call, so an assertion on info_ or warn_ speaks of the
        // latest Write alone. Check a warning before the next Write.
        info_ = QvTest::LogMessages(log, "INFO");
        warn_ = QvTest::LogMessages(log, "WARN");
        return out;
    }
    // Compares the whole message, so a change in a warning's wording has to be made here too.
    bool Warned(const std::string& line) const { return std::find(warn_.begin(), warn_.end(), line) != warn_.end(); }
    // The sidecar is the asset's path plus ".mt" and holds the uuid as hex text, hence the parse
    // before it is compared with the numbers WriteMaterial returns.
    uint64_t SidecarUuid(const std::string& asset) const {
        return ParseHexU64(SidecarKeyLine::Read(asset + ".mt", "uuid"));
    }
    std::vector<std::string> info_, warn_;
};

TEST(SidecarKeyLineRead, Table) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qv-sidecar-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string p = std::string(dir) + "/a.mt";
    // A key counts only at the very start of a line and directly before the colon, so "  uuid: 7F"
    // and "uuidx:1" give nothing. Blanks and a carriage return around the value are dropped: "  7F
    // \r" reads as "7F". The last line needs no newline.
    const struct {
        const char* text;
        const char* key;
        const char* want;
    } cases[] = {{"uuid:  7F \r\n", "uuid", "7F"}, {"  uuid: 7F\n", "uuid", ""}, {"other:1\nuuid:AB", "uuid", "AB"},
                 {"uuidx:1\n", "uuid", ""}, {"uuid:\n", "uuid", ""}, {"importedMaterial:1A2B\n", "importedMaterial", "1A2B"}};
    for (const auto& c : cases) {
        QvTest::WriteWhole(p, c.text);
        EXPECT_EQ(SidecarKeyLine::Read(p, c.key), c.want) << c.text;
    }
    // A missing file reads like a missing key, so callers cannot tell the two apart by the result.
    EXPECT_EQ(SidecarKeyLine::Read(std::string(dir) + "/none.mt", "uuid"), "");
    // This test does not use the fixture, so it removes its own folder.
    fs::remove_all(dir);
}

TEST_F(MaterialImport, NamesAndUuids) {
    // "Wood!" is cleaned to "Wood" for the file name and collides with the first material, which
    // is why the second file ends in "_2".
    auto out = Write("chair.fbx", {Material("Wood"), Material("Wood!")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(fs::exists("Assets/Materials/chair_Wood.mat"));
    EXPECT_TRUE(fs::exists("Assets/Materials/chair_Wood_2.mat"));
    // The returned names are the source's own, not the cleaned ones used for the files.
    EXPECT_EQ(out[0].first, "Wood");
    EXPECT_EQ(out[1].first, "Wood!");
    EXPECT_NE(out[0].second, out[1].second);
    EXPECT_EQ(out[0].second, SidecarUuid("Assets/Materials/chair_Wood.mat"));
    EXPECT_EQ(out[1].second, SidecarUuid("Assets/Materials/chair_Wood_2.mat"));
    MaterialFile f;
    f.Load("Assets/Materials/chair_Wood.mat");
    EXPECT_EQ(f.shader, "SolidColor");
    // Without a texture the material is a plain SolidColor with its tint as the sole property.
    ASSERT_EQ(f.properties.size(), 1u);
    EXPECT_EQ(f.properties[0].name, "tint");
    EXPECT_EQ(f.properties[0].values[0], 0.5f);
    // A re-import keeps each material's uuid.
    auto again = Write("chair.fbx", {Material("Wood"), Material("Wood!")});
    // The suffix must come from clashes inside one import, not from files already on disk.
    // Otherwise the second import would write "_2" and "_3" instead of reaching the same two files
    // and their sidecar uuids.
    EXPECT_EQ(again, out);

    // Both parts of the name are empty here, since ".fbx" has no base name, so the fallbacks
    // "Mesh" and "Material" are used.
    Write(".fbx", {Material("")});
    EXPECT_TRUE(fs::exists("Assets/Materials/Mesh_Material.mat"));
    // Characters that are not allowed become underscores, and those at the ends are trimmed. If
    // nothing is left, as with the two bytes of a non-ASCII letter below, the second argument is
    // the result.
    EXPECT_EQ(MeshMaterialImport::SanitizeName("__a b!__", "x"), "a_b");
    EXPECT_EQ(MeshMaterialImport::SanitizeName("\xC3\xA9", "x"), "x");
}

// Material tints are sRGB and decoded at draw time; glTF's base colour factor is linear light,
// so its tint must decode back to the factor, while FBX and OBJ colours are kept as written.
TEST_F(MaterialImport, TheTintDecodesToTheSourcesColour) {
    // The third value reaches the straight part of the sRGB curve: 0.0021 * 12.92 is about 0.027,
    // below the 0.04045 limit. The first goes through the power part, where 0.2 is stored as about
    // 0.485. The fourth is alpha.
    const float factor[4] = {0.2f, 0.5f, 0.0021f, 0.4f};
    // The standard sRGB to linear conversion, written out here so that the check does not lean on
    // the engine's own.
    auto decode = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    struct Case {
        const char* source;
        bool linear;
    };
    for (const Case& c : {Case{"crate.gltf", true}, Case{"crate.glb", true}, Case{"crate.fbx", false},
                          Case{"crate.obj", false}}) {
        ImportedMaterial m = Material("Paint");
        std::copy(factor, factor + 4, m.baseColor);
        ASSERT_EQ(Write(c.source, {m}).size(), 1u) << c.source;
        MaterialFile f;
        f.Load("Assets/Materials/crate_Paint.mat");
        ASSERT_EQ(f.properties.size(), 1u) << c.source;
        const auto& v = f.properties[0].values;
        // Colour channels only. The tolerance covers the rounding of encoding, storing as text and
        // decoding again.
        for (int k = 0; k < 3; ++k) {
            const float drawn = c.linear ? decode(v[size_t(k)]) : v[size_t(k)];
            EXPECT_NEAR(drawn, factor[k], 1e-4f) << c.source << " channel " << k;
        }
        // Alpha is not a colour, so it must come through unchanged for the glTF sources as well.
        EXPECT_EQ(v[3], factor[3]) << c.source;
        // All four sources have the base name "crate" and write the same material file. Removing
        // it keeps a case from reading the file of the case before.
        fs::remove_all("Assets/Materials");
    }
}

TEST_F(MaterialImport, TexturesFoundCopiedAndReused) {
    fs::create_directories("src/textures");
    QvTest::WriteWhole("src/textures/wood.png", MaterialImportStr(Png(10)));
    // The raw path is a Windows one that does not exist here. Its basename has to be split at
    // backslashes and then looked for near the source, where "textures" holds it.
    auto out = Write("src/m.fbx", {Material("Wood", {Albedo("C:\\art\\wood.png", "")})}, "src");
    const uint64_t tex = SidecarUuid("Assets/Textures/wood.png");
    ASSERT_NE(tex, 0u);
    // The message ends with the lookup step that succeeded, so this also checks how the texture
    // was found.
    EXPECT_NE(std::find(info_.begin(), info_.end(),
                        "MeshMaterialImport: texture 'Assets/Textures/wood.png' -> uuid " +
                            SidecarKeyLine::Read("Assets/Textures/wood.png.mt", "uuid") + " (basename near source)."),
              info_.end());
    MaterialFile f;
    f.Load("Assets/Materials/m_Wood.mat");
    // Having a texture switches the shader from SolidColor to PBRStandard and puts the albedo
    // first among the properties.
    EXPECT_EQ(f.shader, "PBRStandard");
    ASSERT_EQ(f.properties.size(), 2u);
    EXPECT_EQ(f.properties[0].name, "albedo");
    // The material names its texture by the uuid in the texture's sidecar, not by path.
    EXPECT_EQ(f.properties[0].texture, tex);

    // Two different images of one name are both kept; the same bytes again are reused.
    fs::create_directories("a"), fs::create_directories("b"), fs::create_directories("c");
    QvTest::WriteWhole("a/diffuse.png", MaterialImportStr(Png(50)));
    QvTest::WriteWhole("b/diffuse.png", MaterialImportStr(Png(90)));
    QvTest::WriteWhole("c/diffuse.png", MaterialImportStr(Png(50)));
    Write("a/x.fbx", {Material("M", {Albedo("", "diffuse.png")})}, "a");
    Write("b/x.fbx", {Material("M", {Albedo("", "diffuse.png")})}, "b");
    EXPECT_EQ(Read("Assets/Textures/diffuse.png"), Png(50));
    EXPECT_EQ(Read("Assets/Textures/diffuse_2.png"), Png(90));
    // Covers the import from "b" alone: keeping a second image under a numbered name is no cause
    // for a warning.
    EXPECT_TRUE(warn_.empty());
    // The image in "c" has the same bytes as the one from "a", so the import settles on the
    // existing diffuse.png and says so in a warning.
    Write("c/x.fbx", {Material("M", {Albedo("", "diffuse.png")})}, "c");
    EXPECT_FALSE(fs::exists("Assets/Textures/diffuse_3.png"));
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_NE(warn_[0].find("REUSING it for 'c/diffuse.png'"), std::string::npos);

    // A file that is no image is not copied.
    fs::create_directories("d");
    // The name ends in .png but the content is text, so the refusal has to come from the bytes and
    // not from the extension.
    QvTest::WriteWhole("d/notes.png", "just some text\n");
    auto none = Write("d/x.fbx", {Material("N", {Albedo("", "notes.png")})}, "d");
    EXPECT_FALSE(fs::exists("Assets/Textures/notes.png"));
    EXPECT_TRUE(Warned("MeshMaterialImport: resolved 'd/notes.png' (relative to source) but could not copy it into "
                       "Assets/Textures; material 'N' stays untextured."));

    // Not found at all.
    Write("e/x.fbx", {Material("Q", {Albedo("", "nowhere.png")})}, "e");
    EXPECT_TRUE(Warned("MeshMaterialImport: 'e/x.fbx' material 'Q' slot 'albedo' -- texture NOT FOUND. Tried raw '', "
                       "relative 'nowhere.png' and a basename 'nowhere.png' search under 'e'. The mesh will import "
                       "UNTEXTURED."));
}

TEST_F(MaterialImport, InPlaceOnlyInsideTheProjectsAssets) {
    fs::create_directories("Assets/Art");
    QvTest::WriteWhole("Assets/Art/in.png", MaterialImportStr(Png(1)));
    fs::create_directories("elsewhere/Assets");
    QvTest::WriteWhole("elsewhere/Assets/out.png", MaterialImportStr(Png(2)));
    const std::string inAbs = (fs::current_path() / "Assets/Art/in.png").string();
    std::string asset;
    // A file already under the project's Assets is used where it is, and the path comes back just
    // as it was given, here absolute.
    ASSERT_TRUE(MeshMaterialImport::CopyIntoProject(inAbs, asset));
    EXPECT_EQ(asset, inAbs);
    // A folder that merely happens to be called Assets does not count as the project's own, so the
    // file is copied.
    ASSERT_TRUE(MeshMaterialImport::CopyIntoProject("elsewhere/Assets/out.png", asset));
    EXPECT_EQ(asset, "Assets/Textures/out.png");
    // The text starts with "Assets/" but the ".." leads out again, so the path must be resolved
    // before it is judged. The bytes equal the copy just made, which is why the result is out.png
    // and not out_2.png.
    ASSERT_TRUE(MeshMaterialImport::CopyIntoProject("Assets/../elsewhere/Assets/out.png", asset));
    EXPECT_EQ(asset, "Assets/Textures/out.png");
    // Copying must leave nothing behind beside a source outside the project.
    EXPECT_FALSE(fs::exists("elsewhere/Assets/out.png.mt"));
}

TEST_F(MaterialImport, EmbeddedImages) {
    // File names are built from model, material and slot, as in "e_J_albedo". JPEG and PNG are
    // known by their bytes. TGA has no signature and needs its mime. The fourth is recognised as
    // WebP and refused, and the last claims to be TGA but has 4 bytes where the header alone takes
    // 18.
    const struct {
        MaterialImportBytes bytes;
        const char* mime;
        const char* file;  // empty: refused
    } cases[] = {{Jpg(), "", "Assets/Textures/e_J_albedo.jpg"},
                 {Tga(), "image/x-targa", "Assets/Textures/e_T_albedo.tga"},
                 {Png(7), "", "Assets/Textures/e_P_albedo.png"},
                 {MaterialImportBytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "", ""},
                 {MaterialImportBytes{1, 2, 3, 4}, "image/x-targa", ""}};
    const char* names[] = {"J", "T", "P", "W", "X"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto out = Write("e.glb", {Material(names[i], {Embedded(cases[i].bytes, cases[i].mime)})});
        if (*cases[i].file) {
            // The embedded bytes are written as they are, not decoded and encoded again.
            EXPECT_EQ(Read(cases[i].file), cases[i].bytes) << names[i];
            EXPECT_EQ(SidecarUuid(cases[i].file), ParseHexU64(SidecarKeyLine::Read(cases[i].file + std::string(".mt"), "uuid")));
        } else {
            // A refused image gives exactly one warning.
            ASSERT_EQ(warn_.size(), 1u) << names[i];
        }
    }
    // warn_ still holds the result of the loop's last case, "X", so this check has to stay ahead
    // of the next Write.
    EXPECT_TRUE(Warned("MeshMaterialImport: 'e.glb' material 'X' slot 'albedo' carried 4 embedded byte(s) but they "
                       "could not be written to Assets/Textures; the mesh will import UNTEXTURED."));
    // Repeats case "W", whose warning was replaced when "X" ran. No mime is passed, so the
    // 'image/webp' in the message comes from the bytes.
    Write("e.glb", {Material("W", {Embedded({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'})})});
    EXPECT_TRUE(Warned("MeshMaterialImport: 'e.glb' material 'W' slot 'albedo' carries an embedded image of type "
                       "'image/webp', which this engine cannot decode (stb_image handles png/jpeg/bmp/tga/gif). "
                       "Re-export that texture in a supported format; the mesh will import UNTEXTURED."));
    // A second UV set is warned about but does not stop the import: the texture is still written.
    ImportedTextureSlot uv1 = Embedded(Png(3));
    uv1.uvSet = 1;
    Write("u.glb", {Material("Wood", {uv1})});
    EXPECT_TRUE(Warned("MeshMaterialImport: 'u.glb' material 'Wood' albedo uses UV set 1; the engine has only UV set "
                       "0, so it will be sampled with the WRONG coordinates."));
    EXPECT_TRUE(fs::exists("Assets/Textures/u_Wood_albedo.png"));
}

TEST_F(MaterialImport, SidecarWithoutUuidGainsOne) {
    fs::create_directories("Assets/Textures");
    QvTest::WriteWhole("Assets/Textures/t.png", MaterialImportStr(Png(4)));
    // A sidecar with a setting but no uuid. The uuid has to be added without losing the setting.
    QvTest::WriteWhole("Assets/Textures/t.png.mt", "filter:nearest\n");
    const uint64_t a = MeshMaterialImport::EnsureSidecarUuid("Assets/Textures/t.png");
    // The second call must find what the first one stored. A uuid made up anew would break every
    // material that refers to this texture.
    const uint64_t b = MeshMaterialImport::EnsureSidecarUuid("Assets/Textures/t.png");
    EXPECT_EQ(a, b);
    EXPECT_EQ(SidecarUuid("Assets/Textures/t.png"), a);
    EXPECT_EQ(SidecarKeyLine::Read("Assets/Textures/t.png.mt", "filter"), "nearest");
}

TEST_F(MaterialImport, ResolveOrderAndPathHelpers) {
    fs::create_directories("p/src/maps");
    fs::create_directories("p/textures");
    // A folder with an image's name, to show that existence alone is not enough for a match.
    fs::create_directories("p/src/dir.png");
    // The content is no image, and that is fine here: resolving looks for files only, and the
    // bytes are judged later, when the file is copied.
    QvTest::WriteWhole("p/src/rel.png", "x");
    QvTest::WriteWhole("p/src/maps/b.png", "x");
    QvTest::WriteWhole("p/textures/b.png", "x");
    QvTest::WriteWhole("p/textures/c.png", "x");
    const std::string abs = (fs::current_path() / "p/src/rel.png").string();
    using R = TextureResolution;
    // The steps are tried in the order of the enum names used here. In the first case both hints
    // would lead to the file, and the raw path wins. In the third the relative hint fails, and the
    // raw path is then tried under the source folder. The "../textures" result keeps its ".." as
    // joined.
    const struct {
        std::string raw, relative;
        R how;
        std::string path;
    } cases[] = {
        {abs, "rel.png", R::RawPath, abs},
        {"", "rel.png", R::RelativeToSource, "p/src/rel.png"},
        {"rel.png", "other.png", R::RelativeToSource, "p/src/rel.png"},
        {"/no/such/b.png", "", R::BasenameNearSource, "p/src/maps/b.png"},  // "maps" comes before "../textures"
        {"", "x/c.png", R::BasenameNearSource, "p/src/../textures/c.png"},
        {"", "dir.png", R::Unresolved, ""},  // a folder is no file
        {"", "", R::Unresolved, ""},
    };
    for (const auto& c : cases) {
        const auto [how, path] = MeshMaterialImport::ResolveTexturePath(c.raw, c.relative, "p/src");
        EXPECT_EQ(how, c.how) << c.raw << " | " << c.relative;
        EXPECT_EQ(path, c.path) << c.raw << " | " << c.relative;
    }
    // A trailing backslash already counts as a separator, so no slash is added. An empty side adds
    // none either.
    EXPECT_EQ(MeshMaterialImport::JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(MeshMaterialImport::JoinPath("", "b"), "b");
    EXPECT_EQ(MeshMaterialImport::JoinPath("a", ""), "a");
    EXPECT_EQ(MeshMaterialImport::Basename("C:\\art\\wood.png"), "wood.png");
    // Only the last extension is cut, so dots inside the name stay.
    EXPECT_EQ(MeshMaterialImport::MeshBaseName("dir/chair.v2.fbx"), "chair.v2");
    EXPECT_EQ(MeshMaterialImport::MeshBaseName(".fbx"), "");
    EXPECT_EQ(MeshMaterialImport::ExtensionForMime("image/x-tga"), ".tga");
    // The lookup is case-sensitive and gives an empty extension for a type it does not know.
    EXPECT_EQ(MeshMaterialImport::ExtensionForMime("image/PNG"), "");
    EXPECT_STREQ(MeshMaterialImport::ResolutionName(R::BasenameNearSource), "basename near source");
}

std::string TwoMaterialGltf() {
    GltfTest::GltfBuilder b;
    const int p = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    b.Mesh(GltfTest::GltfBuilder::Primitive(p, -1, 1));
    b.Node("\"mesh\":0");
    const MaterialImportBytes png = Png(200);
    const int v = b.View(png.data(), png.size());
    // The image lies in a buffer view, so it reaches the importer as embedded bytes and ends up as
    // m_Wood_albedo.png.
    b.Images = {"{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}"};
    b.Textures = {"{\"source\":0}"};
    // Wood is second in the list and the only one with a texture, so a test that expects it as
    // primary would notice if the first material were simply taken.
    b.Materials = {"{\"name\":\"Metal\"}", "{\"name\":\"Wood\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
    return MaterialImportStr(b.Glb());
}

TEST_F(MaterialImport, RunRecordsThePrimaryMaterialOnce) {
    QvTest::WriteWhole("m.glb", TwoMaterialGltf());
    // A setting that is there before the import; it must outlast the keys that Run adds.
    QvTest::WriteWhole("m.glb.mt", "importScale:2\n");
    std::string log = QvTest::CaptureLog([] { MeshMaterialImport::Run("m.glb"); });
    const uint64_t wood = SidecarUuid("Assets/Materials/m_Wood.mat");
    ASSERT_NE(wood, 0u);
    EXPECT_EQ(MeshMaterialImport::ReadImportedMaterialUuid("m.glb"), wood);
    EXPECT_EQ(SidecarKeyLine::Read("m.glb.mt", "importScale"), "2");
    EXPECT_NE(SidecarKeyLine::Read("m.glb.mt", "uuid"), "");
    const auto info = QvTest::LogMessages(log, "INFO");
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "MeshMaterialImport: 'm.glb' -> 2 material(s); primary 'Wood' uuid " +
                            SidecarKeyLine::Read("Assets/Materials/m_Wood.mat.mt", "uuid") + "."),
              info.end());
    // Done once: a second run changes nothing.
    fs::remove("Assets/Materials/m_Metal.mat");
    QvTest::CaptureLog([] { MeshMaterialImport::Run("m.glb"); });
    EXPECT_FALSE(fs::exists("Assets/Materials/m_Metal.mat"));
    // A recorded value of 0 counts as nothing recorded, so Run imports again. The materials' own
    // sidecars are still there, and so Wood gets the same uuid as before.
    QvTest::WriteWhole("m.glb.mt", "importedMaterial:0\n");
    QvTest::CaptureLog([] { MeshMaterialImport::Run("m.glb"); });
    EXPECT_TRUE(fs::exists("Assets/Materials/m_Metal.mat"));
    EXPECT_EQ(MeshMaterialImport::ReadImportedMaterialUuid("m.glb"), wood);
    // The primary material deleted: imported again, under the uuid its sidecar kept.
    const std::string woodText = QvTest::ReadWhole("Assets/Materials/m_Wood.mat");
    // Only the material file goes; its sidecar stays and supplies the old uuid, so anything that
    // refers to it still works after the import.
    fs::remove("Assets/Materials/m_Wood.mat");
    EXPECT_TRUE(MeshMaterialImport::ImportedMaterialGone("m.glb"));
    log = QvTest::CaptureLog([] { MeshMaterialImport::Run("m.glb"); });
    // The restored file must match the deleted one byte for byte.
    EXPECT_EQ(QvTest::ReadWhole("Assets/Materials/m_Wood.mat"), woodText);
    EXPECT_EQ(MeshMaterialImport::ReadImportedMaterialUuid("m.glb"), wood);
    EXPECT_FALSE(MeshMaterialImport::ImportedMaterialGone("m.glb"));
    EXPECT_EQ(QvTest::LinesStartingWith(QvTest::LogMessages(log, "INFO"),
                                        "MeshMaterialImport: 'm.glb' names material " + FormatHex64(wood) +
                                            ", which is gone; importing its materials again."),
              1u)
        << log;
}

TEST_F(MaterialImport, MirrorsEveryFileUnderTheSourceTree) {
    QvTest::WriteWhole("m.glb", TwoMaterialGltf());
    fs::create_directories("mirror");
    // The variable is set in a child process so that mirroring does not carry over to the other
    // tests of this one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QUORVANE_SOURCE_ASSETS_DIR", (fs::current_path() / "mirror").c_str(), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The _exit below is needed: without it the child would go on into the parent's assertions
        // and then run the remaining tests a second time.
        MeshMaterialImport::Run("m.glb");
        ::_exit(0);
    }
    int status = 0;
    // The child must have ended before the files are compared, or some may not be written yet.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crash inside Run ends the child by a signal, so WIFEXITED is false and the failure shows
    // up here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* f : {"Materials/m_Wood.mat", "Materials/m_Wood.mat.mt", "Materials/m_Metal.mat",
                          "Textures/m_Wood_albedo.png", "Textures/m_Wood_albedo.png.mt"})
        EXPECT_EQ(QvTest::ReadWhole(std::string("mirror/") + f), QvTest::ReadWhole(std::string("Assets/") + f)) << f;
    // The loop compares contents alone; this makes sure that a mirrored file is really there.
    EXPECT_TRUE(fs::exists("mirror/Textures/m_Wood_albedo.png"));
}

}  // namespace
