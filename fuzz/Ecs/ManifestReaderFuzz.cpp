// Outside bytes into the manifest reader: the grammar, the document, validation, an
// overlay merge and the CREATE TABLE text must never crash, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> diagnostics;
    ManifestNode root = EngineManifest::ParseText(text, diagnostics);
    EngineManifest manifest = EngineManifest::BuildDocument(root, diagnostics);
    manifest.diagnostics = diagnostics;
    (void)EngineManifest::Validate(manifest);
    // The same text as an overlay of itself: every name and bit is a repeat.
    EngineManifest merged = EngineManifest::MergeOverlays(manifest, {manifest}, {"fuzz.yaml"});
    (void)EngineManifest::Validate(merged);
    for (const TableDecl& table : manifest.archetypes) (void)Ecs::DoDB::BuildCreateTableSql(table);
    (void)DeferredTables::DeferredNames(manifest);
    return 0;
}
