#pragma once
// A readable listing of a parsed document: the node tree with kinds, names, typed
// attributes and text, the style sources, the document facts, the parse notes and the
// parse errors. What html-dump prints and what the tree builder's tests compare.
#include <cstddef>
#include <string>

#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Html {

struct DumpOptions {
    bool indices = true;  // "#3 ^1" (the node and its parent) before each node, node references by index
    bool offsets = true;  // "@120" source offsets
};

// Each node is one line, indented two spaces a level; past 120 levels the indent stays and
// the line says "[depth N]".
std::string DumpDocument(const DomStorage& dom, const DumpOptions& options = {});

// The same listing handed to `sink` in chunks of about 64 KiB, holding no more than one.
using DumpSink = void (*)(void* context, const char* bytes, std::size_t count);
void StreamDocument(const DomStorage& dom, const DumpOptions& options, DumpSink sink, void* context);

// The first break of the node table's shape, empty when there is none: nodes in document
// order (each node's tree order its index, a parent before its children, the links walked
// in pre-order visiting every node once), consistent child, sibling and element links, and
// attribute rows, style sources and notes naming nodes that exist. Linear in the table.
std::string FirstTreeFault(const DomStorage& dom);

}  // namespace Oskeldar::Brevanta::Html
