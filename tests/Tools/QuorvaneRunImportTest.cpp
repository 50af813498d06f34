// A model imported into a project folder, then the engine program booted there: the
// material file and the embedded texture the import wrote are read back in process, and
// the booted engine resolves the texture by the uuid the import gave it; and two boots in
// one folder, the second taking the first one's cooked copies (the kernel counts the opens).
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Import/Model/MeshMaterialImport.h"
#include "FbxTestWriter.h"
#include "Support/CarriedRunDirTest.h"
#include "Support/DamagedModels.h"
#include "Support/EngineTestSupport.h"
#include "Support/ScreenPixels.h"
#include "Support/LitShadingModel.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using GltfTest::Bytes;
using GltfTest::GltfBuilder;

namespace {

const uint8_t kRgb[3] = {200, 40, 10};

Bytes Png2x2() {
    uint8_t px[16];
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) px[i * 4 + c] = kRgb[c];
        px[i * 4 + 3] = 255;
    }
    Bytes out;
    stbi_write_png_to_func([](void* ctx, void* data, int size) {
        auto* o = static_cast<Bytes*>(ctx);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }, &out, 2, 2, 4, px, 8);
    return out;
}

// One triangle whose material "Red" takes its base colour from a PNG inside the GLB.
Bytes TriGlb() {
    GltfBuilder b;
    const int p = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int i = b.Indices({0, 1, 2}, 5123);
    b.Mesh(GltfBuilder::Primitive(p, i, 0), ",\"name\":\"Tri\"");
    b.Node("\"mesh\":0,\"translation\":[0,0,5]");
    b.Materials.push_back("{\"name\":\"Red\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0,1],"
                          "\"baseColorTexture\":{\"index\":0}}}");
    b.Textures.push_back("{\"source\":0}");
    const Bytes png = Png2x2();
    const int v = b.View(png.data(), png.size());
    b.Images.push_back("{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}");
    return b.Glb();
}

// A closed box (so it shows the same outline whichever faces are culled) over
// [x0, x1] x [y0, y1] x [z0, z1], its faces wound counter-clockwise seen from outside, the
// whole texture on each face.
constexpr double kHull[6] = {-0.5, 0.5, 0.0, 0.8, -0.5, 0.5};

std::string BoxObj(const double b[6]) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += "v " + std::to_string(b[i & 1]) + " " + std::to_string(b[2 + ((i >> 1) & 1)]) + " " +
             std::to_string(b[4 + ((i >> 2) & 1)]) + "\n";
    s += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    // Each face's corners (1-based), counter-clockwise from outside, and its normal.
    const struct {
        int v[4];
        const char* n;
    } faces[] = {{{1, 3, 4, 2}, "0 0 -1"}, {{5, 6, 8, 7}, "0 0 1"}, {{1, 5, 7, 3}, "-1 0 0"},
                 {{2, 4, 8, 6}, "1 0 0"},  {{1, 2, 6, 5}, "0 -1 0"}, {{3, 7, 8, 4}, "0 1 0"}};
    int n = 0;
    for (const auto& f : faces) s += std::string("vn ") + f.n + "\n";
    for (const auto& f : faces) {
        ++n;
        const auto corner = [&](int k) {
            return std::to_string(f.v[k]) + "/" + std::to_string(k + 1) + "/" + std::to_string(n);
        };
        s += "f " + corner(0) + " " + corner(1) + " " + corner(2) + "\nf " + corner(0) + " " + corner(2) + " " +
             corner(3) + "\n";
    }
    return s;
}

std::string Hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIX64, v);
    return buf;
}

uint64_t SidecarUuid(const std::string& assetPath) {
    const std::string text = Import::SidecarKeyLine::Read(assetPath + ".mt", "uuid");
    return text.empty() ? 0 : std::stoull(text, nullptr, 16);
}

// The program's standard output and standard error, and its exit code; the loader adds
// the validation layer.
int Boot(const std::filesystem::path& cwd, const std::string& scene, std::string& console,
         const std::string& screenshot = "") {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::setenv("QUORVANE_SCENE", scene.c_str(), 1);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        std::string program = QV_RUN_PROGRAM;
        std::string shot = screenshot.empty() ? std::string("quorvane-run.png") : screenshot;
        std::vector<char*> argv = {program.data(), const_cast<char*>("--window"), const_cast<char*>("160x100")};
        // The countdown's frames go undrawn but the last two: the same picture, cheaper.
        argv.insert(argv.end(), {const_cast<char*>("--screenshot"), shot.data(), const_cast<char*>("--undrawn-countdown")});
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) console.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names of the files opened in a folder while it lives, as the kernel reports them
// (so a child process's opens count too).
class OpensIn {
public:
    explicit OpensIn(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~OpensIn() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len) names.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        return names;
    }

private:
    int fd_;
};

