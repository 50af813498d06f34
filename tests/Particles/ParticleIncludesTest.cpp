// The one-level include expansion of generated kernel source, over a shader folder of
// small files.
#include <filesystem>
#include <string>

#include "Particles/ParticlePermutations.h"
#include "Support/EngineTestSupport.h"
#include "graphics/RenderStateCache.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

// Writes small include files to a temporary folder, makes it the engine root and compares
// ExpandIncludes with exact expected texts. Each source line comes out ending in one newline,
// including the empty piece after a final newline, so "a\n" becomes "a\n\n". A line with a usable
// include is replaced as a whole by the file's text.
TEST(ParticleIncludes, ExpansionTable) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("qvparticle_inc_" + std::to_string(::getpid()));
    fs::create_directories(root / "CoreShaders/HLSL");
    QvTest::WriteWhole(root / "CoreShaders/HLSL/Open.hlsli", "open");
    QvTest::WriteWhole(root / "CoreShaders/HLSL/Closed.hlsli", "closed\n");
    // Holds an include itself, so a second pass would show as "open" in the result.
    QvTest::WriteWhole(root / "CoreShaders/HLSL/Nest.hlsli", "#include \"Open.hlsli\"\n");
    QvTest::WriteWhole(root / "CoreShaders/HLSL/Empty.hlsli", "");
    Graphics::SetEngineRootDirectory(root.string());
    struct Case {
        const char* name;
        std::string source, expanded;
    };
    const Case cases[] = {
        {"last line, file without newline", "a\n#include \"Open.hlsli\"", "a\nopen\n"},
        {"last line, file with newline", "a\n#include \"Closed.hlsli\"", "a\nclosed\n"},
        {"source ending in a newline", "a\n", "a\n\n"},
        {"empty source", "", "\n"},
        {"missing file stays", "#include \"Gone.hlsli\"\nb", "#include \"Gone.hlsli\"\nb\n"},
        {"empty file stays", "#include \"Empty.hlsli\"", "#include \"Empty.hlsli\"\n"},
        {"no closing quote", "#include \"Open.hlsli\nx", "#include \"Open.hlsli\nx\n"},
        {"shorter than the marker", "#include\"", "#include\"\n"},
        {"not scanned again", "#include \"Nest.hlsli\"\n", "#include \"Open.hlsli\"\n\n"},
        {"marker inside a line", "// #include \"Open.hlsli\" here\nz", "open\nz\n"},
        {"two in a row", "#include \"Open.hlsli\"\n#include \"Closed.hlsli\"\n", "open\nclosed\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParticleGpu::ExpandIncludes(c.source), c.expanded) << c.name;
    // The root outlives this test, so it must stop pointing at the folder removed next.
    Graphics::SetEngineRootDirectory("");
    fs::remove_all(root);
}
