#include "Shell/Chrome/ChromeTextMeasure.h"

#include <string>
#include <deque>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/TextLayout/PlainLayout.h"

namespace Oskeldar::Brevanta::Browser {

namespace Ui = Quorvane::Ui;

namespace {

// The family's face key in the fonts folder, empty when it has none. Kept: the chrome asks
// every frame, and the family match waits on the lock the loader thread's fontconfig
// matches hold.
const std::string& ChromeFaceKey(std::string_view family) {
    struct Known {
        std::string dir, family, key;
    };
    static std::deque<Known> known;  // a deque: the keys handed out stay where they are
    const std::string dir = Ui::FontLoad::SystemFontsDir();
    for (const Known& k : known)
        if (k.family == family && k.dir == dir) return k.key;
    Ui::FontLoad::SystemFaceChoice choice;
    std::string error;
    std::string key;
    if (Ui::FontLoad::FindSystemFamily(dir, family, 400, false, choice, error)) key = Ui::FontLoad::SystemFaceKey(choice);
    known.push_back({dir, std::string(family), std::move(key)});
    return known.back().key;
}

// Only a face the chrome document already loaded: a load from here could come before the
// render device and give the chrome a face without an atlas.
const Ui::FontFace* LoadedChromeFace(std::string_view family, std::uint32_t& id) {
    const std::string& key = ChromeFaceKey(family);
    id = key.empty() ? 0 : Ui::FontLoad::FindSystemFace(key);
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
