// Images that give nothing, through the real compile and translation: each form's lines
// (the alternative text behind the icon, the icon alone, the framed box, nothing) and a
// failed image that hands the engine no source.
#include <gtest/gtest.h>

#include <string>

#include "Loading/Tool/SnapshotCompile.h"
#include "UiDocLines.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

// The icon's keys after its place, and its pieces, for img#5.
constexpr const char* kIcon = "w=16 h=16 sizing=border";
constexpr const char* kIconLook = " bw=1 bc=0.576471,0.576471,0.576471,1 tint=0.854902,0.898039,0.976471,1 layout=flow\n";
constexpr const char* kPieces =
    "panel brokenhill#5 position=absolute left=4 top=9 w=5 h=2 tint=0.345098,0.682353,0.223529,1\n"
    "panel brokenslope#5 position=absolute left=1 top=11 w=7 h=3 tint=0.345098,0.682353,0.223529,1\n"
    "panel brokenknoll#5 position=absolute left=11 top=12 w=2 h=2 tint=0.345098,0.682353,0.223529,1\n"
    "panel brokenfold#5 position=absolute left=9 top=0 w=3 h=3 tint=0.733333,0.733333,0.733333,1\n"
    "panel brokencorner#5 position=absolute left=11 top=-1 w=4 h=2 tint=1,1,1,1\n"
    "panel brokencrease#5 position=absolute left=10 top=3 w=5 h=1 tint=0.580392,0.580392,0.580392,1\n"
    "panel brokencloud#5 position=absolute left=3 top=3 w=4 h=2 tint=1,1,1,1\n"
    "panel brokentear#5 position=absolute left=12 top=8 w=3 h=3 tint=1,1,1,1\n"
    "panel brokenrip#5 position=absolute left=9 top=10 w=3 h=3 tint=1,1,1,1\n"
    "panel brokenfoot#5 position=absolute left=7 top=13 w=3 h=2 tint=1,1,1,1\n";

TEST(BrokenImage, FormsAndLines) {
    const std::string icon = std::string(kIcon) + kIconLook + kPieces;
    struct Case {
        const char* what;
        const char* img;
        std::string lines;  // from the img's own line up to the text after it
    } cases[] = {
        {"alternative text behind the icon", "<img src=gone.png alt=\"gone picture\">",
         "panel img#5 inline=box flags=0\npanel brokenicon#5 inline=atomic ivalign=-2px position=relative preset=top-left " +
             icon + "span alt#5 text=\"gone picture\"\n"},
        {"alternative text without a source has no icon", "<img alt=\"no source\">",
         "panel img#5 inline=box flags=0\nspan alt#5 text=\"no source\"\n"},
        {"the icon alone", "<img src=gone.png>",
         "panel img#5 inline=atomic preset=top-left w=16 h=16 layout=flow\npanel brokenicon#5 position=relative "
         "preset=top-left " + icon},
        {"a framed box of the given size", "<img src=gone.png width=120 height=60>",
         std::string("panel img#5 inline=atomic preset=top-left w=120 h=60 sizing=border bw=1 "
                     "bc=0.752941,0.752941,0.752941,1 tint=0,0,0,0 layout=flow\n"
                     "panel brokenicon#5 position=relative preset=top-left ") +
             kIcon + " ml=1 mt=1" + kIconLook + kPieces},
        {"an empty alt draws nothing", "<img src=gone.png alt=\"\">",
         "panel img#5 inline=atomic preset=top-left w=0 h=0 layout=flow\n"},
        {"neither alt nor source draws nothing", "<img>", "panel img#5 inline=atomic preset=top-left w=0 h=0 layout=flow\n"},
    };
    for (const Case& c : cases) {
        Snapshot s;
        s.documentUrl = "http://127.0.0.1:1/page.html";
        const std::string html = std::string("<!DOCTYPE html><p>Before ") + c.img + " after</p>";
        s.documentBody.assign(html.begin(), html.end());
        s.contentType = "text/html";
        auto compiled = CompileUiDoc(s, "page", Viewport{}, UiDocMemory{});
        ASSERT_TRUE(compiled.has_value()) << c.what;
        const std::string& text = compiled->translation.text;
        EXPECT_EQ(LinesBetween(text, "img#5", "after"), c.lines) << c.what << "\n" << text;
        EXPECT_EQ(text.find("src="), std::string::npos) << c.what << ": a failed image hands the engine a source";
    }
}

