#include "Shell/Chrome/ChromeTextMeasure.h"

#include <string>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/TextLayout/PlainLayout.h"

namespace Oskeldar::Brevanta::Browser {

namespace Ui = Quorvane::Ui;

ChromeTextWidth SystemFaceTextWidth() {
    return [](std::string_view text, float size, std::string_view family) -> float {
        // Only a face the chrome document already loaded: a load from here could come before
        // the render device and give the chrome a face without an atlas.
        Ui::FontLoad::SystemFaceChoice choice;
        std::string error;
        if (!Ui::FontLoad::FindSystemFamily(Ui::FontLoad::SystemFontsDir(), family, 400, false, choice, error))
            return -1.0f;
        const std::uint32_t id = Ui::FontLoad::FindSystemFace(Ui::FontLoad::SystemFaceKey(choice));
        const Ui::FontFace* face = id ? Ui::FontRegistry::Get(id) : nullptr;
        if (!face || face->state != std::uint8_t(Ui::FaceState::Ready)) return -1.0f;
        Ui::TextLayoutParams params;
        params.fontSize = size;
        return Ui::UiTextLayout::MeasurePlain(Ui::FontFace::View(*face), text, params, nullptr, 0).widestLine;
    };
}

}  // namespace Oskeldar::Brevanta::Browser
