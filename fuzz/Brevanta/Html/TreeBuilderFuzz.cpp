// Parses arbitrary bytes into a document: malformed markup must never fail the parse,
// the tree must be well formed and in document order (misnested formatting moves nodes),
// and the fast runs must not change the listing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Html/DocumentStorage.h"
#include "Html/HtmlDump.h"
#include "Html/TreeBuilder.h"

using namespace Oskeldar::Brevanta::Html;

namespace {

std::string Parse(const std::uint8_t* data, std::size_t size, bool fast) {
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(size), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto dom = TreeBuilder::Build(std::span<const unsigned char>(data, size), storage.Working(), TreeBuilder::Options{fast});
    if (!dom) std::abort();  // only budget codes end a parse, and the plan covers the input
    const DomStorage& d = *dom;
    // Document order and sound links, also after the adoption agency moved nodes.
    if (!FirstTreeFault(d).empty()) std::abort();
    return DumpDocument(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (Parse(data, size, true) != Parse(data, size, false)) std::abort();
    return 0;
}
