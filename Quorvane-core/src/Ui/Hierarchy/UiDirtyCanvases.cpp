#include "Ui/Hierarchy/UiDirtyCanvases.h"

#include <algorithm>

#include "Ui/Tables/UiMainThread.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

struct Lists {
    std::vector<uint64_t> dirty;
    std::vector<uint64_t> scrolled;
    std::vector<uint64_t> texts;
    uint32_t cullGeneration = 0;
};

Lists& TheLists() {
    static Lists* lists = new Lists();  // outlives static destructors that may still mark
    UiCheckMainThread("UiDirtyCanvases");
    return *lists;
}

bool Listed(const std::vector<uint64_t>& list, uint64_t canvas) {
    return std::find(list.begin(), list.end(), canvas) != list.end();
}

void Append(std::vector<uint64_t>& list, uint64_t canvas) {
    if (canvas != 0 && !Listed(list, canvas)) list.push_back(canvas);
}

}  // namespace

namespace UiDirtyCanvases {

void Mark(uint64_t canvas) { Append(TheLists().dirty, canvas); }

void MarkScrolled(uint64_t canvas) { Append(TheLists().scrolled, canvas); }

void MarkText(uint64_t element) {
    if (element != 0) TheLists().texts.push_back(element);  // repeats are harmless downstream
}

void TakeText(std::vector<uint64_t>& out) {
    Lists& l = TheLists();
    out.assign(l.texts.begin(), l.texts.end());
    l.texts.clear();
}

void Take(std::vector<uint64_t>& out) {
    Lists& l = TheLists();
    out.assign(l.dirty.begin(), l.dirty.end());
    l.dirty.clear();
}

void TakeScrolled(std::vector<uint64_t>& out) {
    Lists& l = TheLists();
    for (uint64_t canvas : l.scrolled) Append(out, canvas);
    l.scrolled.clear();
}

void Clear() {
    Lists& l = TheLists();
    l.dirty.clear();
    l.scrolled.clear();
    l.texts.clear();
}

uint32_t Count() {
    const Lists& l = TheLists();
    return static_cast<uint32_t>(l.dirty.size() + l.texts.size());
}

}  // namespace UiDirtyCanvases

namespace UiCullGeneration {
uint32_t Get() { return TheLists().cullGeneration; }
void Bump() { ++TheLists().cullGeneration; }
}  // namespace UiCullGeneration

}  // namespace Oskeldar::Quorvane::Ui
