#pragma once
// The import pipeline: picks the loader by name and first bytes, then welds, scales and
// measures the model under its sidecar's import keys, and narrows the indices to 16 bits
// where they fit. The graphics layer's mesh loads append the result to their streams.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Assets/MaterialFile.h"
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

enum class ModelFormat : int32_t { OBJ = 0, FBX = 1, glTF = 2 };

struct MeshImportResult {
    bool ok = false;
    float bounds[6] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    uint8_t indexFormat = 3;  // 2: 16-bit, in indices16; 3: 32-bit
    std::vector<uint16_t> indices16;
    uint32_t sourceVertexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
    double scale[3] = {1, 1, 1};
    bool welded = false;
    bool windingReversed = false;
    bool indexOverflow = false;
    bool refused = false;
};

// Four influences a vertex: joint indices as bytes, weights as floats.
struct MeshImportSkin {
    std::vector<uint8_t> jointIndices;
    std::vector<float> jointWeights;
};

// Up to 20 raw attribute words of one vertex, compared bit for bit.
struct WeldKey {
    uint32_t words[20] = {};
    uint8_t count = 0;
    bool operator==(const WeldKey& o) const;
};

class MeshImport {
public:
    static ModelFormat DetectFormat(const char* path);
    // The loader; an OBJ then gets the mirror and corner swap the other loaders make.
    static bool LoadSource(const char* path, ImportedModel& model, int lodLevel, const AnimImportSettings* settings);
    static bool Run(const char* path, ImportedModel& model, MeshImportResult& result, int lodLevel,
                    const AnimImportSettings* settings);
    static MeshImportResult Process(ImportedModel& model, const ImportSettings& settings);
    static uint32_t Weld(ImportedModel& model);
    static bool ApplyScale(ImportedModel& model, const double scale[3], bool& refused);
    static std::array<float, 6> ComputeBounds(const ImportedModel& model);
    static void ComputeClipBounds(ImportedModel& model);
    static uint64_t KeyHash(const WeldKey& key);

    // Append to the caller's lists; colors and result may be null. False: nothing appended.
    static bool ImportToStreams(const char* path, std::vector<float>& positions, std::vector<uint32_t>& indices,
                                std::vector<float>& uvs, std::vector<float>& normals, std::vector<float>* colors,
                                int lodLevel, MeshImportResult* result);
    static bool ImportForBake(const char* path, std::vector<float>& positions, std::vector<uint32_t>& indices,
                              std::vector<float>& uvs, std::vector<float>& normals, std::vector<float>* colors,
                              ImportedSkeleton& skeleton, std::vector<ImportedClip>& clips, MeshImportSkin& skin,
                              bool& skinned, int lodLevel, MeshImportResult* result,
                              const AnimImportSettings* settings);
};

}  // namespace Oskeldar::Quorvane::Import
