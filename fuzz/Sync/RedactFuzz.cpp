// Transport texts (disconnect reasons, messages of the day, URLs) through the log
// redaction. Beyond the sanitizers: the text before the first '?' and every value
// delimiter survive the query pass, and a token-run pass that replaced nothing returns
// the text unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Sync/CommitResults.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

size_t Delimiters(const std::string& text, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < text.size(); ++i)
        if (std::string("&# \t\r\n\"'<>").find(text[i]) != std::string::npos) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Oskeldar::Quorvane::Net;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string query = RedactTokens(text);
    const size_t question = text.find('?');
    if (question == std::string::npos) {
        if (query != text) std::abort();
    } else {
        if (query.compare(0, question + 1, text, 0, question + 1) != 0) std::abort();
        // "<redacted>" adds one '<' and one '>' per replaced value.
        const size_t added =
            2 * (Count(query.substr(question + 1), "<redacted>") - Count(text.substr(question + 1), "<redacted>"));
        if (Delimiters(query, question + 1) != Delimiters(text, question + 1) + added) std::abort();
    }
    const std::string runs = RedactJwtShapedTokens(text);
    if (Count(runs, "<redacted>") == Count(text, "<redacted>") && runs != text) std::abort();
    (void)RedactForLog(text);
    return 0;
}
