// One keystroke into a full text input (4,096 bytes of mixed Latin, accented and combining
// text, DejaVu Sans at 16 px in a 400 px field) through the text input system's frame: the
// filtered insert, the caret stops and the layout of the shown text, caret and selection.
// The key is typed over a one-character selection, so the field stays full and every
// frame lays out again; the letters alternate so that every keystroke changes the text.
// Before timing: a key typed at a caret without a selection takes nothing, one typed over
// the selection replaces exactly that character, and the caret child stands where the
// measured prefix puts it. A keystroke must stay far below a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "../UiBenchTables.h"
#include "Ecs/EntityIds.h"
#include "Host/FrameClock.h"
#include "graphics/Input/Input.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "Ui/TextInputSystem/UiTextInputSystem.h"
#include "Ui/TextLayout/MeasureContext.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ecs/DoDB/Engine/TableHandle.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace G = Oskeldar::Quorvane::Graphics;

namespace {

constexpr float kCanvasW = 1280, kCanvasH = 800, kFieldX = 100, kFieldW = 400;
constexpr uint32_t kAt = 2000;  // the caret: the start of a "café" piece

std::string FullText() {
    const std::string piece = "caf\xC3\xA9 e\xCC\x81t\xC3\xA9 \xE2\x82\xAC" "10, ";  // 20 bytes
    std::string t;
    while (t.size() + piece.size() <= kTextInputMaxLength) t += piece;
    while (t.size() < kTextInputMaxLength) t += 'x';
    return t;
}

struct Field {
    std::string error;
    std::string full;
    uint64_t canvas = 0, input = 0;
    FrameClock clock;
    Systems::UiTextInputSystem system;
};

const UiTextInputRecord* Record(const Field& f) { return UiTextInputState::Find(f.input); }

// One frame in which the key is typed.
void Keystroke(Field& f, uint32_t codePoint) {
    G::InputCallbacks::Char(nullptr, codePoint);
    G::SwapTextInputFrame();
    f.clock.TickFixed(0.016f);
    f.system.TickOnce();
    G::SwapTextInputFrame();
}

void Frame(Field& f) {
    f.clock.TickFixed(0.016f);
    f.system.TickOnce();
}

// A cell of the element's UiElement row through a writable column view (dirty-tracked
// columns included), as the layout would leave it.
template <typename T>
bool WriteElementCell(uint64_t e, const char* column, T value) {
    uint64_t row = 0;
    if (!UiStore::FindEntityRow(UiTables::kElement, e, row)) return false;
    T* cells = QvBench::UiColumn<T>("UiElement", column);
    if (!cells) return false;
    cells[row] = value;
    return true;
}

// Where the caret child must stand: the field's left inset (2 px without a UiBox row) plus
// the measured width of the text before the caret, less the field's scroll, inside the field.
std::string CheckCaretChild(const UiTextInputRecord& r) {
    uint64_t row = 0;
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("UiText");
    if (!UiStore::FindEntityRow(UiTables::kText, r.textChild, row)) return "the text child has no UiText row";
    uint64_t epoch = 0;
    UiTextRowValues values;
    if (!UiTextLayout::ReadRow(UiText::BindColumns(h, &epoch), row, values)) return "the text child's style is unreadable";
    const FontFace* face = FontRegistry::Find(values.font);
    if (!face) return "the field's face is missing";
    const std::string before = r.text.substr(0, r.caret);
    const float g = UiTextLayout::MeasurePrefix(*face, values, before, before.size()).widestLine;
    const float expected = 2 + g - r.scrollX;
    if (!(g > 0) || std::fabs(r.caretX - expected) > 0.01f)
        return "the caret child stands at " + std::to_string(r.caretX) + ", the measured prefix puts it at " +
               std::to_string(expected);
    if (r.caretX < 2 || r.caretX > kFieldW - 2) return "the caret child is outside the field";
    if (r.shownText.empty() || r.text.find(r.shownText) == std::string::npos)
        return "the shown text is not a piece of the field's text";
    return {};
}

Field& TheField() {
    static Field* field = [] {
        auto* f = new Field();
        f->error = QvBench::StartUiTables();
        if (!f->error.empty()) return f;
        FontFaceRequest request;
        request.family = "Sans";
        const uint32_t font = FontLoad::LoadFaceFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, request);
        if (font == 0 || !FontRegistry::Find(font)) {
            f->error = "DejaVu Sans (/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) did not load";
            return f;
        }
        f->canvas = AllocateEntityId1();
        f->input = AllocateEntityId1();
        uint64_t row = 0;
        if (UiStore::SpawnCanvasRow(f->canvas, UiCanvasValues{}, 1) < 0 ||
            !UiStore::FindEntityRow(UiTables::kCanvas, f->canvas, row)) {
            f->error = "the canvas row was refused";
            return f;
        }
        QvBench::UiColumn<uint16_t>("UiCanvas", "ui_cw")[row] = uint16_t(kCanvasW);
        QvBench::UiColumn<uint16_t>("UiCanvas", "ui_ch")[row] = uint16_t(kCanvasH);
        UiElementValues v;
        v.parent = f->canvas;
        v.flags = 0x40;
        if (UiStore::SpawnElementRow(f->input, v, 1) < 0 || !WriteElementCell(f->input, "ui_canvas", f->canvas) ||
            !WriteElementCell(f->input, "ui_rx", CanvasCoord::Encode(kFieldX, kCanvasW)) ||
            !WriteElementCell(f->input, "ui_dw", kFieldW)) {
            f->error = "the input's element row was refused";
            return f;
        }
        UiTextInputValues settings;
        for (float& c : settings.textColour) c = 1.0f;
        for (float& c : settings.placeholderColour) c = 0.5f;
        UiDocDecl style;
        style.font = uint8_t(font);
        style.size_px_int = 16;
        style.ws = 3;
        f->full = FullText();
        if (!UiTextInputState::Apply(f->input, settings, style, f->full, "") || Record(*f)->text != f->full) {
            f->error = "the input did not take its 4,096 bytes";
            return f;
        }
        f->clock.Init();
        G::ResetInjectedInput();
        G::CaptureInputFrame();
        G::SwapTextInputFrame();
        G::SwapTextInputFrame();
        if (!UiFocus::Set(f->canvas, f->input)) {
            f->error = "the input did not take the focus";
            return f;
        }
        Frame(*f);
        return f;
    }();
    return *field;
}