int CountOf(const std::vector<std::string>& names, const std::string& name) {
    return int(std::count(names.begin(), names.end(), name));
}

// Each case's project starts with the pipelines and the face earlier boots left (CarriedRunDirTest).
class ImportedModelBoot : public QvTest::CarriedRunDirTest {
protected:
    ImportedModelBoot() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
};

// The cases about what the boots cook into the library start with none of it.
class ImportedModelColdBoot : public ImportedModelBoot {
protected:
    bool GivesFaces() const override { return false; }
};

TEST_F(ImportedModelBoot, ImportedMaterialAndTextureReachTheBootedEngine) {
    std::filesystem::create_directories("Assets/Models");
    std::filesystem::create_directories("Assets/Scenes");
    const Bytes glb = TriGlb();
    QvTest::WriteWhole("Assets/Models/tri.glb", std::string(glb.begin(), glb.end()));
    Import::MeshMaterialImport::Run("Assets/Models/tri.glb");

    const std::string materialPath = "Assets/Materials/tri_Red.mat";
    const std::string texturePath = "Assets/Textures/tri_Red_albedo.png";
    const uint64_t materialUuid = SidecarUuid(materialPath), textureUuid = SidecarUuid(texturePath);
    ASSERT_NE(materialUuid, 0u);
    ASSERT_NE(textureUuid, 0u);
    EXPECT_NE(materialUuid, textureUuid);
    EXPECT_EQ(Import::MeshMaterialImport::ReadImportedMaterialUuid("Assets/Models/tri.glb"), materialUuid);
    // The stored texture is the embedded PNG's pixels.
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(texturePath.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(px[c], kRgb[c]) << c;
    stbi_image_free(px);
    // The material as the repository reads it.
    const MaterialFile* material = Assets::AssetsRepository::GetMaterialByPath(materialPath);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->shader, "PBRStandard");
    uint64_t albedo = 0;
    for (const MaterialProperty& p : material->properties)
        if (p.name == "albedo" && p.kind == 4) albedo = p.texture;
    EXPECT_EQ(albedo, textureUuid);

    // The booted engine scans the project and loads the texture by that uuid; a uuid the
    // import never gave is refused in the same boot.
    const uint64_t unknown = textureUuid ^ 0x5A5A5A5A5A5A5A5Aull;
    QvTest::WriteWhole("Assets/Scenes/Imported.qvscene",
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, 5\n"
                       "  Sun:\n    DirectionalLight: 0, 0, -1\n"
                       "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Material: 0, " + Hex(textureUuid) + "\n"
                       "  Ghost:\n    Primitive: Cube, 1\n    Position: 3, 0, 0\n    Material: 0, " + Hex(unknown) + "\n");
    std::string console;
    ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Imported.qvscene", console), 0) << console;
    ASSERT_NE(console.find("[INFO] Scene::Load complete: Assets/Scenes/Imported.qvscene"), std::string::npos) << console;
    // The log writes uuids as the repository does, without leading zeros.
    EXPECT_NE(console.find("Invalid asset UUID " + FormatHex64(unknown) + "\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Invalid asset UUID " + FormatHex64(textureUuid) + "\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Get<Texture>(uuid=" + FormatHex64(textureUuid) + ")"), std::string::npos) << console;
    EXPECT_NE(console.find("adding layers \"VK_LAYER_KHRONOS_validation\""), std::string::npos) << console;
    EXPECT_EQ(console.find("VUID-"), std::string::npos) << console;
    EXPECT_EQ(console.find("Validation Error"), std::string::npos) << console;
    Assets::AssetsRepository::Deconstruct();
}

