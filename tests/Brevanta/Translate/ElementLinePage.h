#pragma once
// A page translated by the real phases with a hook before the line list, for tests of
// the keys of element lines: the document must parse, and keys are read back from the
// parsed declarations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "Html/NameTables.h"
#include "PageHarness.h"
#include "Translate/Emitter.h"
#include "Ui/Documents/UiDoc.h"

namespace TranslateTesting {

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Ui = Oskeldar::Quorvane::Ui;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;

inline std::uint8_t Id(const char* name) { return *Names::Lookup(1, name); }

// A page translated by the real phases, with a hook before the line list for the used
// sizes and records the sizing analysis fills.
struct Page {
    using Hook = std::function<void(Page&)>;
    using Setup = std::function<void(PageHarness&)>;
    // `setup` adds rows to the compiled page (images, models) before the translation starts.
    // `nested`: the thread's nested cache the translation uses, when given.
    Page(const char* html, std::vector<std::pair<const char*, std::string>> styles, const Hook& hook = {},
         const Setup& setup = {}, QU::NestedCache* nested = nullptr)
        : h(html), block(4 << 20) {
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
        std::map<std::string, int> seen;
        for (auto& [tag, style] : styles) {
            const auto all = h.All(Id(tag));
            h.Style(all.at(std::size_t(seen[tag]++)), "display: block; " + style);
        }
        if (setup) setup(h);
        h.Build();
        QU::Viewport vp;
        vp.width = 1280;
        vp.height = 720;
        viewport = QU::EffectiveViewport(h.page, vp);
        t = std::make_unique<QU::Translator>(h.page, viewport, QU::DefaultOptions(), faces, out, block.data(),
                                             block.size(), nested);
        EXPECT_TRUE(t->Analyze());
        if (hook) hook(*this);
        EXPECT_TRUE(t->BuildLines());
        t->StackOrder();
        QU::UiDocEmitter(*t).EmitLines();
        parsed = Ui::UiDoc::Parse(out.text);
        EXPECT_TRUE(parsed.ok) << parsed.message << " at line " << parsed.line << "\n" << out.text;
        EXPECT_TRUE(parsed.message.empty()) << parsed.message << "\n" << out.text;
        if (std::getenv("GEOMETRY_DUMP")) std::fprintf(stderr, "%s\n", out.text.c_str());
    }
    std::uint32_t E(const char* tag, std::size_t n = 0) const {
        return PageHarness::ElementOf(*t, h.All(Id(tag)).at(n));
    }
    std::string Name(const char* tag, std::size_t n = 0) const {
        return std::string(tag) + "#" + std::to_string(h.page.nodes.treeOrder[h.All(Id(tag)).at(n)]);
    }
    // The line's keys after its name.
    std::string Keys(const char* tag, std::size_t n = 0) const {
        const std::string name = Name(tag, n);
        std::istringstream in(out.text);
        for (std::string l; std::getline(in, l);) {
            const std::size_t at = l.find(" " + name);
            if (at != std::string::npos && (l.size() == at + 1 + name.size() || l[at + 1 + name.size()] == ' '))
                return l.substr(at + 1 + name.size());
        }
        return {};
    }
    const Ui::UiDocDecl& Decl(const char* tag, std::size_t n = 0) const {
        static const Ui::UiDocDecl none;
        for (const auto& d : parsed.declarations)
            if (d.name == Name(tag, n)) return d;
        ADD_FAILURE() << "no declaration " << Name(tag, n);
        return none;
    }
    int Reports(const char* property, int reason = -1) const {
        int n = 0;
        for (const auto& u : out.untranslated)
            n += u.property == QU::PropertyId(property) && (reason < 0 || u.code == reason);
        return n;
    }
    bool Approximated(const char* property) const {
        for (const auto& a : out.approximations)
            if (a.property == QU::PropertyId(property)) return true;
        return false;
    }
    void Used(const char* tag, double w, double hgt = NAN) {
        t->_usedWidth[E(tag)] = w;
        t->_usedHeight[E(tag)] = hgt;
    }

    PageHarness h;
    std::span<const QU::FontFaceEntry> faces;
    std::vector<std::byte> block;
    QU::Viewport viewport;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
    Ui::UiDocParse parsed;
};

inline bool Has(const std::string& keys, const std::string& want) {
    return (keys + " ").find(want + " ") != std::string::npos;
}

// A box length of the parsed declaration: pixels, or percent when `percent` is set.
inline double Len(const Ui::UiDocDecl& d, int index, bool& percent) {
    percent = (d.box.box_pct >> index) & 1u;
    const double raw = d.box.len[index];
    return percent ? raw / double(1 << 24) * 100.0 : raw / 64.0;
}

inline double Px(const Ui::UiDocDecl& d, int index) {
    bool percent = false;
    const double v = Len(d, index, percent);
    EXPECT_FALSE(percent) << index;
    return v;
}

inline double Pct(const Ui::UiDocDecl& d, int index) {
    bool percent = false;
    const double v = Len(d, index, percent);
    EXPECT_TRUE(percent) << index;
    return v;
}

// The page's first img gets an image row of the natural size.
inline void NaturalImage(Page& x, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t img = x.E("img");
    auto& rows = x.h.page.images;
    rows.row.push_back(x.t->_node[img]);
    rows.width.push_back(w);
    rows.height.push_back(h);
    rows.aspect.push_back(double(w) / h);
    x.t->_imageRow[img] = std::uint32_t(rows.row.size() - 1);
}


}  // namespace TranslateTesting
