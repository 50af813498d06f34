#include "Scripts/ScriptAsset.h"

#include "Scripts/ScriptGraphText.h"

namespace Oskeldar::Quorvane {

ParseReport ScriptAsset::ParseText(ScriptDocument& document, std::string_view text) {
    std::string head, tail, name;
    ParseReport report = ScriptGraphText::Parse(text, document.scratch, &head, &tail, &name);
    if (!report.ok) return report;
    document.graph = document.scratch;
    document.head = std::move(head);
    document.tail = std::move(tail);
    document.name = std::move(name);
    return report;
}

}  // namespace Oskeldar::Quorvane
