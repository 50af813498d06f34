#include "LayoutCases.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "Ui/LayoutDoc/ChromiumCompare.h"
#include "Ui/LayoutDoc/LayoutDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace QvTest {

namespace {

constexpr const char* kBaseStyle = "html,body{margin:0;background:#fff}div{box-sizing:content-box;border:0 solid transparent}";

std::string LayoutCasesUidoc(const LayoutCase& c) {
    std::string children;
    std::string body = c.uidoc;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find('\n', at);
        children += "    " + body.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return Tints("canvas page space=screen w=300 h=200\n"
                 "  panel root layout=flow flowroot=1 anchors=0,0,0,0 pivot=0,0 w=300 h=200 tint=#eeeeee\n" +
                 children);
}

}  // namespace

std::string Tints(std::string text) {
    for (size_t at; (at = text.find("tint=#")) != std::string::npos;) {
        const unsigned v = static_cast<unsigned>(std::stoul(text.substr(at + 6, 6), nullptr, 16));
        char t[64];
        std::snprintf(t, sizeof t, "tint=%.6f,%.6f,%.6f,1", (v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0,
                      (v & 255) / 255.0);
        text.replace(at, 12, t);
    }
    return text;
}

void ExpectHandValues(const std::vector<LayoutCase>& cases) {
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uidoc = LayoutCasesUidoc(c);
        UiLayoutDoc doc;
        std::string error;
        ASSERT_TRUE(UiLayoutDocs::FromText(uidoc, doc, error)) << error << "\n" << uidoc;
        UiLayoutCache cache;
        std::vector<UiLayoutRect> rects(doc.Size());
        UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), doc.width, doc.height, cache, rects.data(), nullptr);
        ASSERT_EQ(cache.last_valid, 1);
        for (const LayoutBox& b : c.boxes) {
            uint32_t i = 0;
            while (i < doc.Size() && doc.names[i] != b.name) ++i;
            ASSERT_LT(i, doc.Size()) << b.name;
            const UiLayoutRect& r = rects[i];
            EXPECT_TRUE(r.x == b.x && r.y == b.y && r.w == b.w && r.h == b.h)
                << b.name << ": solved " << r.x << " " << r.y << " " << r.w << " " << r.h << ", by hand " << b.x << " "
                << b.y << " " << b.w << " " << b.h;
        }
    }
}

void ExpectMatchesChromium(const std::vector<LayoutCase>& cases, const std::string& style) {
    constexpr uint32_t kColumns = 5;
    const auto rows = static_cast<uint32_t>((cases.size() + kColumns - 1) / kColumns);
    std::string uidoc = "canvas page space=screen w=" + std::to_string(300 * kColumns) +
                        " h=" + std::to_string(200 * rows) + "\n";
    std::string html = std::string("<!doctype html><html><head><style>") + kBaseStyle + style + "</style></head><body>";
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string x = std::to_string(300 * (k % kColumns)), y = std::to_string(200 * (k / kColumns));
        // Element names are unique across the page: each case's get its number.
        std::string children = LayoutCasesUidoc(cases[k]);
        children = children.substr(children.find('\n', children.find("panel root")) + 1);
        for (size_t at = 0; (at = children.find("panel ", at)) != std::string::npos; at += 6)
            children.insert(at + 6, "k" + std::to_string(k) + "_");
        uidoc += "  panel root" + std::to_string(k) + " layout=flow flowroot=1 anchors=0,0,0,0 pivot=0,0 x=" + x +
                 " y=" + y + " w=300 h=200 tint=#eeeeee\n" + children;
        html += "<div style=\"position:absolute;left:" + x + "px;top:" + y +
                "px;display:flow-root;width:300px;height:200px;background:#eeeeee\">" + cases[k].html + "</div>";
    }
    html += "</body></html>";
    const LayoutComparison cmp = CompareWithChromium(Tints(uidoc), html, 300, 200);
    if (cmp.missing) GTEST_SKIP() << "the Chromium comparison did not run: " << cmp.failure;
    ASSERT_TRUE(cmp.ran) << cmp.failure;
    ASSERT_EQ(cmp.differing_cells.size(), size_t{kColumns} * rows);
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(cmp.differing_cells[k], 0u) << cases[k].name << "\n" << cmp.report;
    EXPECT_EQ(cmp.differing, 0u);
}

}  // namespace QvTest