// The texture the import took out of the GLB, named by a cube's material in a lit scene
// drawn by the sorted-submission renderer: the cube's middle carries the texture's red,
// the sky around it does not, and the sun's share of its near face is the shading model's.
TEST_F(ImportedModelBoot, TheImportedTextureColoursTheDrawnCube) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Scenes");
    fs::create_directories("Assets/Shaders");
    const Bytes glb = TriGlb();
    QvTest::WriteWhole("Assets/Models/tri.glb", std::string(glb.begin(), glb.end()));
    Import::MeshMaterialImport::Run("Assets/Models/tri.glb");
    const uint64_t textureUuid = SidecarUuid("Assets/Textures/tri_Red_albedo.png");
    ASSERT_NE(textureUuid, 0u);
    QvTest::WriteWhole("Assets/Shaders/lit.shader", "#vertex\nv\n#fragment\nf\n");
    QvTest::WriteWhole("Assets/Shaders/lit.shader.mt", "uuid:5AD3\n");
    const auto scene = [&](const std::string& name, const char* sunColour) {
        QvTest::WriteWhole("Assets/Scenes/" + name + ".qvscene",
                           "configs:\n  PostProcess:tonemap=none\n"
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -4\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: 0, 0, 1\n    LightColor: " + std::string(sunColour) + "\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n    Material: 5AD3, " + Hex(textureUuid) + "\n");
        return "Assets/Scenes/" + name + ".qvscene";
    };
    std::string console, unlitConsole;
    ASSERT_EQ(Boot(Dir(), scene("Drawn", "1, 1, 1"), console, (Dir() / "drawn.png").string()), 0) << console;
    ASSERT_EQ(Boot(Dir(), scene("Unlit", "0, 0, 0"), unlitConsole, (Dir() / "unlit.png").string()), 0) << unlitConsole;
    EXPECT_EQ(console.find("Invalid asset UUID"), std::string::npos) << console;
    EXPECT_EQ(console.find("VUID-"), std::string::npos) << console;
    EXPECT_EQ(console.find("Validation Error"), std::string::npos) << console;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load("drawn.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << console;
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 100);
    const auto at = [&](int x, int y) {
        const stbi_uc* p = px + 3 * (size_t(y) * size_t(w) + size_t(x));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The cube spans about 25 pixels either side of the middle at this distance.
    for (const auto& c : {at(80, 50), at(72, 45), at(88, 55)}) {
        EXPECT_GT(c[0], 50) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LT(c[1], c[0] / 3) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LT(c[2], c[0] / 3) << c[0] << " " << c[1] << " " << c[2];
    }
    for (const auto& sky : {at(20, 50), at(140, 50), at(80, 5)})
        EXPECT_FALSE(sky[1] < sky[0] / 3 && sky[2] < sky[0] / 3) << sky[0] << " " << sky[1] << " " << sky[2];
    // The sun's share of the near face (z = -0.5, facing the camera and the sun) is the
    // shading model's for the imported texel decoded from sRGB, within 3/255.
    stbi_uc* dark = stbi_load("unlit.png", &w, &h, &n, 3);
    ASSERT_NE(dark, nullptr) << unlitConsole;
    const double eye[3] = {0, 0, -4}, toSun[3] = {0, 0, -1}, normal[3] = {0, 0, -1};
    const double c = 1.0 / std::tan(M_PI / 6);
    for (const std::array<int, 2> p : {std::array<int, 2>{80, 50}, {72, 45}, {88, 55}}) {
        const double dx = ((p[0] + 0.5) / 160 * 2 - 1) * 1.6 / c, dy = (1 - (p[1] + 0.5) / 100 * 2) / c;
        const double hit[3] = {3.5 * dx, 3.5 * dy, -0.5};
        const auto lit = at(p[0], p[1]);
        for (int k = 0; k < 3; ++k) {
            const int ambient = dark[3 * (size_t(p[1]) * size_t(w) + size_t(p[0])) + size_t(k)];
            const int want = QvTest::EncodeSrgb(QvTest::DecodeSrgb(ambient) +
                                                QvTest::SunShare(hit, normal, eye, toSun, QvTest::DecodeSrgb(kRgb[k])));
            EXPECT_NEAR(lit[size_t(k)], want, 3) << p[0] << "," << p[1] << " channel " << k;
        }
    }
    stbi_image_free(dark);
    stbi_image_free(px);
    Assets::AssetsRepository::Deconstruct();
}

// Two boots in one folder: the first cooks the scene's catalogued texture into the library,
// stamps its sidecar, copies the catalogued shader and loads the skybox; the second finds
// the cooked copy current and does not go back to the source, and draws the same frame.
TEST_F(ImportedModelColdBoot, TheSecondBootLoadsTheCookedCopies) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Textures/Skybox");
    fs::create_directories("Assets/Shaders");
    fs::create_directories("Assets/Scenes");
    fs::create_directories("CoreShaders");
    const uint8_t crate[4 * 4 * 4] = {};
    std::vector<uint8_t> px(sizeof crate);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 180, px[i + 1] = 90, px[i + 2] = 30, px[i + 3] = 255;
    ASSERT_NE(stbi_write_png("Assets/Textures/crate.png", 4, 4, 4, px.data(), 16), 0);
    QvTest::WriteWhole("Assets/Textures/crate.png.mt", "uuid:C4A7E\n");
    const std::string shaderText = "#vertex\nv\n#fragment\nf\n";
    QvTest::WriteWhole("Assets/Shaders/lit.shader", shaderText);
    QvTest::WriteWhole("Assets/Shaders/lit.shader.mt", "uuid:5AD3\n");
    QvTest::WriteWhole("CoreShaders/CubemapSkybox.shader", shaderText);
    for (const char* face : {"positiveX", "negativeX", "positiveY", "negativeY", "positiveZ", "negativeZ"})
        ASSERT_NE(stbi_write_png((std::string("Assets/Textures/Skybox/") + face + ".png").c_str(), 4, 4, 4, px.data(), 16),
                  0);
    QvTest::WriteWhole("Assets/Scenes/Lit.qvscene",
                       "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SkyboxRendering\n"
                       "  -SortedSubmissionRendering\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, 5\n"
                       "  Sun:\n    DirectionalLight: 0, 0, -1\n"
                       "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Material: 5AD3, C4A7E\n");
    const std::string fromSource = "Recreating asset from source, no library copy was loaded: ";

    std::string first;
    std::vector<std::string> firstOpens;
    {
        OpensIn opens("Assets/Textures");
        ASSERT_TRUE(opens.ok());
        ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Lit.qvscene", first, (Dir() / "first.png").string()), 0) << first;
        firstOpens = opens.Names();
    }
    EXPECT_GE(CountOf(firstOpens, "crate.png"), 1) << "the first boot decodes the source";
    ASSERT_NE(first.find("[INFO] Scene::Load complete: Assets/Scenes/Lit.qvscene"), std::string::npos) << first;
    EXPECT_TRUE(fs::exists("lib/C4A7E.qvtex")) << first;
    EXPECT_NE(QvTest::ReadWhole("Assets/Textures/crate.png.mt").find("cook:\n  sourceHash:"), std::string::npos)
        << QvTest::ReadWhole("Assets/Textures/crate.png.mt");
    EXPECT_EQ(QvTest::ReadWhole("lib/5AD3"), shaderText) << "the shader's raw copy";
    EXPECT_NE(first.find(fromSource), std::string::npos) << first;
    EXPECT_NE(first.find("[Skybox] cubemap faces loaded for the first lit scene"), std::string::npos) << first;
    for (const char* uuid : {"C4A7E", "5AD3"})
        EXPECT_EQ(first.find(std::string("Invalid asset UUID ") + uuid + "\n"), std::string::npos) << first;

    std::string second;
    {
        OpensIn opens("Assets/Textures");
        ASSERT_TRUE(opens.ok());
        ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Lit.qvscene", second, (Dir() / "second.png").string()), 0) << second;
        EXPECT_EQ(CountOf(opens.Names(), "crate.png"), 0) << "the cooked copy stands in for the source";
    }
    EXPECT_EQ(second.find(fromSource), std::string::npos) << second;
    EXPECT_EQ(second.find("cooked artifact failed to load"), std::string::npos) << second;
    for (const std::string* console : {&first, &second}) {
        EXPECT_EQ(console->find("VUID-"), std::string::npos) << *console;
        EXPECT_EQ(console->find("Validation Error"), std::string::npos) << *console;
    }
    int w1 = 0, h1 = 0, n1 = 0, w2 = 0, h2 = 0, n2 = 0;
    stbi_uc* a = stbi_load("first.png", &w1, &h1, &n1, 4);
    stbi_uc* b = stbi_load("second.png", &w2, &h2, &n2, 4);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    EXPECT_EQ(std::memcmp(a, b, size_t(w1) * h1 * 4), 0) << "the two boots draw the same frame";
    stbi_image_free(a);
    stbi_image_free(b);
}

