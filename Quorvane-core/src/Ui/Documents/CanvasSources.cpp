#include "Ui/Documents/CanvasSources.h"

#include <unordered_map>

namespace Oskeldar::Quorvane::Ui::UiDoc {
namespace {
std::unordered_map<uint64_t, std::string>& Sources() {
    static std::unordered_map<uint64_t, std::string> sources;
    return sources;
}
}  // namespace

void RecordCanvasSource(uint64_t canvasEntity, const std::string& documentPath) {
    Sources()[canvasEntity] = documentPath;
}

std::string CanvasSourceOf(uint64_t canvasEntity) {
    const auto it = Sources().find(canvasEntity);
    return it == Sources().end() ? std::string() : it->second;
}

size_t CanvasSourceCount() { return Sources().size(); }

void ForgetCanvasSources() { Sources().clear(); }

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
