#include "Scene/LinePlace.h"

#include <map>
#include <utility>

#include "Assets/Sidecar.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::ScenePlace {
namespace {

struct Place {
    bool hasFile = false;
    std::string file;
    uint32_t line = 0;
};
Place& LinePlaceCurrent() {
    static Place place;
    return place;
}

struct Missing {
    std::string place;
    std::string subject;
    uint32_t lines = 0;
};
struct MissingNotes {
    bool open = false;
    std::map<std::pair<std::string, std::string>, Missing> byKind;
};
MissingNotes& Notes() {
    static MissingNotes notes;
    return notes;
}

}  // namespace

FileForLoad::FileForLoad(const std::string& path) : owner_(!path.empty() && !LinePlaceCurrent().hasFile) {
    if (!owner_) return;
    LinePlaceCurrent().hasFile = true;
    LinePlaceCurrent().file = path;
    LinePlaceCurrent().line = 0;
}

FileForLoad::~FileForLoad() {
    if (owner_) LinePlaceCurrent() = Place{};
}

Line::Line(const SidecarTree& node) : Line(node.line) {}

Line::Line(uint32_t line) : previous_(LinePlaceCurrent().line) {
    if (line != 0) LinePlaceCurrent().line = line;
}

Line::~Line() { LinePlaceCurrent().line = previous_; }

std::string Prefix() {
    const Place& p = LinePlaceCurrent();
    if (!p.hasFile || p.line == 0) return {};
    return p.file + ":" + std::to_string(p.line) + ": ";
}

// The indent some messages carry under their block's line goes when a place leads.
std::string Placed(const std::string& message) {
    const std::string prefix = Prefix();
    if (prefix.empty()) return message;
    const size_t text = message.find_first_not_of(' ');
    return prefix + (text == std::string::npos ? message : message.substr(text));
}

void NoteMissingService(const std::string& kind, const std::string& what, const std::string& subject) {
    if (!Notes().open) {
        LogWarn(Prefix() + subject + ": " + what + " in this build -- skipped (1 line)");
        return;
    }
    Missing& m = Notes().byKind[{kind, what}];
    if (m.lines++ == 0) {
        m.place = Prefix();
        m.subject = subject;
    }
}

MissingServicesForLoad::MissingServicesForLoad() : owner_(!Notes().open) {
    if (!owner_) return;
    Notes().open = true;
    Notes().byKind.clear();
}

MissingServicesForLoad::~MissingServicesForLoad() {
    if (!owner_) return;
    for (const auto& [key, m] : Notes().byKind)
        LogWarn(m.place + m.subject + ": " + key.second + " in this build -- skipped (" + std::to_string(m.lines) +
                (m.lines == 1 ? " line)" : " lines)"));
    Notes() = MissingNotes{};
}

}  // namespace Oskeldar::Quorvane::ScenePlace
