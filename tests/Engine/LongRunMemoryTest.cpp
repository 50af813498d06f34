// A long run of a scene that lists every built-in system, booted as quorvane-run boots it
// (offscreen on lavapipe, a small window): its resident memory stays flat once the first
// frames have loaded what the scene needs, over thousands of frames with the drawing off
// and hundreds with it on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Host/FileUtils.h"
#include "Host/ProcessMemory.h"
#include "Host/Redraw.h"
#include "Support/EngineHostFixture.h"
#include "Systems/Engine/EngineSystems.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

std::string ReadSample(const char* name) {
    std::ifstream in(fs::path(QV_SAMPLE_SCENES) / (std::string(name) + ".qvscene"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of one top-level section ("entities", "configs") of a scene text.
std::vector<std::string> SectionLines(const std::string& text, const std::string& section) {
    std::vector<std::string> out;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == section + ":";
            continue;
        }
        if (inside && !line.empty()) out.push_back(line);
    }
    return out;
}

// The entities of a sample with their names (and the joints' partners) prefixed by the
// sample's, so that several samples meet in one scene; cameras and suns only from the first.
std::string SampleEntities(const char* sample, bool first) {
    std::string out, entity;
    bool camera = false;
    auto flush = [&] {
        if (!camera || first) out += entity;
        entity.clear();
        camera = false;
    };
    for (const std::string& line : SectionLines(ReadSample(sample), "entities")) {
        if (line.rfind("    ", 0) != 0) {
            flush();
            entity = "  " + std::string(sample) + line.substr(2) + "\n";
            continue;
        }
        for (const char* own : {"Camera", "PlayerTag", "DirectionalLight"})
            if (line.find(own) != std::string::npos) camera = true;
        const std::string joint = "    Joint2D: ";
        if (line.rfind(joint, 0) == 0 && line.find(", ") != std::string::npos) {
            const size_t partner = line.find(", ") + 2;
            entity += line.substr(0, partner) + sample + line.substr(partner) + "\n";
            continue;
        }
        entity += line + "\n";
    }
    flush();
    return out;
}

// Every system of the engine's row tables in its phase, with the entities of the lit, the
// particle, the brush, the 2D physics and the tile-map samples.
std::string EverySystemScene(std::vector<std::string>& listed) {
    std::string s = "configs:\n";
    for (const char* sample : {"Lit", "Physics2D"})
        for (const std::string& line : SectionLines(ReadSample(sample), "configs")) s += line + "\n";
    const std::pair<const char*, std::span<const Systems::EngineSystemRow>> phases[] = {
        {"input", Systems::EngineInputRows()},
        {"update", Systems::EngineUpdateRows()},
        {"render", Systems::EngineRenderRows()}};
    for (const auto& [phase, rows] : phases) {
        s += std::string(phase) + ":\n";
        for (const auto& row : rows) {
            s += "  -" + std::string(row.scene) + "\n";
            listed.push_back(row.scene);
        }
    }
    s += "entities:\n";
    bool first = true;
    for (const char* sample : {"Lit", "Fountain", "CsgWall", "Physics2D", "TileRig2D"}) {
        s += SampleEntities(sample, first);
        first = false;
    }
    return s;
}

uint64_t ResidentBytes() { return QueryProcessMemory().workingSetBytes; }

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class LongRunMemory : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        // The shipped assets beside the program, as quorvane-run reads them.
        AssetsRepository::SetFallbackRootFolder(ProgramDirectory());
    }
    void TearDown() override {
        AssetsRepository::SetFallbackRootFolder("");
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
};

TEST_F(LongRunMemory, ASceneOfEverySystemHoldsItsResidentMemoryFlatOverThousandsOfFrames) {
    std::vector<std::string> listed;
    const std::string scene = EverySystemScene(listed);
    QvTest::WriteWhole(Dir() / "EverySystem.qvscene", scene);
    ::setenv("QUORVANE_SCENE", (Dir() / "EverySystem.qvscene").c_str(), 1);
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    const double cpu0 = ProcessCpuSeconds();
    const BootResult boot = EngineHost::Boot(config);
    ASSERT_TRUE(boot.ok) << boot.message;
    ASSERT_EQ(boot.sceneFailure, "") << scene;

    // Every system the registry knows by now is one the scene lists.
    std::set<std::string> names(listed.begin(), listed.end());
    for (uint8_t phase : {Systems::kPhaseUpdate, Systems::kPhaseInput, Systems::kPhaseRender})
        for (const auto& [name, factory] : *Systems::SystemRegistry::PhaseTable(phase))
            EXPECT_TRUE(names.count(name)) << "registered but not listed: " << name;

    // The first frames load what the scene needs: drawn, as the later drawn ones are.
    constexpr int kSettle = 300, kUndrawn = 3000, kDrawn = 300, kStep = 300;
    const uint64_t drawn0 = GetHostDrawStats().framesDrawn;
    for (int i = 0; i < kSettle; ++i) ASSERT_TRUE(QvTest::HostFrame()) << "settling frame " << i;
    ASSERT_GT(GetHostDrawStats().framesDrawn - drawn0, uint64_t(kSettle) * 9 / 10) << "the settling frames were drawn";
    const uint64_t settled = ResidentBytes();
    ASSERT_GT(settled, 0u);
    const double cpuSettled = ProcessCpuSeconds();

    std::vector<std::pair<int, uint64_t>> samples;
    int frame = kSettle;
    {
        QvTest::UndrawnFrames undrawn;
        for (int i = 0; i < kUndrawn; ++i, ++frame) {
            ASSERT_TRUE(QvTest::HostFrame()) << "undrawn frame " << i;
            if ((i + 1) % kStep == 0) samples.emplace_back(frame + 1, ResidentBytes());
        }
    }
    const uint64_t drawn1 = GetHostDrawStats().framesDrawn;
    for (int i = 0; i < kDrawn; ++i, ++frame) {
        ASSERT_TRUE(QvTest::HostFrame()) << "drawn frame " << i;
        if ((i + 1) % (kStep / 3) == 0) samples.emplace_back(frame + 1, ResidentBytes());
    }
    EXPECT_GT(GetHostDrawStats().framesDrawn - drawn1, uint64_t(kDrawn) * 9 / 10) << "the last frames were drawn";
    const double cpu = ProcessCpuSeconds() - cpu0;

    std::string trace = "VmRSS after " + std::to_string(kSettle) + " frames: " + std::to_string(settled >> 10) + " KiB";
    uint64_t highest = settled;
    for (const auto& [at, bytes] : samples) {
        trace += "; " + std::to_string(at) + ": " + std::to_string(bytes >> 10);
        highest = std::max(highest, bytes);
    }
    std::printf("%s\nprocess CPU time: %.1f s for the boot and %d frames, %.1f s of it after the first %d\n",
                trace.c_str(), cpu, frame, ProcessCpuSeconds() - cpuSettled, kSettle);
    // Measured flat to the page on two cores (within 30 KiB on more); a binding that keeps
    // every descriptor set it writes adds about 1 % over this run, and work of undrawn
    // frames held back for the next drawn one about 5 %.
    EXPECT_LE(highest, settled + settled / 200) << trace;
}

}  // namespace
