#pragma once
// Loading a catalogued ".uidoc" asset by uuid: resolve it through the asset catalogue,
// read its text, apply it by canvas name and report the outcome in the log and the result.
// Main thread only (a scene load).
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ui {

struct UiDocAssetLoad {
    bool ok = false;
    std::string message;  // the refusal without the log tag; empty when ok
    std::string path;     // resolved path, forward slashes; empty when the uuid did not resolve
    uint64_t canvas = 0;
    uint32_t entities = 0;  // spawned by the apply, the canvas included when it was new
};

namespace UiDoc {
// The catalogued path of an existing file system object for the uuid text (read as hex).
bool ResolveAssetPath(const std::string& uuidText, std::string& path);
UiDocAssetLoad LoadAsset(const std::string& uuidText);
}  // namespace UiDoc

}  // namespace Oskeldar::Quorvane::Ui
