#pragma once
// Pages the browser makes itself, as HTML that then compiles like any fetched page.
// Everything taken from outside (addresses, error texts, types, file text) is escaped
// before it enters markup.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Status.h"
#include "Loading/FetchFailure.h"

namespace Oskeldar::Brevanta::Browser {

// A byte count that may be unknown.
struct ByteSize {
    std::uint64_t value = 0;
    bool known = false;
};

// HTML for an internal address, or the error text of an address that has no page.
Core::TextResult<std::string> InternalPage(std::string_view address, std::string_view profile_folder);

// Title and body go in unchanged: callers escape them.
std::string DarkPage(std::string_view title, std::string_view body);
// The page shown for a failed load. A failure with a network code says in words what
// happened and what to do, with the code's name in small print; a failure that is only a
// text shows that text.
std::string ErrorPage(std::string_view address, const FetchFailure& failure);

// Plain text, not escaped: the error page's heading and its advice.
struct FailureWords {
    std::string headline;
    std::string advice;
};
// Nothing for a failure without a code, or with a code that has no words of its own.
std::optional<FailureWords> WordsForFailure(std::string_view address, const FetchFailure& failure);
std::string DownloadPage(std::string_view address, std::string_view type, ByteSize size, std::uint64_t received,
                         ByteSize compressed);
// Lines of a text preview per block of the page.
inline constexpr std::size_t kPreviewBlockLines = 64;
std::string TextPreviewPage(std::string_view address, std::string_view text, std::string_view charset, bool cut,
                            ByteSize size);

std::string FileNameFromUrl(std::string_view address);
std::string FileKindName(std::string_view type);
std::string EscapeHtml(std::string_view text);
// "1,536 bytes (1.5 KB)".
std::string FormatByteSize(std::uint64_t n);

}  // namespace Oskeldar::Brevanta::Browser
