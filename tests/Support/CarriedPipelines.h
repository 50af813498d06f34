#pragma once
// The engine keeps the shaders and pipelines it compiled in its working folder's archive,
// read back by the next boot there: a fresh folder would compile them again (lavapipe's
// pipelines are machine code built by LLVM, about a tenth of a CPU second a boot, more for
// a lit scene). A test program whose runs each start in a fresh folder carries them from run
// to run as a later start in one folder finds them: Keep takes the archive a run left when it
// is bigger than the kept one (a boot that compiled something writes back what it loaded with
// what it added); Give puts the kept one into a fresh folder. Nothing is kept before the
// process's first run, so that run boots cold, as a user's first start does. An archive the
// device refuses is ignored by the boot, which then compiles as if cold.
// Both take only folders of the process's own temporary space whose runs are of the one
// program the process starts, never the build's folders.
#include <filesystem>
#include <system_error>

#include "Support/ProcessFolder.h"

namespace QvTest {

class CarriedPipelines {
public:
    static void Keep(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        const fs::path& root = Kept().root;
        std::error_code ec;
        const auto size = fs::file_size(folder / kArchive, ec);
        if (ec || size == 0 || root.empty()) return;
        const fs::path kept = root / kArchive;
        const auto kept_size = fs::file_size(kept, ec);
        if (!ec && kept_size >= size) return;
        // Copied aside and renamed, so that a copy cut short is never given.
        const fs::path part = root / "part";
        if (fs::copy_file(folder / kArchive, part, fs::copy_options::overwrite_existing, ec) && !ec)
            fs::rename(part, kept, ec);
    }
    // An archive the folder already holds is left as it is.
    static void Give(const std::filesystem::path& folder) {
        std::error_code ec;
        const std::filesystem::path& root = Kept().root;
        if (!root.empty() && std::filesystem::exists(root / kArchive, ec))
            std::filesystem::copy_file(root / kArchive, folder / kArchive, ec);
    }

private:
    static constexpr const char* kArchive = "quorvane_pso_cache.bin";
    using Store = ProcessFolder;
    static Store& Kept() {
        static Store store("qv-carried-pipelines");
        return store;
    }
};

}  // namespace QvTest
