#pragma once
// A light scan of a document's tokens as its bytes arrive, before any tree is built: the
// style sheets (`link rel=stylesheet`, the `@import`s of `style` elements) and images
// (`img` with its srcset and picture sources as the compile picks them, `video` posters)
// it will ask for, so that their requests start while the rest of the document is still
// on its way. URLs are resolved as the compile resolves them, against the first `base`
// with an href: what the head asks for is held until the head ends or a base is seen, so a
// later base in the head changes nothing already asked for (a base in the body, which the
// compile applies to the whole document, leaves what came before it wasted). Images under
// a template or in svg and math are never asked for, nor a reference with bytes outside
// ASCII: the compile asks for those itself.
// Tags are found by the tokenizer's own rules for where a tag, comment or text element
// ends, without building tokens; only the tags that ask for something are tokenized. A
// call goes on from the construct the last one could not finish; calls whose new bytes
// are few next to what would be read again wait for more. Loader thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Compile/CompiledPage.h"

namespace Oskeldar::Brevanta::Html {
class DocumentStorage;
struct DomStorage;
}  // namespace Oskeldar::Brevanta::Html
namespace Oskeldar::Brevanta::Css {
class StyleContext;
}

namespace Oskeldar::Brevanta::Compile {

enum class PreloadKind : std::uint8_t { Stylesheet = 0, Image = 1 };

struct PreloadRequest {
    std::string url;  // absolute, without its fragment: the text the compile asks for
    PreloadKind kind = PreloadKind::Image;
    double layoutWidth = 0;  // an image's width attribute, else its sizes length, else 0
};

class PreloadScanner {
public:
    // `documentUrl`: the document's address after redirects; `viewport`: the compile's.
    PreloadScanner(std::string documentUrl, const CompileViewport& viewport);
    ~PreloadScanner();
    PreloadScanner(PreloadScanner&&) noexcept;
    PreloadScanner& operator=(PreloadScanner&&) noexcept;

    // The document's bytes so far, each call's a prefix of the next's; `complete` once they
    // all came. The requests found since the last call, in document order, each URL once.
    std::vector<PreloadRequest> Scan(std::span<const std::uint8_t> arrived, bool complete);

    // Bytes looked at over every call, counting those looked at again.
    std::uint64_t ReadBytes() const noexcept { return read_; }
    // When set, every start and end tag the scan passes is noted (its offset and lower-case
    // name, "/" before an end tag's): what the tokenizer's tags are checked against.
    void NoteTags(std::vector<std::pair<std::uint64_t, std::string>>* log) noexcept { tagLog_ = log; }

private:
    struct SourceCopy {
        std::optional<std::string> srcset, media, type, sizes;
    };
    struct Held {
        std::string reference;
        PreloadKind kind;
        double layoutWidth;
    };
    struct Tag;

    // The end of the construct at a '<' (one past it), or npos while it has not all come.
    std::uint64_t Construct(std::string_view text, std::uint64_t at, bool complete, std::vector<PreloadRequest>& out);
    std::uint64_t TextElementEnd(std::string_view text, std::uint64_t tag, std::uint64_t from, std::string_view name,
                                 bool script);
    bool Tokenize(std::string_view tag, Tag& into);
    void StartTag(std::string_view text, std::uint64_t at, std::uint64_t end, std::string_view name,
                  std::vector<PreloadRequest>& out);
    void EndTag(std::string_view text, std::uint64_t at, std::string_view name, std::vector<PreloadRequest>& out);
    void Image(const Tag& t, std::vector<PreloadRequest>& out);
    void StyleImports(std::string_view css, std::vector<PreloadRequest>& out);
    void Ask(std::string_view reference, PreloadKind kind, double width, std::vector<PreloadRequest>& out);
    void Emit(std::string_view reference, PreloadKind kind, double width, std::vector<PreloadRequest>& out);
    void CloseHead(std::vector<PreloadRequest>& out);

    std::string documentUrl_, base_;
    CompileViewport viewport_;
    std::uint64_t pos_ = 0;        // where the next call goes on: the start of a construct or text
    std::uint64_t scannedTo_ = 0;  // the bytes the last call had
    std::uint64_t read_ = 0;
    std::uint32_t templateDepth_ = 0, foreignDepth_ = 0;
    bool inPicture_ = false;
    std::uint64_t foreignStyle_ = UINT64_MAX;  // where an svg style's text starts
    std::vector<SourceCopy> sources_;
    bool baseSeen_ = false, headOpen_ = true, stopped_ = false;
    std::vector<Held> held_;
    std::set<std::pair<std::string, PreloadKind>> asked_;
    std::unique_ptr<Html::DocumentStorage> storage_;
    std::uint64_t storagePlanned_ = 0;
    std::unique_ptr<Html::DomStorage> dom_;
    std::unique_ptr<Css::StyleContext> css_;
    std::vector<std::pair<std::uint64_t, std::string>>* tagLog_ = nullptr;
};

}  // namespace Oskeldar::Brevanta::Compile
