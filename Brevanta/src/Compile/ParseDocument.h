#pragma once
// The one entry from HTML bytes to a parsed page: plans and obtains the document storage
// (reusing the compile memory's when it is large enough), runs the tokenizer and tree
// builder over it and builds the DOM view. Times itself in the compile timing slots 1
// (storage), 2 (tokenizing and tree building) and 3 (view) when the thread has a record.
// Loader thread only.
#include <span>
#include <string_view>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Html {

// The tree builder's codes pass through unchanged; on ArenaFull `component`, when given,
// receives "Html::DocumentStorage". The memory is moved in either way.
Core::Result<Compile::CompiledPage> ParseDocument(std::span<const unsigned char> input,
                                                  Compile::CompileMemory&& memory,
                                                  std::string_view* component = nullptr);

}  // namespace Oskeldar::Brevanta::Html
