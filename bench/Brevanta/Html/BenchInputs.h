#pragma once
// Generated documents for the parse benchmarks: text-heavy, attribute-heavy and
// table-heavy markup of a requested size, the same bytes on every run.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Oskeldar::Brevanta::Html::Bench {

enum class Shape { Text, Attributes, Tables };

inline const char* ShapeName(Shape s) {
    return s == Shape::Text ? "text" : s == Shape::Attributes ? "attributes" : "tables";
}

inline std::string MakeDocument(Shape shape, std::size_t bytes) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                        "elit", "sed", "do", "eiusmod", "tempor", "caf\xC3\xA9", "na\xC3\xAFve",
                                        "&amp;", "&lt;tag&gt;", "\xE2\x82\xAC" "42"};
    std::string s = "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Benchmark</title>"
                    "<link rel=stylesheet href=site.css></head><body>\n";
    int row = 0;
    while (s.size() < bytes) {
        switch (shape) {
            case Shape::Text: {
                s += "<p>";
                const int n = 40 + static_cast<int>(next() % 60);
                for (int i = 0; i < n; ++i) {
                    if (i) s += ' ';
                    if (next() % 23 == 0) s += "<em>";
                    s += words[next() % 17];
                    if (next() % 29 == 0) s += "</em>";
                }
                s += "</p>\n";
                break;
            }
            case Shape::Attributes: {
                s += "<div class=\"card item-" + std::to_string(next() % 50) + " shadow\" id=\"n" + std::to_string(row) +
                     "\" data-index=\"" + std::to_string(row) + "\" style=\"margin:0 " + std::to_string(next() % 9) +
                     "px\"><a href=\"/path/to/page-" + std::to_string(next() % 1000) +
                     ".html?q=1&amp;r=2\" title=\"Link title\" rel=\"nofollow noopener\" target=_blank>link</a>"
                     "<img src=\"img/" + std::to_string(next() % 300) + ".png\" width=120 height=80 alt=\"\" "
                     "loading=lazy decoding=async><input type=checkbox checked disabled tabindex=-1 value=x></div>\n";
                ++row;
                break;
            }
            case Shape::Tables: {
                s += "<table class=grid><caption>Table " + std::to_string(row++) + "</caption>";
                const int rows = 5 + static_cast<int>(next() % 10);
                for (int r = 0; r < rows; ++r) {
                    s += "<tr>";
                    for (int c = 0; c < 6; ++c)
                        s += (c == 0 ? "<th>" : "<td>") + std::to_string(next() % 100000);
                    s += "\n";
                }
                s += "</table>\n";
                break;
            }
        }
    }
    s += "</body></html>\n";
    return s;
}

// The document of a shape and size, made once per process.
inline const std::string& CachedDocument(Shape shape, std::size_t mib) {
    static std::map<std::pair<int, std::size_t>, std::string> cache;
    auto& s = cache[{static_cast<int>(shape), mib}];
    if (s.empty()) s = MakeDocument(shape, mib << 20);
    return s;
}

}  // namespace Oskeldar::Brevanta::Html::Bench
