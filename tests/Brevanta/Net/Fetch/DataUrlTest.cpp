// data: URLs read as browsers read them: the MIME type and its default, base64 and
// percent-encoded bodies, the fragment left out, and the limit.
#include <gtest/gtest.h>

#include <string>

#include "Net/Fetch/DataUrl.h"

using namespace Oskeldar::Brevanta;
using Core::Error;

namespace {

TEST(DataUrl, BodiesAndTypes) {
    struct Case {
        const char* url;
        const char* type;
        std::string body;
    } cases[] = {
        {"data:,Hello%2C%20World!", "text/plain;charset=US-ASCII", "Hello, World!"},
        {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", "text/plain", "Hello, World!"},
        {"DATA:Text/CSS,p%7Bcolor:red%7D", "text/css", "p{color:red}"},
        {"data:text/css;charset=ISO-8859-1,%E9", "text/css;charset=ISO-8859-1", "\xE9"},
        {"data:;base64,QQ", "text/plain;charset=US-ASCII", "A"},
        {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
        {"data:image/png ; BASE64,QUJD", "image/png", "ABC"},  // spaces before base64
        {"data:image/png;base64x,QUJD", "image/png;base64x", "QUJD"},  // not base64 then
        {"data:text/html,a#frag", "text/html", "a"},
        {"data:text/html,%ZZ%4", "text/html", "%ZZ%4"},  // a lone % stays
        {"data:image/svg+xml;base64,PHN2\n Zy8+", "image/svg+xml", "<svg/>"},  // wrapped in markup
        {"data:nonsense,x", "text/plain;charset=US-ASCII", "x"},
        {"  data:text/plain,%00%FF", "text/plain", std::string("\0\xFF", 2)},
        {"data:image/gif;base64,%52%30%6c%47", "image/gif", "GIF"},  // percent-decoded, then base64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Core::Result<Fetch::DataUrlResponse> r = Fetch::ProcessDataUrl(c.url, 1 << 20);
        ASSERT_TRUE(r) << Core::ErrorName(r.error());
        EXPECT_EQ(r->mimeType, c.type);
        EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
    }
}

TEST(DataUrl, RefusedShapesAndTheLimit) {
    struct Case {
        const char* url;
        Error error;
    } cases[] = {
        {"data:text/plain", Error::InvalidStructure},  // no comma
        {"http://example.test/,x", Error::InvalidStructure},
        {"dat:,x", Error::InvalidStructure},
        {"data:;base64,QQ=", Error::InvalidBase64Character},
        {"data:;base64,QUJDR", Error::InvalidBase64Length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Core::Result<Fetch::DataUrlResponse> r = Fetch::ProcessDataUrl(c.url, 1 << 20);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(Fetch::IsDataUrl(" Data:x"));
    EXPECT_FALSE(Fetch::IsDataUrl("dat"));
    // The limit is the decoded size: eight bytes pass a limit of eight, nine do not, and a
    // base64 text longer than the limit passes when its bytes do not.
    EXPECT_TRUE(Fetch::ProcessDataUrl("data:,12345678", 8));
    EXPECT_EQ(Fetch::ProcessDataUrl("data:,123456789", 8).error(), Error::DecodedContentOverBudget);
    EXPECT_TRUE(Fetch::ProcessDataUrl("data:;base64,MTIzNDU2Nzg=", 8));
    EXPECT_EQ(Fetch::ProcessDataUrl("data:;base64,MTIzNDU2Nzg5", 8).error(), Error::DecodedContentOverBudget);
    const std::string huge = "data:," + std::string(4000, 'a');
    EXPECT_EQ(Fetch::ProcessDataUrl(huge, 100).error(), Error::DecodedContentOverBudget);
}

}  // namespace
