#pragma once
// Model files read by outside libraries (FBX through assimp, glTF through tinygltf) are read
// in a process of their own: the import program beside this one runs the loader under a
// time and a memory limit and sends the filled model back, so a damaged file that crashes,
// aborts or hangs the library costs that model alone. Its log lines reach this log as its
// own. A file whose bytes took the process down is refused at once afterwards, without a
// second attempt and without a second line, until its bytes change.
#include <cstdint>
#include <string>

#include "Assets/AnimImport.h"
#include "Import/Model/ImportedModel.h"
#include "Import/Model/MeshImport.h"

namespace Oskeldar::Quorvane::Import {

struct ImportLimits {
    uint32_t timeMs = 120000;
    uint64_t memoryBytes = uint64_t(4096) << 20;  // address space of the import process
};

class ImportProcess {
public:
    static constexpr const char* kProgramName = "quorvane-import";

    // The loader of `format` run in the import process; false when it refused the file (its
    // own lines say why) or the process failed ("could not import" line).
    static bool Load(ModelFormat format, const char* path, ImportedModel& model, int lodLevel,
                     const AnimImportSettings* settings);
    // The import program's whole work: argv = program, format ("fbx" or "gltf"), level of
    // detail, memory limit in bytes, path; the settings on standard input, the reply written
    // to descriptor 3. The exit status is 0 once a reply was written.
    static int ChildMain(int argc, char** argv);

    static ImportLimits Limits();
    static void SetLimits(const ImportLimits& limits);
    // The program to start; empty (the default) for the one beside this program.
    static std::string Program();
    static void SetProgram(std::string path);

    // The exit status with which the import program reports that its memory ran out.
    static constexpr int kOutOfMemoryStatus = 86;
};

}  // namespace Oskeldar::Quorvane::Import
