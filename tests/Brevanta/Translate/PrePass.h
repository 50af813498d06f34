#pragma once
// A translator over a harness page after the pre-pass, on an 800 × 600 viewport.
#include <memory>
#include <span>
#include <vector>

#include "PageHarness.h"
#include "Translate/Translator.h"

namespace TranslateTesting {

// The viewport of the translation tests.
inline Oskeldar::Brevanta::Target::QuorvaneUi::Viewport Screen() {
    Oskeldar::Brevanta::Target::QuorvaneUi::Viewport vp;
    vp.width = 800;
    vp.height = 600;
    vp.font_size = 16;
    return vp;
}

struct PrePass {
    explicit PrePass(PageHarness& h,
                     std::span<const Oskeldar::Brevanta::Target::QuorvaneUi::FontFaceEntry> faces = {})
        : block(1 << 20) {
        namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
        h.Build();
        const QU::Viewport vp = Screen();
        t = std::make_unique<QU::Translator>(h.page, vp, QU::DefaultOptions(), faces, out,
                                             block.data(), block.size(), nullptr);
        status = t->BuildElements();
    }
    std::uint32_t E(std::uint32_t row) const { return PageHarness::ElementOf(*t, row); }
    // Untranslated reports naming the property.
    int Reports(const char* property) const {
        int n = 0;
        for (const auto& u : out.untranslated) n += u.property == Oskeldar::Brevanta::Target::QuorvaneUi::PropertyId(property);
        return n;
    }
    std::vector<std::byte> block;
    Oskeldar::Brevanta::Target::QuorvaneUi::TranslationOutput out;
    std::unique_ptr<Oskeldar::Brevanta::Target::QuorvaneUi::Translator> t;
    Oskeldar::Brevanta::Core::Status status;
};

}  // namespace TranslateTesting