// A source that loads is drawn as before; one whose bytes are not an image, or that the
// fetch did not bring, is broken.
TEST(BrokenImage, OnlyImagesThatGaveNothingAreBroken) {
    const std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,    0,    13,
                                      'I',  'H',  'D',  'R',  0,    0,    0,    8,    0,    0,    0,    4,
                                      8,    6,    0,    0,    0,    0,    0,    0,    0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool fetched;
        bool broken;
    } cases[] = {
        {"a PNG", png, true, false},
        {"bytes that are not an image", {'<', 'h', 't', 'm', 'l', '>'}, true, true},
        {"not fetched", {}, false, true},
    };
    for (const Case& c : cases) {
        Snapshot s;
        s.documentUrl = "http://127.0.0.1:1/page.html";
        const std::string html = "<!DOCTYPE html><p>Before <img src=a.png> after</p>";
        s.documentBody.assign(html.begin(), html.end());
        s.contentType = "text/html";
        if (c.fetched) s.images = {FetchedImage{"http://127.0.0.1:1/a.png", "/tmp/a.png", c.bytes}};
        auto compiled = CompileUiDoc(s, "page", Viewport{}, UiDocMemory{});
        ASSERT_TRUE(compiled.has_value()) << c.what;
        const std::string& text = compiled->translation.text;
        EXPECT_EQ(text.find("brokenicon#5") != std::string::npos, c.broken) << c.what << "\n" << text;
        EXPECT_EQ(text.find("src=/tmp/a.png") != std::string::npos, !c.broken) << c.what << "\n" << text;
        ASSERT_EQ(compiled->page.images.Size(), 1u);
        EXPECT_EQ(compiled->page.images.failed[0], c.broken ? 1 : 0) << c.what;
    }
}

// A page shown before its images came: one still on its way is neither broken nor handed
// to the engine by address (which would only warn that the address is not a file); it
// is an image with no source yet, of the room it was given, or none.
TEST(BrokenImage, AnImageStillOnItsWayIsAnEmptyBoxOfItsSize) {
    struct Case {
        const char* what;
        const char* img;
        const char* line;  // the img's own line
    } cases[] = {
        {"no size given", "<img src=a.png>", "image img#5 inline=atomic preset=top-left w=0 h=0\n"},
        {"a given size", "<img src=a.png width=120 height=60>",
         "image img#5 inline=atomic preset=top-left w=120 h=60\n"},
        {"with alternative text", "<img src=a.png alt=\"a picture\" width=30 height=20>",
         "image img#5 inline=atomic preset=top-left w=30 h=20\n"},
    };
    for (const Case& c : cases) {
        for (const bool pending : {true, false}) {
            Snapshot s;
            s.documentUrl = "http://127.0.0.1:1/page.html";
            const std::string html = std::string("<!DOCTYPE html><p>Before ") + c.img + " after</p>";
            s.documentBody.assign(html.begin(), html.end());
            s.contentType = "text/html";
            if (pending) s.pendingImages = {"http://127.0.0.1:1/a.png"};
            auto compiled = CompileUiDoc(s, "page", Viewport{}, UiDocMemory{});
            ASSERT_TRUE(compiled.has_value()) << c.what;
            const std::string& text = compiled->translation.text;
            ASSERT_EQ(compiled->page.images.Size(), 1u);
            EXPECT_EQ(compiled->page.images.failed[0], pending ? 2 : 1) << c.what;
            EXPECT_EQ(text.find("brokenicon#5") == std::string::npos, pending) << c.what << "\n" << text;
            EXPECT_EQ(text.find("src="), std::string::npos) << c.what << "\n" << text;
            if (pending) {
                EXPECT_EQ(LinesBetween(text, "img#5", "after"), c.line) << c.what << "\n" << text;
            }
        }
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
