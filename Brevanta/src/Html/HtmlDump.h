#pragma once
// A readable listing of a parsed document: the node tree with kinds, names, typed
// attributes and text, the style sources, the document facts, the parse notes and the
// parse errors. What html-dump prints and what the tree builder's tests compare.
#include <string>

#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Html {

struct DumpOptions {
    bool indices = true;  // "#3" before each node, and node references by index
    bool offsets = true;  // "@120" source offsets
};

std::string DumpDocument(const DomStorage& dom, const DumpOptions& options = {});

}  // namespace Oskeldar::Brevanta::Html
