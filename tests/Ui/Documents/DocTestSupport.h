#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Ui/Documents/UiDoc.h"

namespace UiDocTest {

using namespace Oskeldar::Quorvane::Ui;

inline UiDocParse ParseOk(const std::string& text) {
    UiDocParse p = UiDoc::Parse(text);
    EXPECT_TRUE(p.ok) << "line " << p.line << ": " << p.message << "\n" << text;
    return p;
}

struct Refusal {
    uint32_t line;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.line << ": " << r.message; }

inline Refusal Refuse(const std::string& text) {
    UiDocParse p = UiDoc::Parse(text);
    EXPECT_FALSE(p.ok) << text;
    EXPECT_FALSE(p.message.empty());
    return {p.line, p.message};
}

// One element line under a screen canvas; returns its declaration.
inline UiDocDecl Element(const std::string& line) {
    UiDocParse p = ParseOk("canvas c space=screen\n  " + line + "\n");
    if (p.declarations.size() < 2) return UiDocDecl{};
    return p.declarations[1];
}

// The refusal message of one element line under a screen canvas (line 2).
inline std::string ElementRefusal(const std::string& line) {
    UiDocParse p = UiDoc::Parse("canvas c space=screen\n  " + line + "\n");
    EXPECT_FALSE(p.ok) << line;
    EXPECT_EQ(p.line, 2u) << line;
    return p.message;
}

}  // namespace UiDocTest