// A scene naming a catalogued OBJ (with its material and texture) and a level-of-detail
// chain over a second model: the first boot imports and cooks the OBJ; the second takes the
// cooked copy and never opens the OBJ (the level meshes are built from their source each
// process, so only that model is opened again); the hull is drawn where the camera puts it.
TEST_F(ImportedModelColdBoot, TheSecondBootLoadsTheCookedModel) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Rocks");
    fs::create_directories("Assets/Scenes");
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                             "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
    QvTest::WriteWhole("Assets/Models/boat.obj", "mtllib boat.mtl\nusemtl hull\n" + BoxObj(kHull));
    QvTest::WriteWhole("Assets/Models/boat.mtl", "newmtl hull\nKd 1 1 1\nmap_Kd paint.png\n");
    const Bytes png = Png2x2();
    QvTest::WriteWhole("Assets/Models/paint.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole("Assets/Models/boat.obj.mt", "uuid:B0A7\n");
    // The imported material names the engine's standard shader, read beside the project.
    fs::create_directories("CoreShaders");
    QvTest::WriteWhole("CoreShaders/PBRStandard.shader", "#vertex\nv\n#fragment\nf\n");
    QvTest::WriteWhole("Assets/Rocks/rock.obj", quad);
    QvTest::WriteWhole("Assets/Rocks/rock.obj.mt", "uuid:70C4\n");
    QvTest::WriteWhole("Assets/Scenes/Boat.qvscene",
                       "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -3\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0, 0, -1\n"
                       "  Boat:\n    Mesh: B0A7\n    Position: 0.3, -0.2, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
                       "lods:\n  -70C4,3\n");
    std::string first;
    std::vector<std::string> firstOpens;
    {
        OpensIn opens("Assets/Models");
        ASSERT_TRUE(opens.ok());
        ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Boat.qvscene", first, (Dir() / "first.png").string()), 0) << first;
        firstOpens = opens.Names();
    }
    ASSERT_NE(first.find("[INFO] Scene::Load complete: Assets/Scenes/Boat.qvscene"), std::string::npos) << first;
    EXPECT_GE(CountOf(firstOpens, "boat.obj"), 1) << "the first boot imports the source";
    EXPECT_NE(first.find("Recreating asset from source, no library copy was loaded: Assets/Models/boat.obj [B0A7]"),
              std::string::npos)
        << first;
    EXPECT_TRUE(fs::exists("lib/B0A7.qvmesh")) << first;
    const std::string sidecar = QvTest::ReadWhole("Assets/Models/boat.obj.mt");
    EXPECT_NE(sidecar.find("importedMaterial:"), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("cook:\n  sourceHash:"), std::string::npos) << sidecar;
    EXPECT_NE(first.find("Scene: wired 1 LOD chain(s)."), std::string::npos) << first;
    // The entity names no material: the import's own one gives it its render row (the
    // picture below shows the texture's red).
    EXPECT_EQ(first.find("no engine branch claims"), std::string::npos) << first;

    std::string second;
    {
        OpensIn opens("Assets/Models");
        ASSERT_TRUE(opens.ok());
        ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Boat.qvscene", second, (Dir() / "second.png").string()), 0) << second;
        EXPECT_EQ(CountOf(opens.Names(), "boat.obj"), 0) << "the cooked copy stands in for the source";
    }
    EXPECT_EQ(second.find("Recreating asset from source"), std::string::npos) << second;
    EXPECT_NE(second.find("Scene: wired 1 LOD chain(s)."), std::string::npos) << second;
    for (const std::string* console : {&first, &second}) {
        EXPECT_EQ(console->find("Invalid asset UUID"), std::string::npos) << *console;
        EXPECT_EQ(console->find("cooked artifact failed to load"), std::string::npos) << *console;
        EXPECT_EQ(console->find("GetLodMesh: no source"), std::string::npos) << *console;
        EXPECT_EQ(console->find("VUID-"), std::string::npos) << *console;
        EXPECT_EQ(console->find("Validation Error"), std::string::npos) << *console;
    }
    int w1 = 0, h1 = 0, n1 = 0, w2 = 0, h2 = 0, n2 = 0;
    stbi_uc* a = stbi_load("first.png", &w1, &h1, &n1, 4);
    stbi_uc* b = stbi_load("second.png", &w2, &h2, &n2, 4);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    EXPECT_EQ(std::memcmp(a, b, size_t(w1) * h1 * 4), 0) << "the two boots draw the same frame";
    // The hull where the camera projects it: a ray cast against the box at the entity's
    // position, every pixel the cast settles (its eight neighbours agree) red from the
    // texture where the box is, the sky elsewhere.
    ASSERT_EQ(w1, 160);
    ASSERT_EQ(h1, 100);
    const QvTest::PerspectiveView view{{0, 0, -3}, 60, 160, 100};
    const double centre[3] = {0.3 + (kHull[0] + kHull[1]) / 2, -0.2 + (kHull[2] + kHull[3]) / 2,
                              (kHull[4] + kHull[5]) / 2},
                 half[3] = {(kHull[1] - kHull[0]) / 2, (kHull[3] - kHull[2]) / 2, (kHull[5] - kHull[4]) / 2};
    const auto meets = [&](double px, double py) {
        double t0 = 0, t1 = 0;
        return view.BoxInterval(px, py, centre, half, t0, t1);
    };
    int inside = 0, wrong = 0;
    std::string firstWrong;
    for (int y = 1; y + 1 < h1; ++y)
        for (int x = 1; x + 1 < w1; ++x) {
            const bool here = meets(x + 0.5, y + 0.5);
            bool settled = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) settled = settled && meets(x + dx + 0.5, y + dy + 0.5) == here;
            if (!settled) continue;
            const stbi_uc* px = a + 4 * (size_t(y) * w1 + x);
            const bool red = px[0] > px[1] + 25 && px[0] > px[2] + 25, sky = px[2] > px[0] + 10;
            inside += here;
            if (!(here ? red : sky) && wrong++ == 0)
                firstWrong = std::to_string(x) + "," + std::to_string(y) + (here ? " should be the hull" : " should be sky");
        }
    EXPECT_EQ(wrong, 0) << firstWrong;
    EXPECT_GT(inside, 500);
    stbi_image_free(a);
    stbi_image_free(b);
}

