#pragma once
// The material side of a model import. For now: the image type of embedded texture bytes
// and the absolute-path test of texture references.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Import {

struct MeshMaterialImport {
    // The MIME type of an image file by its first bytes; empty when no signature matches.
    static std::string SniffImageMime(const uint8_t* bytes, size_t length);
    // A root ("/", "\\") or a drive letter with its separator ("C:/", "c:\\").
    static bool IsAbsolutePath(const std::string& path);
};

}  // namespace Oskeldar::Quorvane::Import