void BM_KeystrokeIntoFullFieldWithLayout(benchmark::State& state) {
    Field& f = TheField();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    // Each run starts from the full text with the caret at kAt.
    UiTextInputState::SetText(f.input, f.full);
    UiTextInputState::SetSelection(f.input, kAt, kAt);
    Frame(f);
    const UiTextInputRecord* r = Record(f);
    if (!r || r->text != f.full || r->caret != kAt || r->anchor != kAt || !r->focused)
        return state.SkipWithError("the field is not focused with its caret at 2000");
    const uint32_t revision = r->revision;
    Keystroke(f, 'q');
    r = Record(f);
    if (r->text != f.full || r->caret != kAt || r->anchor != kAt || r->revision != revision)
        return state.SkipWithError("a key typed into the full field without a selection changed it");
    const uint32_t next = Grapheme::Next(r->text, kAt);
    UiTextInputState::SetSelection(f.input, next, kAt);
    Keystroke(f, 'q');
    r = Record(f);
    std::string replaced = f.full;
    replaced[kAt] = 'q';
    if (r->text != replaced || r->caret != kAt + 1 || r->anchor != kAt + 1)
        return state.SkipWithError("a key typed over the selected character did not replace just that character");
    if (f.system.Stats().edits != 1 || f.system.Stats().layouts != 1)
        return state.SkipWithError("the keystroke's frame did not edit and lay out once");
    const std::string why = CheckCaretChild(*r);
    if (!why.empty()) return state.SkipWithError(why.c_str());

    uint64_t layouts = 0, measures = 0;
    char key = 'c';  // puts the original character back, then 'q' again
    for (auto _ : state) {
        state.PauseTiming();
        UiTextInputState::SetSelection(f.input, kAt + 1, kAt);
        state.ResumeTiming();
        Keystroke(f, uint32_t(key));
        layouts += f.system.Stats().layouts;
        measures += f.system.Stats().measures;
        key = key == 'c' ? 'q' : 'c';
    }
    r = Record(f);
    if (r->text.size() != kTextInputMaxLength || (r->text != f.full && r->text != replaced))
        return state.SkipWithError("the timed keystrokes left a text that is not one of the two");
    state.counters["layouts_per_key"] = benchmark::Counter(double(layouts) / double(state.iterations()));
    state.counters["prefixes_per_key"] = benchmark::Counter(double(measures) / double(state.iterations()));
}
BENCHMARK(BM_KeystrokeIntoFullFieldWithLayout)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