// The imported hull's near face, facing the camera and the sun, against the shading model:
// the MTL's diffuse colour times its texture's texel (both decoded from sRGB, as every
// material colour is) is the albedo, and the sun's share is what a run with the sun off
// lacks, within 3/255 on every settled pixel. The face the file winds outward is the one
// drawn, its normal towards the camera.
// The model of catalogued uuid `uuid` (a box over kHull) in the project `dir` booted twice as the only mesh
// entity, without a Material line, with the sun on and off: every settled pixel of its near
// face must be the sun-off picture plus the sun's share of `albedo` (linear), within 3/255.
// Empty when so; `judged` counts the pixels.
std::string NearFaceAgainstTheModel(const std::filesystem::path& dir, const std::string& uuid, const double albedo[3],
                                    int& judged) {
    const auto scene = [&](const std::string& name, const char* sunColour) {
        QvTest::WriteWhole("Assets/Scenes/" + name + ".qvscene",
                           "configs:\n  PostProcess:passthrough=yes,tonemap=none\n"
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -3\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: 0, 0, 1\n    LightColor: " + std::string(sunColour) + "\n"
                           "  Boat:\n    Mesh: " + uuid + "\n    Position: 0.1, -0.4, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n");
        return "Assets/Scenes/" + name + ".qvscene";
    };
    std::string lit, dark;
    if (Boot(dir, scene("Lit", "1, 1, 1"), lit, (dir / "lit.png").string()) != 0)
        return "the lit boot failed: " + lit;
    if (Boot(dir, scene("Dark", "0, 0, 0"), dark, (dir / "dark.png").string()) != 0)
        return "the dark boot failed: " + dark;
    for (const std::string* console : {&lit, &dark})
        for (const char* bad : {"Invalid asset UUID", "no engine branch claims", "VUID-", "Validation Error"})
            if (console->find(bad) != std::string::npos) return std::string("the console says ") + bad + ":\n" + *console;
    int w = 0, h = 0, n = 0, w2 = 0, h2 = 0;
    stbi_uc* a = stbi_load("lit.png", &w, &h, &n, 3);
    stbi_uc* b = stbi_load("dark.png", &w2, &h2, &n, 3);
    if (!a || !b || w != 160 || h != 100 || w2 != w || h2 != h) {
        stbi_image_free(a);
        stbi_image_free(b);
        return "no 160 x 100 screenshots:\n" + lit + dark;
    }
    const QvTest::PerspectiveView view{{0, 0, -3}, 60, 160, 100};
    const double centre[3] = {0.1 + (kHull[0] + kHull[1]) / 2, -0.4 + (kHull[2] + kHull[3]) / 2,
                              (kHull[4] + kHull[5]) / 2},
                 half[3] = {(kHull[1] - kHull[0]) / 2, (kHull[3] - kHull[2]) / 2, (kHull[5] - kHull[4]) / 2};
    // Where the ray through a pixel centre enters the near face (z = -0.5), if it does.
    const auto nearFace = [&](double px, double py, double hit[3]) {
        double t0 = 0, t1 = 0;
        if (!view.BoxInterval(px, py, centre, half, t0, t1)) return false;
        const auto d = view.Ray(px, py);
        for (int k = 0; k < 3; ++k) hit[k] = view.eye[k] + t0 * d[size_t(k)];
        return std::abs(hit[2] - kHull[4]) < 1e-9;
    };
    const double eye[3] = {0, 0, -3}, toSun[3] = {0, 0, -1}, normal[3] = {0, 0, -1};
    int wrong = 0;
    judged = 0;
    std::string firstWrong;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            double hit[3], other[3];
            bool settled = nearFace(x + 0.5, y + 0.5, hit);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) settled = settled && nearFace(x + dx + 0.5, y + dy + 0.5, other);
            if (!settled) continue;
            ++judged;
            const size_t at = 3 * (size_t(y) * size_t(w) + size_t(x));
            for (int k = 0; k < 3; ++k) {
                const int want = QvTest::EncodeSrgb(QvTest::DecodeSrgb(b[at + size_t(k)]) +
                                                    QvTest::SunShare(hit, normal, eye, toSun, albedo[k]));
                if (std::abs(int(a[at + size_t(k)]) - want) > 3 && wrong++ == 0)
                    firstWrong = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                                 ": " + std::to_string(a[at + size_t(k)]) + " (sun off " +
                                 std::to_string(b[at + size_t(k)]) + "), want " + std::to_string(want);
            }
        }
    stbi_image_free(a);
    stbi_image_free(b);
    return wrong == 0 ? std::string() : std::to_string(wrong) + " channels off, first " + firstWrong;
}

