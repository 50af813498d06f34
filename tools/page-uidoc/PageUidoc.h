#pragma once
// A local HTML file's translation as the browser makes it: the real HTML parser, the page
// compile with its cascade, and TranslateInto with the default options; the tool that
// prints it and the tests that apply it share this one path.
#include <cstdint>
#include <string>
#include <string_view>

#include "Translate/Translate.h"

namespace Oskeldar::Brevanta::PageUidoc {

struct Translation {
    bool ok = false;
    std::string error;  // why not, when not ok
    Target::QuorvaneUi::TranslationOutput output;
};

// `url` is the document's URL (a file: URL for a local file); no resource is fetched.
Translation TranslateHtml(std::string_view html, const std::string& url, uint32_t width, uint32_t height);

// The report: the uidoc text, then one line per untranslated record and per approximation.
std::string Report(const Target::QuorvaneUi::TranslationOutput& output);

}  // namespace Oskeldar::Brevanta::PageUidoc
