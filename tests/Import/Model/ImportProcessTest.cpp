// Models read by outside libraries go through the import process: real models from
// Debian's assimp-testmodels, damaged at named bytes here, take the process down (an
// assertion, a crash) and cost their own model alone, with one line naming the file and the
// signal, and are refused at once on a second try until their bytes change; undamaged models
// come back exactly as the loaders give them in this process. Stand-in import programs
// (shell scripts) die every other way a process can: a hang past the time limit, an exit
// status, a damaged reply, a program that is not there, and the memory limit of the real one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Import/Model/FbxLoader.h"
#include "Import/Model/GltfLoader.h"
#include "Import/Model/ImportProcess.h"
#include "Import/Model/ImportReply.h"
#include "Import/Model/MeshImport.h"
#include "Support/DamagedModels.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

namespace {

using QvTest::CouldNotImport;
using QvTest::kAssimpModels;

std::string RealModel(const std::string& name) {
    const std::string bytes = QvTest::AssimpModel(name);
    EXPECT_FALSE(bytes.empty()) << kAssimpModels + name << " is missing (package assimp-testmodels)";
    return bytes;
}

std::vector<std::string> Problems(const std::string& log) {
    std::vector<std::string> lines = QvTest::LogMessages(log, "WARN");
    for (std::string& e : QvTest::LogMessages(log, "ERROR")) lines.push_back(std::move(e));
    return lines;
}

class ImportProcessTest : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        ImportProcess::SetLimits(ImportLimits{});
        ImportProcess::SetProgram("");
        QvTest::TempDirTest::TearDown();
    }
    // A stand-in import program: a shell script with this body.
    void StandIn(const std::string& body) {
        const std::string path = (Dir() / "stand-in.sh").string();
        QvTest::WriteWhole(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        ImportProcess::SetProgram(path);
    }
    // LoadSource of `path`; its WARN and ERROR messages.
    std::vector<std::string> Load(const std::string& path, bool& ok, ImportedModel& m) {
        const std::string log = QvTest::CaptureLog([&] { ok = MeshImport::LoadSource(path.c_str(), m, 0, nullptr); });
        return Problems(log);
    }
};

TEST_F(ImportProcessTest, DamagedRealModelsCostTheirModelAloneAndAreRefusedOnceUntilTheyChange) {
    for (const QvTest::DamagedModel& d : QvTest::DamagedModels()) {
        SCOPED_TRACE(d.model);
        const std::string path = "damaged" + std::filesystem::path(d.model).extension().string();
        ASSERT_FALSE(RealModel(d.model).empty());
        QvTest::WriteWhole(path, QvTest::DamagedBytes(d));
        ImportedModel m;
        bool ok = true;
        std::vector<std::string> problems = Load(path, ok, m);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m.VertexCount(), 0u);
        ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
        EXPECT_EQ(problems[0], QvTest::DamageLine(d, path));
        // The same bytes again: after a failed process, refused without a second process and
        // without a line; a loader's refusal says so again.
        problems = Load(path, ok, m);
        EXPECT_FALSE(ok);
        if (d.why.empty()) EXPECT_EQ(problems, std::vector<std::string>{QvTest::DamageLine(d, path)});
        else EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // Mended, the file imports.
        QvTest::WriteWhole(path, RealModel(d.model));
        problems = Load(path, ok, m);
        EXPECT_TRUE(ok);
        EXPECT_GT(m.VertexCount(), 0u);
    }
}

// The inputs kept beside the FBX fuzz target because they take assimp down in any process
// that reads them: a null read and an assertion, each now one line.
TEST_F(ImportProcessTest, KnownAssimpFaultsCostTheirModelAlone) {
    const struct {
        const char* file;
        const char* why;
    } faults[] = {
        {"animation-curve-without-keys.fbx", "its import process died of signal 11 (SIGSEGV, Segmentation fault)"},
        {"skinned-models-cut-out-assertion.fbx", "its import process died of signal 6 (SIGABRT, Aborted)"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.file);
        const std::string bytes = QvTest::ReadWhole(std::string(QV_ASSIMP_FAULTS) + "/" + f.file);
        ASSERT_FALSE(bytes.empty());
        QvTest::WriteWhole(f.file, bytes);
        ImportedModel m;
        bool ok = true;
        const std::vector<std::string> problems = Load(f.file, ok, m);
        EXPECT_FALSE(ok);
        ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer in the import process reports the fault and ends it its own way.
        EXPECT_EQ(problems[0].rfind("MeshImport: could not import '" + std::string(f.file) + "': its import process ", 0),
                  0u)
            << problems[0];
#else
        EXPECT_EQ(problems[0], CouldNotImport(f.file, f.why));
#endif
    }
}