// The same box as a GLB: four corners a face with its normal, the whole texture on each, and
// a material of the given linear base colour factor over the PNG beside it.
Bytes BoxGlb(const double b[6], const float factor[3]) {
    GltfBuilder g;
    std::vector<float> p, nrm, uv;
    std::vector<uint32_t> idx;
    const struct {
        int v[4];
        float n[3];
    } faces[] = {{{1, 3, 4, 2}, {0, 0, -1}}, {{5, 6, 8, 7}, {0, 0, 1}}, {{1, 5, 7, 3}, {-1, 0, 0}},
                 {{2, 4, 8, 6}, {1, 0, 0}},  {{1, 2, 6, 5}, {0, -1, 0}}, {{3, 7, 8, 4}, {0, 1, 0}}};
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& f : faces) {
        const uint32_t first = uint32_t(p.size() / 3);
        for (int k = 0; k < 4; ++k) {
            const int i = f.v[k] - 1;
            p.insert(p.end(), {float(b[i & 1]), float(b[2 + ((i >> 1) & 1)]), float(b[4 + ((i >> 2) & 1)])});
            nrm.insert(nrm.end(), f.n, f.n + 3);
            uv.insert(uv.end(), corners[k], corners[k] + 2);
        }
        idx.insert(idx.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    const int pa = g.Floats(p, "VEC3"), na = g.Floats(nrm, "VEC3"), ta = g.Floats(uv, "VEC2"), ia = g.Indices(idx);
    g.Mesh(GltfBuilder::Primitive(pa, ia, 0, na, ta), ",\"name\":\"Hull\"");
    g.Node("\"mesh\":0");
    g.Materials.push_back("{\"name\":\"hull\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" +
                          GltfTest::Num(factor[0]) + "," + GltfTest::Num(factor[1]) + "," + GltfTest::Num(factor[2]) +
                          ",1],\"baseColorTexture\":{\"index\":0}}}");
    g.Textures.push_back("{\"source\":0}");
    g.Images.push_back("{\"uri\":\"paint.png\"}");
    return g.Glb();
}

// The same box as an FBX: a polygon a face with per-corner normals and uvs, one material of
// the given diffuse colour over the PNG beside it.
std::string BoxFbx(const double b[6], const double diffuse[3]) {
    FbxTest::FbxMeshSpec m;
    m.model = "Hull";
    for (int i = 0; i < 8; ++i) m.vertices.insert(m.vertices.end(), {b[i & 1], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)]});
    const struct {
        int v[4];
        double n[3];
    } faces[] = {{{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}, {{0, 4, 6, 2}, {-1, 0, 0}},
                 {{1, 3, 7, 5}, {1, 0, 0}},  {{0, 1, 5, 4}, {0, -1, 0}}, {{2, 6, 7, 3}, {0, 1, 0}}};
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& f : faces) {
        m.polygons.insert(m.polygons.end(), {f.v[0], f.v[1], f.v[2], -(f.v[3] + 1)});
        for (int k = 0; k < 4; ++k) {
            m.normals.insert(m.normals.end(), f.n, f.n + 3);
            m.uvs.insert(m.uvs.end(), corners[k], corners[k] + 2);
        }
        m.faceMaterials.push_back(0);
    }
    m.materials = {0};
    FbxTest::FbxSpec spec;
    spec.meshes = {m};
    FbxTest::FbxMaterialSpec hull;
    hull.name = "hull";
    std::copy(diffuse, diffuse + 3, hull.diffuse);
    hull.fileName = hull.relativeFileName = "paint.png";
    spec.materials = {hull};
    spec.unit = spec.originalUnit = 100;
    return FbxTest::WriteFbx(spec, FbxTest::Encoding::Binary);
}

