/*
 * Tells an image's type from its leading bytes and a rooted path from a relative one, both by
 * inspecting the given bytes or characters without opening a file.
 */
#include "Import/Model/MeshMaterialImport.h"

#include <cstring>

namespace Oskeldar::Quorvane::Import {

namespace {
// The length is tested before the compare, so a buffer too short for a signature is a mismatch and
// is not read past its end.
bool MeshMaterialImportStartsWith(const uint8_t* bytes, size_t length, size_t at, const char* sig, size_t n) {
    return length >= at + n && std::memcmp(bytes + at, sig, n) == 0;
}
}  // namespace

std::string MeshMaterialImport::SniffImageMime(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return {};
    if (MeshMaterialImportStartsWith(bytes, length, 0, "\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (MeshMaterialImportStartsWith(bytes, length, 0, "\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (MeshMaterialImportStartsWith(bytes, length, 0, "BM", 2)) return "image/bmp";
    if (MeshMaterialImportStartsWith(bytes, length, 0, "GIF87a", 6) || MeshMaterialImportStartsWith(bytes, length, 0, "GIF89a", 6)) return "image/gif";
    if (MeshMaterialImportStartsWith(bytes, length, 0, "DDS ", 4)) return "image/vnd-ms.dds";
    if (MeshMaterialImportStartsWith(bytes, length, 0, "\xAB\x4B\x54\x58\x20\x32\x30\xBB\x0D\x0A\x1A\x0A", 12)) return "image/ktx2";
    // RIFF is a container that other formats such as WAV share; the tag at byte 8, after the
    // 4-byte size, settles it.
    if (length >= 12 && MeshMaterialImportStartsWith(bytes, length, 0, "RIFF", 4) && MeshMaterialImportStartsWith(bytes, length, 8, "WEBP", 4))
        return "image/webp";
    return {};
}

bool MeshMaterialImport::IsAbsolutePath(const std::string& p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    // The separator is required because "C:tex.png" is relative to the drive's current folder.
    return p.size() > 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
           (p[2] == '/' || p[2] == '\\');
}

}  // namespace Oskeldar::Quorvane::Import
