#pragma once
// The one entry from HTML bytes to a parsed page: chooses the encoding the bytes are read
// in (Html::DetermineEncoding) and decodes them into UTF-8, plans and obtains the document
// storage (reusing the compile memory's when it is large enough), runs the tokenizer and
// tree builder over it and builds the DOM view. A meta past the prescan's reach that names
// another encoding than a tentative one makes it decode and parse once more in that one.
// Times itself in the compile timing slots 1 (storage), 2 (decoding, tokenizing and tree
// building) and 3 (view) when the thread has a record. Loader thread only.
#include <span>
#include <string_view>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Html {

// The tree builder's codes pass through unchanged; on ArenaFull `component`, when given,
// receives "Html::DocumentStorage". The memory is moved in either way. `transportCharset`
// is the charset the bytes came with (a Content-Type parameter), empty when none: text
// the program made itself is UTF-8.
Core::Result<Compile::CompiledPage> ParseDocument(std::span<const unsigned char> input,
                                                  Compile::CompileMemory&& memory,
                                                  std::string_view* component = nullptr,
                                                  std::string_view transportCharset = "utf-8");

}  // namespace Oskeldar::Brevanta::Html
