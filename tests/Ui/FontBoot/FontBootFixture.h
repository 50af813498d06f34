#pragma once
// A scratch working directory with the asset root "core" holding DejaVu Sans and
// Liberation Sans (links to the installed files) and their sidecars, cooked small.
#include "Assets/Catalogue.h"
#include "Support/EngineTestSupport.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/Fonts/FontRegistry.h"

#include <filesystem>
#include <string>

namespace QvFontBootTest {

inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

class FontBootTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        Reset();
        std::filesystem::create_directories("core/Fonts");
    }
    void TearDown() override {
        Reset();
        QvTest::TempDirTest::TearDown();
    }
    static void Reset() {
        Oskeldar::Quorvane::Ui::FontBoot::ResetForTesting();
        Oskeldar::Quorvane::Ui::FontRegistry::ResetForTesting();
        Oskeldar::Quorvane::AssetsRepository::ClearCatalogue();
    }
    // A font source: a link to the installed file and a sidecar that cooks it small.
    static void AddSource(const std::string& name, const char* font, const std::string& sidecar) {
        std::filesystem::create_symlink(font, "core/Fonts/" + name);
        QvTest::WriteWhole("core/Fonts/" + name + ".mt", sidecar);
    }
    // What a new process would do: scan the roots, then run the pass once.
    static const Oskeldar::Quorvane::Ui::FontBootResult& Boot() {
        Reset();
        Oskeldar::Quorvane::AssetsRepository::ScanAssetRoots(true);
        return Oskeldar::Quorvane::Ui::FontBoot::Run();
    }
    static std::string Summary(int registered, int cooked, int fresh, int shipped, int atlases, int sources,
                               int defaultId) {
        return "[INFO] [FontBoot] registered " + std::to_string(registered) + " font(s) (" + std::to_string(cooked) +
               " cooked, " + std::to_string(fresh) + " already fresh, " + std::to_string(shipped) +
               " taken as shipped, " + std::to_string(atlases) + " atlas texture(s)) from " + std::to_string(sources) +
               " source(s) in lib; default id " + std::to_string(defaultId);
    }
    static bool LoggedStartingWith(const std::string& prefix) {
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace QvFontBootTest
