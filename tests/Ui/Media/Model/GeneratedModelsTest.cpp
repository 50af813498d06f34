// 50 random models from the project's own Python writer, each with what the import, the
// pose at 10 times, the camera and the draw-item order must give by the writer's
// independent model of the rules.
#include "Ui/Media/Model/UiModelData.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;
namespace fs = std::filesystem;

namespace {

// Takes one line of the expected file apart at whitespace. Reads consume the line, so callers must
// ask for fields in the order the writer put them.
struct Reader {
    std::istringstream in;
    explicit Reader(const std::string& line) : in(line) {}
    std::string Word() {
        std::string w;
        in >> w;
        return w;
    }
    // Past the end of the line Word returns an empty string, from_chars rejects it, and the test
    // records a failure but goes on with 0.
    double Num() {
        std::string w = Word();
        double v = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        EXPECT_TRUE(r.ec == std::errc()) << "not a number: '" << w << "'";
        return v;
    }
};

// Within 1e-5 of the value's own size, or of `scale` where the value comes from larger ones
// (the eye and the view's translation are sums over the camera distance).
void Near(double got, double want, const char* what, double scale = 1) {
    // The allowance is 1e-5 times the largest of 1, |want| and scale: want 200 allows 0.002, want
    // 0.01 still allows 1e-5.
    EXPECT_LE(std::fabs(got - want), 1e-5 * std::max({1.0, std::fabs(want), scale}))
        << what << ": " << got << " vs " << want;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// Runs the writer once, then walks each expected file line by line beside the imported model.
// Nothing searches for a line, so the getline calls must follow the writer's order exactly.
// Vertex, primitive and item counts use ASSERT because they bound the indexing that follows;
// single values use EXPECT so that one run can report several mismatches.
TEST(UiModelGenerated, ImportPoseCameraAndItemsAgreeWithTheWriterModel) {
    // The process id keeps concurrent runs apart. A failed ASSERT leaves the test before
    // remove_all, so the directory then stays behind.
    fs::path dir = fs::temp_directory_path() / ("ui-model-gen-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string cmd = std::string("python3 ") + QV_GLTF_WRITER + " " + dir.string() + " 50";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the model writer failed: " << cmd;
    int checked = 0, frames = 0, items = 0;
    for (int n = 0; n < 50; ++n) {
        SCOPED_TRACE("model " + std::to_string(n));
        std::ifstream ex(dir / ("model_" + std::to_string(n) + ".expected"));
        ASSERT_TRUE(ex.good());
        std::string line;
        std::getline(ex, line);
        // The model's file name follows a five-character prefix on the first line.
        std::vector<uint8_t> bytes = ReadAll(dir / Reader(line).in.str().substr(5));
        ASSERT_FALSE(bytes.empty());
        UiModelData m;
        std::string error;
        ASSERT_TRUE(UiModelImport::Import(bytes.data(), bytes.size(), {}, m, error)) << error;
        std::getline(ex, line);
        {
            Reader r(line);
            r.Word();
            EXPECT_EQ(m.Textures.size(), size_t(r.Num()));
            EXPECT_EQ(m.SkinnedMeshNodes, uint32_t(r.Num()));
            EXPECT_EQ(m.MorphWeightMeshes, uint32_t(r.Num()));
            EXPECT_EQ(m.FailedTextures, 0u);
        }
        std::getline(ex, line);
        // The count starts at character 9; a line with nothing there means no vertices.
        size_t vcount = size_t(Reader(line).in.str().size() > 9 ? std::stoul(line.substr(9)) : 0);
        ASSERT_EQ(m.Vertices.size(), vcount);
        for (size_t v = 0; v < vcount; ++v) {
            std::getline(ex, line);
            Reader r(line);
            const UiModelVertex& x = m.Vertices[v];
            // Imported values must match exactly once the parsed double is narrowed to float;
            // computed ones further down go through Near.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(x.Position[c], float(r.Num()));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(x.Normal[c], int(r.Num()));
            for (int c = 0; c < 2; ++c) EXPECT_EQ(x.Uv[c], float(r.Num()));
            for (int c = 0; c < 4; ++c) EXPECT_EQ(x.Color[c], int(r.Num())) << "vertex " << v;
        }
        std::getline(ex, line);
        size_t pcount = std::stoul(line.substr(6));
        ASSERT_EQ(m.Primitives.size(), pcount);
        for (size_t p = 0; p < pcount; ++p) {
            std::getline(ex, line);
            Reader r(line);
            const UiModelPrimitive& x = m.Primitives[p];
            EXPECT_EQ(x.FirstIndex, uint32_t(r.Num()));
            EXPECT_EQ(x.IndexCount, uint32_t(r.Num()));
            EXPECT_EQ(x.FirstVertex, uint32_t(r.Num()));
            EXPECT_EQ(x.VertexCount, uint32_t(r.Num()));
            EXPECT_EQ(x.Material, uint32_t(r.Num()));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(x.Min[c], float(r.Num()));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(x.Max[c], float(r.Num()));
        }
        std::getline(ex, line);
        {
            Reader r(line);
            r.Word();
            for (int c = 0; c < 3; ++c) Near(m.BoundsMin[c], r.Num(), "bounds min");
            for (int c = 0; c < 3; ++c) Near(m.BoundsMax[c], r.Num(), "bounds max");
        }
        std::getline(ex, line);
        int fcount = std::stoi(line.substr(7));
        // Reused for all frames of the model, so data left over from an earlier frame would show
        // up as a mismatch.
        UiModelPose pose;
        UiModelMatrices world;
        UiModelDrawItems drawn;
        for (int f = 0; f < fcount; ++f) {
            std::getline(ex, line);
            Reader fr(line);
            fr.Word();
            int clip = int(fr.Num());
            // Each initializer is a full expression, so these reads happen left to right; as
            // arguments of one call their order would be unspecified.
            float t = float(fr.Num()), aspect = float(fr.Num()), yaw = float(fr.Num()), pitch = float(fr.Num()),
                  zoom = float(fr.Num());
            m.EvaluatePose(clip, t, pose, world);
            ASSERT_EQ(world.Items.size(), m.Nodes.size());
            // Reads one line per imported node, so a node count that differs from the writer's
            // would put the later reads out of step.
            for (size_t j = 0; j < m.Nodes.size(); ++j) {
                std::getline(ex, line);
                Reader r(line);
                for (int k = 0; k < 16; ++k) Near(world.Items[j].M[k], r.Num(), "world");
            }
            UiModelCamera cam;
            UiModelCamera::Compute(cam, m.BoundsMin, m.BoundsMax, aspect, yaw, pitch, zoom);
            std::getline(ex, line);
            {
                Reader r(line);
                r.Word();
                // Elements from 12 on carry the translation, so their allowance grows with the
                // distance: for a small value, distance 50 allows 5e-4 instead of 1e-5.
                for (int k = 0; k < 16; ++k) Near(cam.View[k], r.Num(), "view", k >= 12 ? cam.Distance : 1);
                for (int k = 0; k < 3; ++k) Near(cam.Eye[k], r.Num(), "eye", cam.Distance);
                Near(cam.Distance, r.Num(), "distance");
                Near(cam.Near, r.Num(), "near");
                Near(cam.Far, r.Num(), "far");
            }
            m.BuildDrawItems(world, cam.View, drawn);
            std::getline(ex, line);
            Reader r(line);
            r.Word();
            size_t count = size_t(r.Num());
            EXPECT_EQ(drawn.OpaqueCount, uint32_t(r.Num()));
            ASSERT_EQ(drawn.Items.size(), count);
            // Order matters, so the items are joined into one string, and a failure prints both
            // orders whole. Node 2, FirstIndex 36, Mirrored 0 reads 2:36:0.
            std::string want, got;
            for (size_t k = 0; k < count; ++k) {
                want += r.Word() + " ";
                const auto& it = drawn.Items[k];
                got += std::to_string(it.Node) + ":" + std::to_string(it.FirstIndex) + ":" + std::to_string(it.Mirrored) + " ";
            }
            EXPECT_EQ(got, want) << "frame " << f;
            ++frames;
            items += int(count);
        }
        ++checked;
    }
    fs::remove_all(dir);
    // 50 models of 10 frames make 500. The item check keeps the test from passing on models that
    // draw next to nothing.
    EXPECT_EQ(checked, 50);
    EXPECT_EQ(frames, 500);
    EXPECT_GT(items, 500);
}
