#pragma once
// The first step of compiling a snapshot: a snapshot whose content type says it is no HTML
// page is refused with a text naming its type and what is known of its size.
#include <optional>
#include <string>

#include "Loading/Tool/PageFetch.h"

namespace Oskeldar::Brevanta::Tool {

// The body's length and " B" when it was read whole; else the decoded length and " B";
// else "of at least " the bytes held and " B" for a body cut short; else "of a size not
// known before it is read".
std::string SnapshotSizeText(const Snapshot& snapshot);

// URL + ": not an HTML page but " + media type + ", " + size text when the snapshot has a
// content type that, with the body's leading bytes, is not HTML; no value otherwise (a
// snapshot without a content type is compiled whatever its bytes are).
std::optional<std::string> NotHtmlPageText(const Snapshot& snapshot);

}  // namespace Oskeldar::Brevanta::Tool
