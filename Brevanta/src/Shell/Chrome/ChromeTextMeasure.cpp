#include "Shell/Chrome/ChromeTextMeasure.h"

#include <string>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/TextLayout/PlainLayout.h"

namespace Oskeldar::Brevanta::Browser {

namespace Ui = Quorvane::Ui;

namespace {

// Only a face the chrome document already loaded: a load from here could come before the
// render device and give the chrome a face without an atlas.
const Ui::FontFace* LoadedChromeFace(std::string_view family, std::uint32_t& id) {
    Ui::FontLoad::SystemFaceChoice choice;
    std::string error;
    id = 0;
    if (!Ui::FontLoad::FindSystemFamily(Ui::FontLoad::SystemFontsDir(), family, 400, false, choice, error))
        return nullptr;
    id = Ui::FontLoad::FindSystemFace(Ui::FontLoad::SystemFaceKey(choice));
    const Ui::FontFace* face = id ? Ui::FontRegistry::Get(id) : nullptr;
    return face && face->state == std::uint8_t(Ui::FaceState::Ready) ? face : nullptr;
}

}  // namespace

ChromeTextWidth SystemFaceTextWidth() {
    return [](std::string_view text, float size, std::string_view family) -> float {
        std::uint32_t id = 0;
        const Ui::FontFace* face = LoadedChromeFace(family, id);
        if (!face) return -1.0f;
        Ui::TextLayoutParams params;
        params.fontSize = size;
        return Ui::UiTextLayout::MeasurePlain(Ui::FontFace::View(*face), text, params, nullptr, 0).widestLine;
    };
}

std::uint64_t SystemFaceMeasureState(std::string_view family) {
    std::uint32_t id = 0;
    const Ui::FontFace* face = LoadedChromeFace(family, id);
    return face ? std::uint64_t(id) << 32 | std::uint64_t(face->glyphs.size() + 1) : 0;
}

}  // namespace Oskeldar::Brevanta::Browser
