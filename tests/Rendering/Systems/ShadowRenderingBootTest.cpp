// The engine program booted as a user boots it, on a scene file the test writes: a camera
// looking down at a floor and a cube under a sun, with and without the shadow system in
// the render list. The loader makes the system from its listed name, the shadow map is
// made once, and neither the log nor the validation layer reports anything about it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Support/EngineTestSupport.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int Boot(const std::filesystem::path& cwd, const std::string& scene, const std::string& shot, std::string& console) {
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
        std::string program = QV_RUN_PROGRAM, s = shot;
        std::vector<char*> argv = {program.data(), const_cast<char*>("--window"), const_cast<char*>("160x100"),
                                   const_cast<char*>("--screenshot"), s.data(), nullptr};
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

class ShadowRenderingBoot : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        std::filesystem::create_directories("Assets/Textures");
        std::filesystem::create_directories("Assets/Scenes");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole("Assets/Textures/white.png.mt", "uuid:A11CE\n");
    }

    // A floor (top at height 0) and a unit cube one unit above it, seen from above at 45
    // degrees, under a sun travelling along `sun`.
    std::string Scene(const std::string& name, bool shadows, const std::string& sun) {
        const std::string path = "Assets/Scenes/" + name + ".qvscene";
        QvTest::WriteWhole(path, std::string("configs:\n  PostProcess:tonemap=none\n"
                                             "update:\n  -WorldMatrix\n"
                                             "render:\n  -ViewMatrix\n") +
                                     (shadows ? "  -ShadowRendering\n" : "") +
                                     "  -SortedSubmissionRendering\n"
                                     "entities:\n"
                                     "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 6, -6\n"
                                     "    Rotation2D: 45, 0\n    -PlayerTag\n"
                                     "  Sun:\n    DirectionalLight: " + sun + "\n    LightColor: 1, 1, 1\n"
                                     "  Floor:\n    Primitive: Cube, 1\n    Position: 0, -0.05, 0\n"
                                     "    Rotation: 0, 0, 0\n    Scale: 20, 0.1, 20\n    Material: 0, A11CE, 1, 1, 1\n"
                                     "  Box:\n    Primitive: Cube, 1\n    Position: 0, 1.5, 0\n    Rotation: 0, 0, 0\n"
                                     "    Scale: 1, 1, 1\n    Material: 0, A11CE, 1, 1, 1\n");
        return path;
    }
};

TEST_F(ShadowRenderingBoot, TheListedSystemIsMadeAndRunsWithoutAMessage) {
    struct Case {
        const char* name;
        bool shadows;
        const char* sun;
    };
    const Case cases[] = {{"Down", true, "0, -1, 0"}, {"Slanted", true, "0.3, -1, 0.2"}, {"Unshadowed", false, "0, -1, 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        const std::string shot = (Dir() / (std::string(c.name) + ".png")).string();
        ASSERT_EQ(Boot(Dir(), Scene(c.name, c.shadows, c.sun), shot, log), 0) << log;
        int w = 0, h = 0, channels = 0;
        unsigned char* data = stbi_load(shot.c_str(), &w, &h, &channels, 3);
        stbi_image_free(data);
        EXPECT_EQ(w, 160) << log;
        EXPECT_EQ(h, 100);
        EXPECT_EQ(Count(log, "[ShadowMap] Initialized 4096x4096 D32_FLOAT x 4 cascades (256 MB)"), 1u) << log;
        EXPECT_EQ(log.find("no shadow map installed"), std::string::npos) << log;
        EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
        EXPECT_EQ(log.find("[ShadowRenderingSystem]"), std::string::npos) << log;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        // No warning names the system (an unknown or skipped name would).
        for (size_t at = log.find("[WARN]"); at != std::string::npos; at = log.find("[WARN]", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            EXPECT_EQ(line.find("ShadowRendering"), std::string::npos) << line;
        }
    }
}

}  // namespace
