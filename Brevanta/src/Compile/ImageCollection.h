#pragma once
// The page's image rows: each img's chosen source (through picture and srcset), each
// video's poster and an element's one background-image URL, resolved against the right
// base, loaded through the page source and probed. The responsive-image environment
// answers media conditions through a small rotating memo. Loader thread only.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/ImageSelection.h"
#include "Css/MediaQuery.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
struct CascadeOutput;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Compile {

inline constexpr std::size_t kMaxSvgTextBytes = 1048576;

// The last 16 distinct media texts with their answers; the oldest is replaced first.
struct MediaMemo {
    struct Entry {
        std::string_view text;
        std::uint8_t result = 0;
    };
    Entry entries[16];
    std::uint32_t count = 0;
    std::uint32_t nextVictim = 0;
    // What the evaluator works with, and how many texts it evaluated (not memo hits).
    Css::StyleContext* context = nullptr;
    Css::ViewportValues viewport{1280, 720, 16};
    std::uint32_t evaluations = 0;

    bool Evaluate(std::string_view text);
};

// Without a style context no media condition holds.
ImageEnvironment SelectionEnvironment(const CompiledPage& page, const PageSource& source, Css::StyleContext* context,
                                      MediaMemo& memo);
// The img elements inside a picture whose choice is a source: {element index, source node}.
std::vector<SelectedSource> SelectPictureSources(const CompiledPage& page, const PageSource& source, Css::StyleContext& context);

class ImageCollector {
public:
    ImageCollector(CompiledPage& page, const PageSource& source, const Css::StyleContext* context,
                   const Css::CascadeOutput* output, const ImageEnvironment& environment);
    void Run();
    // The base URL of a url the style context's text holds at the offset: its sheet's.
    std::string_view SheetBaseOf(std::uint32_t textOffset) const;
    void AddImage(std::uint32_t row, std::uint8_t kind, std::string_view base, std::string_view text, float density,
                  double sizes, std::uint32_t element);

private:
    CompiledPage& page_;
    const PageSource& source_;
    std::string_view baseUrl_;
    std::span<const SheetBase> sheets_;
    ImageRows& images_;
    std::vector<Untranslated>& untranslated_;
    const ImageEnvironment& environment_;
    const Css::StyleContext* context_;
    const Css::CascadeOutput* output_;
};

// Models first when the source asks for them, then the image rows (timing slot 25). The
// style context gives background-image URLs; without one only elements are looked at.
void CollectImages(CompiledPage& page, const PageSource& source);
void CollectImages(CompiledPage& page, const PageSource& source, Css::StyleContext* context, const Css::CascadeOutput* output);

}  // namespace Oskeldar::Brevanta::Compile
