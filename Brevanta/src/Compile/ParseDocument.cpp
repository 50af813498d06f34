#include "Compile/ParseDocument.h"

#include <string>

#include "Compile/DomView.h"
#include "Css/PhaseTimer.h"
#include "Html/EncodingSniffing.h"
#include "Html/TreeBuilder.h"
#include "Net/Encodings/Decoder.h"

namespace Oskeldar::Brevanta::Html {

namespace {
enum : std::uint32_t { kTimingStorage = 1, kTimingTreeBuild = 2, kTimingView = 3 };
}

Core::Result<Compile::CompiledPage> ParseDocument(std::span<const unsigned char> input,
                                                  Compile::CompileMemory&& memory, std::string_view* component,
                                                  std::string_view transportCharset) {
    Compile::CompiledPage page;
    page.memory = std::move(memory);
    auto arenaFull = [&] {
        if (component) *component = "Html::DocumentStorage";
        return Core::Fail(Core::Error::ArenaFull);
    };
    EncodingChoice choice = DetermineEncoding(input, transportCharset);
    std::string decoded;  // the text in UTF-8 when the bytes were not
    for (;;) {
        std::span<const unsigned char> text = input.subspan(choice.skip);
        if (choice.encoding != Encodings::kUtf8) {
            Css::PhaseTimer timer(kTimingTreeBuild);
            decoded.clear();
            Encodings::DecodeToUtf8(choice.encoding, text, decoded);
            text = {reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size()};
        }
        {
            Css::PhaseTimer timer(kTimingStorage);
            const DocumentSizePlan plan = PlanDocumentStorage(text.size());
            auto& storage = page.memory.documentStorage;
            if (!storage || storage->Failed() || !storage->TryReuse(plan)) {
                // The old arena goes before the new one is reserved, so the two never coexist.
                storage.reset();
                storage = std::make_unique<DocumentStorage>(DocumentStorage::Create(plan, page.memory.backend));
                if (storage->Failed()) return arenaFull();
            }
        }
        Core::Result<DomStorage> dom = [&] {
            Css::PhaseTimer timer(kTimingTreeBuild);
            TreeBuilder::Options options;
            options.documentEncoding = choice.encoding;
            return TreeBuilder::Build(text, page.memory.documentStorage->Working(), options);
        }();
        if (!dom) {
            if (dom.error() == Core::Error::ArenaFull) return arenaFull();
            return Core::Fail(dom.error());
        }
        if (const std::uint8_t again = NeedsReparse(choice, dom->declaredEncoding)) {
            choice = EncodingChoice{again, EncodingSource::Reparse, 0};
            continue;
        }
        dom->encoding = choice.encoding;
        dom->encodingSource = static_cast<std::uint8_t>(choice.source);
        page.document = std::make_unique<DomStorage>(std::move(*dom));
        break;
    }
    {
        Css::PhaseTimer timer(kTimingView);
        page.view = std::make_unique<Compile::DomView>(*page.document);
    }
    return page;
}

}  // namespace Oskeldar::Brevanta::Html
