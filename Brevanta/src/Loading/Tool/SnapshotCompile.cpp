#include "Loading/Tool/SnapshotCompile.h"

#include <string_view>

#include "Loading/Sniffing.h"

namespace Oskeldar::Brevanta::Tool {

std::string SnapshotSizeText(const Snapshot& s) {
    if (!s.firstRowFlag && !s.partialBody) return std::to_string(s.documentBody.size()) + " B";
    if (s.decodedLength) return std::to_string(*s.decodedLength) + " B";
    if (s.partialBody) return "of at least " + std::to_string(s.documentBody.size()) + " B";
    return "of a size not known before it is read";
}

std::optional<std::string> NotHtmlPageText(const Snapshot& s) {
    if (!s.contentType) return std::nullopt;
    const std::string_view body(reinterpret_cast<const char*>(s.documentBody.data()), s.documentBody.size());
    const Browser::DocumentClass kind = Browser::ClassifyDocument(*s.contentType, body);
    if (kind.is_html) return std::nullopt;
    return s.documentUrl + ": not an HTML page but " + kind.type + ", " + SnapshotSizeText(s);
}

}  // namespace Oskeldar::Brevanta::Tool
