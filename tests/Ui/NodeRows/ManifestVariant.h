#pragma once
// DoDB started as the engine starts it, but from a variant of the engine manifest: for the
// programs that need a store with a table or column missing (one process per variant,
// since DoDB is process-wide).
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Rows/UiTablesFixture.h"

namespace noderowstest {

inline std::string EngineManifestText() {
    return QvTest::ReadWhole(Oskeldar::Quorvane::Detail::BuildTimeManifestPath());
}

// Boots the manifest step from `text`; the reason when it was not applied, else empty.
inline std::string BootWithManifest(const std::string& text) {
    using namespace Oskeldar::Quorvane;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv-manifest-variant-" + std::to_string(::getpid()) + ".yaml");
    QvTest::WriteWhole(path, text);
    EngineManifest::SetSources({}, path.string());
    std::string error;
    if (!Ecs::DoDB::EnsureRuntime()) {
        error = "DoDB did not start";
    } else {
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &uirowstest::RunStatement});
        const ManifestBootResult result = ApplyManifestAtBoot(1, 0x01);
        if (!result.applied) error = "the manifest variant was refused: " + result.error;
    }
    std::filesystem::remove(path);
    EngineManifest::SetSources({}, "");
    return error;
}

}  // namespace noderowstest
