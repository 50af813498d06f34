#pragma once
// Why a page's fetch failed: the text that logs, notices and the tab's error show, and the
// network's failure code behind it when there is one, so that the error page can say in
// words what happened without reading the text back. A plain text converts to a failure
// without a code, so fetchers that only have words keep returning words.
#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "Core/Error.h"

namespace Oskeldar::Brevanta::Browser {

struct FetchFailure {
    std::string text;
    std::optional<Core::Error> code;
    // The fetch engine refused the request before anything went out (the address itself:
    // its scheme, its form); otherwise the code came from the connection or the reply.
    bool before_request = false;

    FetchFailure() = default;
    FetchFailure(std::string words) : text(std::move(words)) {}  // NOLINT: implicit on purpose
    FetchFailure(std::string words, Core::Error why, bool refused_early)
        : text(std::move(words)), code(why), before_request(refused_early) {}

    friend bool operator==(const FetchFailure&, const FetchFailure&) = default;
    // Compared with a text, the text alone counts.
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    friend bool operator==(const FetchFailure& f, const S& s) {
        return f.text == std::string_view(s);
    }
    friend std::ostream& operator<<(std::ostream& out, const FetchFailure& f) { return out << f.text; }
};

}  // namespace Oskeldar::Brevanta::Browser