TEST_F(ImportedModelBoot, TheMtlColourAndTextureShadeTheImportedHull) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Scenes");
    fs::create_directories("CoreShaders");
    const int kd[3] = {153, 204, 255};  // 0.6, 0.8, 1
    QvTest::WriteWhole("Assets/Models/boat.obj", "mtllib boat.mtl\nusemtl hull\n" + BoxObj(kHull));
    QvTest::WriteWhole("Assets/Models/boat.mtl", "newmtl hull\nKd 0.6 0.8 1\nmap_Kd paint.png\n");
    const Bytes png = Png2x2();
    QvTest::WriteWhole("Assets/Models/paint.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole("Assets/Models/boat.obj.mt", "uuid:B0A7\n");
    QvTest::WriteWhole("CoreShaders/PBRStandard.shader", "#vertex\nv\n#fragment\nf\n");
    double albedo[3];
    for (int k = 0; k < 3; ++k) albedo[k] = QvTest::DecodeSrgb(kd[k]) * QvTest::DecodeSrgb(kRgb[k]);
    int judged = 0;
    EXPECT_EQ(NearFaceAgainstTheModel(Dir(), "B0A7", albedo, judged), "");
    EXPECT_GT(judged, 500);
    Assets::AssetsRepository::Deconstruct();
}

