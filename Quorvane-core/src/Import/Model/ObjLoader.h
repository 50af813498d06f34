#pragma once
// Wavefront OBJ files and the first material library they name, read by our own code into
// an ImportedModel: positions with optional colours, texture coordinates, normals, polygon
// faces (fanned from their first corner), and per material a name, a diffuse colour and
// albedo texture paths. Corners with the same index triple share one vertex.
#include <string>
#include <vector>

#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

struct ObjVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float uv[2] = {0, 0};
};

struct ObjLoader {
    // True when the model holds at least one vertex; the model is reset first in any case.
    static bool Load(const char* path, ImportedModel& model);
    // Reads the file at `path`; `colors` (4 per vertex) and `libraryName` are optional.
    static bool ParseObj(const std::string& path, std::vector<ObjVertex>& vertices, std::vector<uint32_t>& indices,
                         std::vector<float>* colors, std::string* libraryName);
    // The same over text already in memory.
    static bool ParseObjText(const std::string& text, std::vector<ObjVertex>& vertices,
                             std::vector<uint32_t>& indices, std::vector<float>* colors, std::string* libraryName);
    // Appends the library's materials to the model's.
    static void ReadMtl(const std::string& libraryPath, ImportedModel& model);
    static void ReadMtlText(const std::string& text, ImportedModel& model);
};

}  // namespace Oskeldar::Quorvane::Import
