#include "Compile/ParseDocument.h"

#include "Compile/DomView.h"
#include "Css/PhaseTimer.h"
#include "Html/TreeBuilder.h"

namespace Oskeldar::Brevanta::Html {

namespace {
enum : std::uint32_t { kTimingStorage = 1, kTimingTreeBuild = 2, kTimingView = 3 };
}

Core::Result<Compile::CompiledPage> ParseDocument(std::span<const unsigned char> input,
                                                  Compile::CompileMemory&& memory, std::string_view* component) {
    Compile::CompiledPage page;
    page.memory = std::move(memory);
    auto arenaFull = [&] {
        if (component) *component = "Html::DocumentStorage";
        return Core::Fail(Core::Error::ArenaFull);
    };
    {
        Css::PhaseTimer timer(kTimingStorage);
        const DocumentSizePlan plan = PlanDocumentStorage(input.size());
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
        return TreeBuilder::Build(input, page.memory.documentStorage->Working());
    }();
    if (!dom) {
        if (dom.error() == Core::Error::ArenaFull) return arenaFull();
        return Core::Fail(dom.error());
    }
    page.document = std::make_unique<DomStorage>(std::move(*dom));
    {
        Css::PhaseTimer timer(kTimingView);
        page.view = std::make_unique<Compile::DomView>(*page.document);
    }
    return page;
}

}  // namespace Oskeldar::Brevanta::Html
