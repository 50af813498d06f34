#pragma once
// The page's `model` elements: their sources tried in order through the page source's
// model loader, the bytes checked for binary glTF or glTF JSON, and every attempt kept.
// A model that loads or is deferred hides its fallback content from the image rows.
// Loader thread only.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Compile {

inline constexpr std::uint8_t kModelBinary = 1, kModelJson = 2;

struct ModelSource {
    std::uint32_t node = 0;  // the element that carries the src
    std::string_view src;
    std::string_view type;   // empty when absent
};

class ModelCollector {
public:
    ModelCollector(CompiledPage& page, const PageSource& source, std::string_view baseUrl, ModelRows& models,
                   std::vector<Untranslated>& untranslated);
    void Run();
    void AddModel(std::uint32_t row);
    bool TryModelSource(std::uint32_t model, const ModelSource& source);
    void RecordAttempt(std::uint32_t model, const ModelSource& source, std::uint8_t reason, std::string_view text);

private:
    CompiledPage& page_;
    const PageSource& source_;
    std::string_view baseUrl_;
    ModelRows& models_;
    std::vector<Untranslated>& untranslated_;
};

void CollectModels(CompiledPage& page, const PageSource& source, std::string_view baseUrl, ModelRows& models,
                   std::vector<Untranslated>& untranslated);
std::vector<ModelSource> ModelSources(const Html::DomStorage& document, std::uint32_t node);
bool IsModelType(std::string_view type) noexcept;
// kModelBinary or kModelJson; Truncated or NotInTable when the bytes are neither.
Core::Result<std::uint8_t> ProbeModel(std::span<const std::uint8_t> bytes, std::uint64_t loadedCount) noexcept;
// "orbit" for 1, "none" otherwise.
std::string_view StageModeName(std::uint8_t orbit) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
