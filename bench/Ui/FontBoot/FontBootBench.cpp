// The boot-time font pass over DejaVu Sans and Liberation Sans at the cook defaults:
// a first boot that cooks both (no library folder, no stamps) against a warm boot that
// only reads, uploads and registers them. Each boot's counts are checked before the
// time counts, and the cold cook's files against the bake written directly.
#include "Assets/Catalogue.h"
#include "Jobs/JobScheduler.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/Fonts/FontCook.h"
#include "Ui/Fonts/FontRegistry.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace fs = std::filesystem;

namespace {

// Runs the font boot again and again in one process, inside a temporary directory that Env makes
// the working directory. Boot clears the state held in memory and leaves the files alone, so what
// lies on disk decides the kind of boot: the cold benchmark removes the library folder and
// rewrites the sidecars before each pass, the warm one does so once and lets an untimed boot cook.
// The relative paths used here depend on Env having been built first, which is why both benchmarks
// begin with E().
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Truncating discards whatever an earlier boot may have added to these files. The fixed ids also
// name the cooked files: uuid 10 is read back as lib/10.qvfont and uuid 20 as lib/20.qvfont.
void WriteSidecars() {
    std::ofstream("core/Fonts/DejaVuSans.ttf.mt", std::ios::trunc) << "uuid:10\n";
    std::ofstream("core/Fonts/LiberationSans.ttf.mt", std::ios::trunc) << "uuid:20\n";
}

struct Env {
    Env() {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qvfont-boot-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::current_path(dir);
        fs::create_directories("core/Fonts");
        fs::create_symlink(kDejaVu, "core/Fonts/DejaVuSans.ttf");
        fs::create_symlink(kLiberation, "core/Fonts/LiberationSans.ttf");
        JobScheduler::Init(1);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
    }
    fs::path dir;
};
// Built on first use and only once, so both benchmarks share the directory, the job scheduler and
// the device.
Env& E() {
    static Env e;
    return e;
}

// Both resets are needed for a repeated run to act like a boot in a new process. The asset scan
// comes before the run so that it sees the files as they are now.
const FontBootResult& Boot() {
    FontBoot::ResetForTesting();
    FontRegistry::ResetForTesting();
    AssetsRepository::ScanAssetRoots(true);
    return FontBoot::Run();
}

// A file that cannot be opened gives an empty string, not an error.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cooked file equals the bake at the cook defaults written by the container writer.
bool CookedAsBaked(const char* source, const std::string& cooked) {
    SdfBakeResult baked;
    std::string error;
    // A failed bake or write also returns false, so the benchmark reports it in the same way as
    // differing bytes.
    if (!SdfBake::BakeFile(source, FontCook::DefaultSettings(), baked, error)) return false;
    if (!QvFont::WriteFile("expected.qvfont", baked.font)) return false;
    return Bytes("expected.qvfont") == Bytes(cooked);
}

void BM_FontBootCold(benchmark::State& state) {
    E();
    if (!FontBoot::HasRenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        // Deleting the folder and writing the sidecars is preparation and must not count towards
        // the boot.
        state.PauseTiming();
        fs::remove_all("lib");
        WriteSidecars();
        state.ResumeTiming();
        const FontBootResult& r = Boot();
        state.PauseTiming();
        if (r.cooked != 2 || r.registered != 2 || r.atlases != 2) state.SkipWithError("the cold boot did not cook both");
        // The timer has to be running again when the iteration ends, so the pause around the check
        // is closed here.
        state.ResumeTiming();
    }
    if (!CookedAsBaked(kDejaVu, "lib/10.qvfont") || !CookedAsBaked(kLiberation, "lib/20.qvfont"))
        state.SkipWithError("a cooked file differs from the direct bake");
}
// Real time is reported because CPU time would by default cover only the calling thread and miss
// work done on others.
BENCHMARK(BM_FontBootCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FontBootWarm(benchmark::State& state) {
    E();
    if (!FontBoot::HasRenderDevice()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    fs::remove_all("lib");
    WriteSidecars();
    // This untimed boot fills the library that the timed ones read. If it did not cook both fonts,
    // the loop would not be measuring warm boots.
    if (Boot().cooked != 2) {
        state.SkipWithError("the first boot did not cook both");
        return;
    }
    for (auto _ : state) {
        const FontBootResult& r = Boot();
        state.PauseTiming();
        // Two fresh fonts show that nothing was cooked again, while the other counts confirm that
        // both were still registered and given an atlas.
        if (r.fresh != 2 || r.registered != 2 || r.atlases != 2) state.SkipWithError("the warm boot was not fresh");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FontBootWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
