#pragma once
// A page from HTML through compile, cascade and translation to its document lines, and
// finding lines in them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "PrePass.h"
#include "Translate/Translator.h"

namespace TranslateTesting {

// The document's lines without their indents and comments.
inline std::vector<std::string> Lines(const std::string& html) {
    Oskeldar::Brevanta::Compile::PageSource source;
    source.url = "https://example.test/page.html";
    auto page = Oskeldar::Brevanta::Compile::ParseAndCompile(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
        Oskeldar::Brevanta::Compile::CompileMemory());
    EXPECT_TRUE(page.has_value());
    if (!page) return {};
    namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
    auto r = QU::TranslateInto(*page, Screen(), QU::DefaultOptions(), {}, {});
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    std::vector<std::string> out;
    std::istringstream in(r->text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.find_first_not_of(' ')));
    return out;
}

// The line holding `what`, or "".
inline std::string Find(const std::vector<std::string>& lines, const std::string& what) {
    for (const std::string& l : lines)
        if (l.find(what) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << what;
    return {};
}

// The line `back` lines before the one holding `what`.
inline std::string Before(const std::vector<std::string>& lines, const std::string& what, std::size_t back) {
    for (std::size_t i = back; i < lines.size(); ++i)
        if (lines[i].find(what) != std::string::npos) return lines[i - back];
    ADD_FAILURE() << "no line before " << what;
    return {};
}

// Whether the line has the key (and value, as "key=value").
inline bool LineHas(const std::string& line, const std::string& key) {
    return (" " + line + " ").find(" " + key) != std::string::npos;
}

}  // namespace TranslateTesting
