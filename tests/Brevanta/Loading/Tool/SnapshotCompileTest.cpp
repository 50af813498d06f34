// The type test of a snapshot compile and its size texts.
#include <gtest/gtest.h>

#include "Loading/Tool/SnapshotCompile.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

TEST(SnapshotCompile, NotHtmlTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
        size_t bodyBytes;
        uint8_t firstRow, partial;
        std::optional<uint64_t> decoded;
        std::optional<std::string> want;
    } cases[] = {
        {"read whole", "image/png", 1234, 0, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, 1234 B"},
        {"read whole, decoded length ignored", "image/png", 1234, 0, 0, 99,
         "http://127.0.0.1/x: not an HTML page but image/png, 1234 B"},
        {"cut at the limit", "application/pdf", 4096, 0, 1, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but application/pdf, of at least 4096 B"},
        {"first row with a decoded length", "application/pdf", 10, 1, 1, 777000,
         "http://127.0.0.1/x: not an HTML page but application/pdf, 777000 B"},
        {"first row, nothing known", "image/png", 10, 1, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, of a size not known before it is read"},
        {"media type of a full content type", "Image/PNG; q=1", 3, 0, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, 3 B"},
        {"html", "text/html; charset=utf-8", 1234, 0, 0, std::nullopt, std::nullopt},
        {"no content type", std::nullopt, 1234, 0, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Snapshot s;
        s.documentUrl = "http://127.0.0.1/x";
        s.documentBody.assign(c.bodyBytes, 0);
        s.contentType = c.type;
        s.firstRowFlag = c.firstRow;
        s.partialBody = c.partial;
        s.decodedLength = c.decoded;
        EXPECT_EQ(NotHtmlPageText(s), c.want) << c.name;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
