#pragma once
// The engine cooks its default face into the working folder's lib/ on the first boot there
// and stamps the face's sidecar with the source's size and time, about a tenth of a CPU
// second each time. A program whose cases each boot a fresh folder carries the first cook
// it sees to the later folders, as a second start in the same folder would find it: Keep
// takes a folder's cooked faces and their stamped sidecars while none are kept yet, Give
// puts the kept ones into a fresh folder. A face whose source or settings differ from the
// kept stamp's is cooked again by the boot.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Support/ProcessFolder.h"

namespace QvTest {

class CarriedCooks {
public:
    // `lib`: the folder's library; `fonts`: its font sources with their sidecars.
    static void Keep(const std::filesystem::path& lib, const std::filesystem::path& fonts) {
        Store& s = Kept();
        if (s.full || s.root.empty()) return;
        std::error_code ec;
        bool any = false;
        for (const auto& e : std::filesystem::directory_iterator(lib, ec))
            any = any || e.path().extension() == ".qvfont";
        if (!any) return;
        // A boot ended between its cook and the stamp leaves a sidecar the next boot cooks by.
        for (const auto& e : std::filesystem::directory_iterator(fonts, ec))
            if (e.path().extension() == ".mt" && ReadWhole(e.path()).find("sourceHash:") == std::string::npos) return;
        const bool ok = CopyMatching(lib, s.root / "lib", ".qvfont") && CopyMatching(fonts, s.root / "fonts", ".mt");
        if (ok)
            s.full = true;
        else
            std::filesystem::remove_all(s.root, ec), std::filesystem::create_directories(s.root, ec);
    }
    static void Give(const std::filesystem::path& lib, const std::filesystem::path& fonts) {
        Store& s = Kept();
        if (!s.full) return;
        CopyMatching(s.root / "lib", lib, ".qvfont");
        CopyMatching(s.root / "fonts", fonts, ".mt");
    }
    // A working folder with no "core" of its own boots the faces beside the program, whose
    // sidecars there every boot shares and the first cook stamps: only those faces' cooked
    // copies in the folder's lib/ are carried, kept once every such sidecar is stamped.
    static void KeepProgramFaces(const std::filesystem::path& folder, const std::filesystem::path& program) {
        Store& s = Kept();
        if (s.full || s.root.empty()) return;
        std::error_code ec;
        if (std::filesystem::exists(folder / "core", ec)) return;
        std::vector<std::filesystem::path> cooked;
        for (const auto& e : std::filesystem::recursive_directory_iterator(program.parent_path() / "core", ec)) {
            const std::filesystem::path source = e.path().parent_path() / e.path().stem();
            if (e.path().extension() != ".mt" || (source.extension() != ".ttf" && source.extension() != ".otf")) continue;
            const std::string text = ReadWhole(e.path());
            const size_t at = text.find("uuid:");
            if (at == std::string::npos || text.find("sourceHash:") == std::string::npos) return;
            const size_t end = text.find('\n', at);
            cooked.push_back(folder / "lib" / (text.substr(at + 5, end == std::string::npos ? end : end - at - 5) + ".qvfont"));
            if (!std::filesystem::is_regular_file(cooked.back(), ec)) return;
        }
        if (cooked.empty()) return;
        std::filesystem::create_directories(s.root / "lib", ec);
        for (const std::filesystem::path& c : cooked)
            if (!ec) std::filesystem::copy_file(c, s.root / "lib" / c.filename(), ec);
        if (!ec)
            s.full = true;
        else
            std::filesystem::remove_all(s.root, ec), std::filesystem::create_directories(s.root, ec);
    }
    static void GiveProgramFaces(const std::filesystem::path& folder) {
        if (Kept().full) CopyMatching(Kept().root / "lib", folder / "lib", ".qvfont");
    }
    // A folder copied with its files' times, which the stamps of the fonts in it hold.
    static void CopyKeepingTimes(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        for (const auto& e : std::filesystem::recursive_directory_iterator(from)) {
            if (!e.is_regular_file()) continue;  // follows links, as the copy did
            std::error_code ec;
            std::filesystem::last_write_time(to / e.path().lexically_relative(from),
                                             std::filesystem::last_write_time(e.path()), ec);
        }
    }

private:
    struct Store : ProcessFolder {
        bool full = false;
        Store() : ProcessFolder("qv-carried-cooks") {}
    };
    static Store& Kept() {
        static Store store;
        return store;
    }
    static bool CopyMatching(const std::filesystem::path& from, const std::filesystem::path& to, const char* extension) {
        std::error_code ec;
        std::filesystem::create_directories(to, ec);
        if (ec) return false;
        for (const auto& e : std::filesystem::directory_iterator(from, ec)) {
            if (e.path().extension() != extension || !e.is_regular_file()) continue;
            std::filesystem::copy_file(e.path(), to / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        return !ec;
    }
};

}  // namespace QvTest
