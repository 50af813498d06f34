// The bytes of a ".uidoc" file into its text and on into the parser: a refusal names the
// line of the first NUL byte; an accepted text holds no NUL and no CR LF pair, keeps every
// other byte in order, and parses to a document or to one refusal with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Ui/Documents/AssetText.h"
#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    uint32_t nulLine = 0;
    const size_t nul = bytes.find('\0');
    if (!UiDoc::AssetText(bytes, text, nulLine)) {
        if (nul == std::string_view::npos || !text.empty()) std::abort();
        size_t lines = 1;
        for (size_t i = 0; i < nul; ++i) lines += bytes[i] == '\n';
        if (nulLine != lines) std::abort();
        return 0;
    }
    if (nul != std::string_view::npos || text.find('\0') != std::string::npos) std::abort();
    if (text.find("\r\n") != std::string::npos && bytes.find("\r\r\n") == std::string_view::npos) std::abort();
    // Dropping the CR of every CR LF pair is the only change.
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) expected.push_back(bytes[i]);
    if (expected != text) std::abort();
    const UiDocParse p = UiDoc::Parse(text);
    if (!p.ok && p.message.empty()) std::abort();
    return 0;
}