// glTF states its base colour factor in linear light: the drawn hull is the factor times the
// texture's decoded colour (an sRGB reading of the factor draws it darker).
TEST_F(ImportedModelBoot, TheGltfBaseColourFactorShadesTheImportedHullInLinearLight) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Scenes");
    fs::create_directories("CoreShaders");
    const float factor[3] = {0.2f, 0.5f, 0.8f};
    const Bytes glb = BoxGlb(kHull, factor);
    QvTest::WriteWhole("Assets/Models/hull.glb", std::string(glb.begin(), glb.end()));
    const Bytes png = Png2x2();
    QvTest::WriteWhole("Assets/Models/paint.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole("Assets/Models/hull.glb.mt", "uuid:B0A8\n");
    QvTest::WriteWhole("CoreShaders/PBRStandard.shader", "#vertex\nv\n#fragment\nf\n");
    double albedo[3];
    for (int k = 0; k < 3; ++k) albedo[k] = double(factor[k]) * QvTest::DecodeSrgb(kRgb[k]);
    int judged = 0;
    EXPECT_EQ(NearFaceAgainstTheModel(Dir(), "B0A8", albedo, judged), "");
    EXPECT_GT(judged, 500);
    Assets::AssetsRepository::Deconstruct();
}

// The FBX hull: its diffuse colour is an sRGB colour like the MTL's.
TEST_F(ImportedModelBoot, TheFbxDiffuseColourAndTextureShadeTheImportedHull) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Scenes");
    fs::create_directories("CoreShaders");
    const double diffuse[3] = {0.6, 0.8, 1.0};
    QvTest::WriteWhole("Assets/Models/hull.fbx", BoxFbx(kHull, diffuse));
    const Bytes png = Png2x2();
    QvTest::WriteWhole("Assets/Models/paint.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole("Assets/Models/hull.fbx.mt", "uuid:B0A9\n");
    QvTest::WriteWhole("CoreShaders/PBRStandard.shader", "#vertex\nv\n#fragment\nf\n");
    const int bytes[3] = {153, 204, 255};
    double albedo[3];
    for (int k = 0; k < 3; ++k) albedo[k] = QvTest::DecodeSrgb(bytes[k]) * QvTest::DecodeSrgb(kRgb[k]);
    int judged = 0;
    EXPECT_EQ(NearFaceAgainstTheModel(Dir(), "B0A9", albedo, judged), "");
    EXPECT_GT(judged, 500);
    Assets::AssetsRepository::Deconstruct();
}

// Real models damaged where they take assimp down, named by a scene beside a good model: the
// engine says once of each that it could not import it, naming the file and the signal, and
// loads the scene on without them; the good model is imported and cooked.
TEST_F(ImportedModelBoot, DamagedModelsAreLeftOutAndTheSceneLoadsOn) {
    namespace fs = std::filesystem;
    fs::create_directories("Assets/Models");
    fs::create_directories("Assets/Scenes");
    QvTest::WriteWhole("Assets/Models/boat.obj", BoxObj(kHull));
    QvTest::WriteWhole("Assets/Models/boat.obj.mt", "uuid:B0A7\n");
    std::string entities;
    const std::vector<QvTest::DamagedModel> damaged = QvTest::DamagedModels();
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string bytes = QvTest::DamagedBytes(damaged[i]);
        ASSERT_FALSE(bytes.empty()) << damaged[i].model << " is missing (package assimp-testmodels)";
        const std::string path = "Assets/Models/damaged" + std::to_string(i) + fs::path(damaged[i].model).extension().string();
        QvTest::WriteWhole(path, bytes);
        QvTest::WriteWhole(path + ".mt", "uuid:DA0" + std::to_string(i) + "\n");
        entities += "  Damaged" + std::to_string(i) + ":\n    Mesh: DA0" + std::to_string(i) + "\n    Position: " +
                    std::to_string(i) + ", 0, 0\n";
    }
    QvTest::WriteWhole("Assets/Scenes/Damaged.qvscene",
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -3\n"
                       "  Boat:\n    Mesh: B0A7\n    Position: 0, 0, 0\n" + entities);
    std::string console;
    ASSERT_EQ(Boot(Dir(), "Assets/Scenes/Damaged.qvscene", console), 0) << console;
    EXPECT_NE(console.find("[INFO] Scene::Load complete: Assets/Scenes/Damaged.qvscene"), std::string::npos) << console;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = "Assets/Models/damaged" + std::to_string(i) + fs::path(damaged[i].model).extension().string();
        const std::string line =
            (damaged[i].why.empty() ? "[WARN] " : "[ERROR] ") + QvTest::DamageLine(damaged[i], path) + "\n";
        size_t count = 0;
        for (size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << line << console;
        EXPECT_FALSE(fs::exists("lib/DA0" + std::to_string(i) + ".qvmesh"));
    }
    EXPECT_TRUE(fs::exists("lib/B0A7.qvmesh")) << console;
    Assets::AssetsRepository::Deconstruct();
}

}  // namespace
