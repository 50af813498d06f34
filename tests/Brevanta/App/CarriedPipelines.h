#pragma once
// The engine keeps the shaders and pipelines it compiled in its folder's working archive,
// read back by the next boot there: a fresh copy of the browser's folder would compile them
// again (lavapipe's pipelines are machine code built by LLVM, about a tenth of a CPU second
// a boot). A test program carries them from run to run as a later start in one folder
// finds them: Keep takes the archive a run left when it is bigger than the kept one (a boot
// that compiled something writes back what it loaded with what it added); Give puts the
// kept one into a fresh copy. An archive the device refuses is ignored by the boot, which
// then compiles as if cold.
#include <filesystem>
#include <system_error>

#include "Support/LoopbackPeers.h"

namespace QvTest {

class CarriedPipelines {
public:
    static void Keep(const std::filesystem::path& program) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto size = fs::file_size(program / kArchive, ec);
        if (ec || size == 0 || Kept().path.empty()) return;
        const fs::path kept = Kept() / kArchive;
        const auto kept_size = fs::file_size(kept, ec);
        if (!ec && kept_size >= size) return;
        // Copied aside and renamed, so that a copy cut short is never given.
        const fs::path part = Kept() / "part";
        if (fs::copy_file(program / kArchive, part, fs::copy_options::overwrite_existing, ec) && !ec)
            fs::rename(part, kept, ec);
    }
    static void Give(const std::filesystem::path& program) {
        std::error_code ec;
        const std::filesystem::path kept = Kept() / kArchive;
        if (!Kept().path.empty() && std::filesystem::exists(kept, ec))
            std::filesystem::copy_file(kept, program / kArchive, ec);
    }

private:
    static constexpr const char* kArchive = "quorvane_pso_cache.bin";
    static ScratchDir& Kept() {
        static ScratchDir folder("br-carried-pipelines");
        return folder;
    }
};

}  // namespace QvTest