// The model and the log lines the process sends back are those of the loader run here.
TEST_F(ImportProcessTest, UndamagedRealModelsComeBackAsTheLoaderGivesThem) {
    const char* const models[] = {"FBX/huesitos.fbx", "FBX/embedded_ascii/box.FBX",
                                  "FBX/box_orphant_embedded_texture.fbx", "FBX/spider.fbx",
                                  "glTF2/BoxTextured-glTF/BoxTextured.gltf", "glTF2/simple_skin/simple_skin.gltf"};
    for (const char* name : models) {
        SCOPED_TRACE(name);
        const std::string path = kAssimpModels + name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing (package assimp-testmodels)";
        const bool gltf = MeshImport::DetectFormat(path.c_str()) == ModelFormat::glTF;
        ImportedModel here, there;
        bool okHere = false, okThere = false;
        const std::string logHere = QvTest::CaptureLog([&] {
            okHere = gltf ? GltfLoader::Load(path.c_str(), here, nullptr) : FbxLoader::Load(path.c_str(), here, 0);
        });
        const std::string logThere =
            QvTest::CaptureLog([&] { okThere = ImportProcess::Load(gltf ? ModelFormat::glTF : ModelFormat::FBX,
                                                                   path.c_str(), there, 0, nullptr); });
        ASSERT_TRUE(okHere) << logHere;
        ASSERT_TRUE(okThere) << logThere;
        EXPECT_GT(there.VertexCount(), 0u);
        EXPECT_TRUE(ImportReply::Write(true, here) == ImportReply::Write(true, there));
        for (const char* level : {"INFO", "WARN", "ERROR"})
            EXPECT_EQ(QvTest::LogMessages(logThere, level), QvTest::LogMessages(logHere, level)) << level;
    }
}

// What the engine says for each way the import process can fail; a line the process logged
// before it died still reaches the log at its level.
TEST_F(ImportProcessTest, EveryWayTheProcessFailsGivesItsLine) {
    const std::string model = "model.fbx";
    QvTest::WriteWhole(model, RealModel("FBX/box_orphant_embedded_texture.fbx"));
    struct Case {
        std::string body;
        uint32_t timeMs;
        std::string why;
        std::vector<std::string> before;  // lines relayed before the failure line
    };
    const std::vector<Case> cases = {
        {"exec sleep 30", 300, "its import process ran past the time limit of 0.3 s and was stopped", {}},
        {"echo '2026-01-02 03:04:05 [WARN] half way' >&2\nkill -SEGV $$", 20000,
         "its import process died of signal 11 (SIGSEGV, Segmentation fault)", {"half way"}},
        {"exit 7", 20000, "its import process exited with status 7", {}},
        {"printf 'QVIMPOR1' >&3", 20000, "its import process sent a damaged reply: it ends inside a field", {}},
        {"printf 'not a reply at all' >&3", 20000,
         "its import process sent a damaged reply: it does not start with the reply's magic", {}},
        {"exit 86", 20000, "its import process ran out of its memory limit of 4096 MB", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        StandIn(c.body);
        ImportLimits limits;
        limits.timeMs = c.timeMs;
        ImportProcess::SetLimits(limits);
        // Each case's bytes differ, so no earlier refusal stands in for this one.
        QvTest::WriteWhole(model, RealModel("FBX/box_orphant_embedded_texture.fbx") + "; " + c.body + "\n");
        ImportedModel m;
        bool ok = true;
        std::vector<std::string> problems = Load(model, ok, m);
        EXPECT_FALSE(ok);
        std::vector<std::string> want = c.before;
        want.push_back(CouldNotImport(model, c.why));
        EXPECT_EQ(problems, want);
    }
    ImportProcess::SetProgram((Dir() / "no-such-program").string());
    QvTest::WriteWhole(model, RealModel("FBX/box_orphant_embedded_texture.fbx") + "; gone\n");
    ImportedModel m;
    bool ok = true;
    EXPECT_EQ(Load(model, ok, m), std::vector<std::string>{CouldNotImport(
                                      model, "the import program " + (Dir() / "no-such-program").string() +
                                                 " could not be started (No such file or directory)")});
    EXPECT_FALSE(ok);
}

// The real import program under a memory limit below what it needs to read a model.
TEST_F(ImportProcessTest, TheMemoryLimitStopsTheRealImportProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory leaves the import program without an address-space limit";
#endif
    QvTest::WriteWhole("big.fbx", RealModel("FBX/huesitos.fbx"));
    ImportLimits limits;
    limits.memoryBytes = uint64_t(16) << 20;
    ImportProcess::SetLimits(limits);
    ImportedModel m;
    bool ok = true;
    EXPECT_EQ(Load("big.fbx", ok, m),
              std::vector<std::string>{CouldNotImport("big.fbx", "its import process ran out of its memory limit of 16 MB")});
    EXPECT_FALSE(ok);
}

// A reply cut anywhere is refused with its reason, and the model is left as it was.
TEST(ImportReply, EveryCutOfARealReplyIsRefused) {
    ImportedModel m;
    ASSERT_TRUE(FbxLoader::Load((kAssimpModels + "FBX/huesitos.fbx").c_str(), m, 0)) << "package assimp-testmodels";
    ASSERT_FALSE(m.clips.empty());
    const std::string reply = ImportReply::Write(true, m);
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
    ImportedModel back;
    bool loaded = false;
    std::string why;
    ASSERT_TRUE(ImportReply::Read(bytes, reply.size(), loaded, back, why)) << why;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(ImportReply::Write(true, back) == reply);
    for (size_t cut = 0; cut < reply.size(); cut += cut < 1024 ? 1 : 61) {
        ImportedModel untouched;
        untouched.sourceDir = "kept";
        EXPECT_FALSE(ImportReply::Read(bytes, cut, loaded, untouched, why)) << cut;
        EXPECT_FALSE(why.empty()) << cut;
        EXPECT_EQ(untouched.sourceDir, "kept") << cut;
    }
    std::string longer = reply + "x";
    EXPECT_FALSE(ImportReply::Read(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), loaded, back, why));
    EXPECT_EQ(why, "1 byte(s) follow its end");
}

}  // namespace
