#pragma once
// Counters, quotes and generated content of ::before and ::after, applied while the node
// walk visits the elements in tree order: each element's counter-reset, -increment and
// -set (with the implicit list-item counter of lists), which pseudo-elements generate a
// box, and their `content` turned into text. One scope per compile walk; loader thread only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/DomView.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
struct CascadeOutput;
struct CascadeEntry;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Compile {

class CounterScope {
public:
    CounterScope(DomView& view, const Css::CascadeOutput& output, const Css::StyleContext& context);

    // Any `content` declaration holding counter(), counters() or a var() reference.
    static bool ContentUsesCounters(const Css::StyleContext& context);

    void ElementCounters(std::uint32_t element, std::uint32_t depth);
    // The pseudo-element's entry (1 ::before, 2 ::after) when it generates a box, else null.
    const Css::CascadeEntry* GeneratedPseudo(std::uint32_t element, std::uint8_t pseudo) const;
    // Applies the pseudo-element's counters at `depth` and appends its content to `text`.
    void GeneratedContent(const Css::CascadeEntry& entry, std::uint32_t element, std::uint32_t depth, std::string& text);
    bool ContentHasItems(const Css::CascadeEntry& entry) const;

    struct Counter {
        std::string_view name;  // byte-exact
        std::int32_t value;
        std::uint32_t depth;    // of the element or pseudo-element that created it
    };
    std::span<const Counter> Stack() const noexcept { return stack_; }
    std::uint32_t QuoteDepth() const noexcept { return quoteDepth_; }

private:
    struct Items {
        const Css::CssValue* items;
        std::uint32_t count;
    };
    Items ValueItems(const Css::CascadeEntry& entry, std::uint16_t property, Css::CssValue& single) const;
    std::string_view Text(const Css::CssValue& v) const;
    void ApplyCounters(const Css::CascadeEntry& entry, std::uint32_t element, std::uint32_t depth, bool pseudo);
    Counter& FindCounter(std::string_view name, std::uint32_t depth);
    void ResetCounter(std::string_view name, std::int32_t value, std::uint32_t depth);
    void AppendQuote(const Css::CascadeEntry& entry, std::uint16_t keyword, std::string& text);

    DomView& view_;
    const Css::CascadeOutput& output_;
    const Css::StyleContext& context_;
    std::vector<Counter> stack_;
    std::uint32_t quoteDepth_ = 0;
    bool inUse_ = false;
};

}  // namespace Oskeldar::Brevanta::Compile
