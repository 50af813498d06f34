#pragma once
// The document mode a DOCTYPE selects: no-quirks, limited-quirks or quirks, from its name,
// its public and system identifiers and its force-quirks flag.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Html {

enum class DocumentMode : std::uint8_t { NoQuirks = 0, LimitedQuirks = 1, Quirks = 2 };

struct DoctypeFields {
    bool forceQuirks = false;
    bool hasName = false;
    std::string_view name;      // lower-cased by the tokenizer
    bool hasPublicId = false;
    std::string_view publicId;
    bool hasSystemId = false;
    std::string_view systemId;
};

DocumentMode DoctypeDocumentMode(const DoctypeFields& doctype) noexcept;
const char* DocumentModeName(DocumentMode mode) noexcept;  // "no-quirks", "limited-quirks", "quirks"

}  // namespace Oskeldar::Brevanta::Html
