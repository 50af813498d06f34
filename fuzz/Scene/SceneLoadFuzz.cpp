// Outside scene files through Scene::Load into DoDB started in process with the engine's
// own manifest: every reset, the configuration lines, the entity loop with its spawners,
// the LOD, shadow-mesh and UI blocks and the system lists, then a clear. The load must
// finish (never throw, never crash) whatever the text, and leave `loading` cleared; it
// fails for a file with no bytes or with one no text holds (NUL, another control byte than
// tab, line feed and carriage return, DEL), and the boot's read (the feature mask's, kept
// for the load) finds the same failure as a load's own read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Assets/Sidecar.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Engine/Scene.h"
#include "Host/Log.h"

using namespace Oskeldar::Quorvane;

namespace {

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
}

const std::string& ScenePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/qv-scene-fuzz-XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        if (!Ecs::DoDB::EnsureRuntime()) std::abort();
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        return std::string(dir) + "/fuzz.qvscene";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScenePath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Scene scene;
    std::string why;
    const bool loaded = Scene::Load(scene, path, &why);
    if (scene.loading || loaded != why.empty()) std::abort();
    if (loaded && size == 0) std::abort();
    for (size_t i = 0; loaded && i < size; ++i)
        if ((data[i] < 0x20 && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') || data[i] == 0x7F) std::abort();
    (void)Scene::FileFeatureMask(path);
    std::string kept = "unread";
    (void)Scene::ReadSceneTree(path, &kept);
    if (kept != why) std::abort();
    scene.ArmCsgAttach();
    scene.RebuildRenderSystems();
    scene.Clear();
    return 0;
}
