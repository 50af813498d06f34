#include "Engine/ProgramServices/UiDocSlots.h"

#include "Ecs/EntityRegistry.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

UiModelState& Models() { return UiModelState::Instance(); }
UiVectorState& Vectors() { return UiVectorState::Instance(); }
UiPaintState& Paints() { return UiPaintState::Instance(); }

UiDocStateSlots DocSlots() {
    UiDocStateSlots s;
    s.setModelSource = [](uint64_t e, const std::string& source) { Models().SetSource(e, source); };
    s.forgetModel = [](uint64_t e) { Models().ForgetElement(e); };
    s.modelTexture = [](uint64_t e) { return Models().TargetId(e); };
    s.modelSourceOf = [](uint64_t e, std::string& source) { return Models().GetSource(e, source); };
    s.validateModelSource = [](const std::string& source, std::string& reason) {
        reason = UiModelState::ValidateSource(source);
        return reason.empty();
    };

    s.setVectorData = [](uint64_t e, std::shared_ptr<const UiVectorData> data, const std::string& source) {
        Vectors().SetData(e, std::move(data), source);
    };
    s.forgetVector = [](uint64_t e) { Vectors().DropDocument(e); };
    s.vectorTexture = [](uint64_t e) { return Vectors().ShownTexture(e); };
    s.vectorDataOf = [](uint64_t e, std::shared_ptr<const UiVectorData>& data, std::string& source) {
        return Vectors().GetDocument(e, data, source);
    };

    s.setPaintData = [](uint64_t e, std::shared_ptr<const UiPaintData> data) { Paints().SetData(e, std::move(data)); };
    s.forgetPaint = [](uint64_t e) { Paints().Remove(e); };
    s.paintDataOf = [](uint64_t e) {
        std::shared_ptr<const UiPaintData> data;
        Paints().GetData(e, data);
        return data;
    };

    s.configureInput = [](uint64_t e, const UiTextInputValues& values, const UiDocDecl& style,
                          const std::string& value, const std::string& placeholder) {
        UiTextInputState::Apply(e, values, style, value, placeholder);
        return UiTextInputState::Find(e) != nullptr;
    };
    s.removeInput = [](uint64_t e) { UiTextInputState::Remove(e); };
    s.findInput = [](uint64_t e, std::string& stored, uint32_t& capacity) {
        const UiTextInputRecord* r = UiTextInputState::Find(e);
        if (!r) return false;
        stored = r->text;
        capacity = r->maxLength;
        return true;
    };
    s.readInputStyle = [](uint64_t e, UiDocDecl& style) { return UiTextInputState::ReadTextStyle(e, style); };
    s.inputTextsOf = [](uint64_t e, std::string& value, std::string& placeholder) {
        return UiTextInputState::GetText(e, value) && UiTextInputState::GetPlaceholder(e, placeholder);
    };
    return s;
}

UiReleaseSlots ReleaseSlots() {
    UiReleaseSlots s;
    // The children go with the released entities, so the record alone is erased here.
    s.takeTextInput = [](uint64_t e, uint64_t auxiliary[3]) {
        const UiTextInputRecord* r = UiTextInputState::Find(e);
        if (!r) return false;
        auxiliary[0] = r->selectionChild;
        auxiliary[1] = r->textChild;
        auxiliary[2] = r->caretChild;
        UiTextInputState::Erase(e);
        return true;
    };
    s.forgetImages = [](const std::vector<uint64_t>& ascending) { UiImageState::Instance().ForgetElements(ascending); };
    s.forgetVectors = [](const std::vector<uint64_t>& ascending) { Vectors().DropDocuments(ascending); };
    s.forgetModels = [](const std::vector<uint64_t>& ascending) { Models().ForgetElements(ascending); };
    s.forgetPaints = [](const std::vector<uint64_t>& ascending) { Paints().RemoveMany(ascending); };
    return s;
}

}  // namespace

void InstallUiDocStateSlots() {
    UiDoc::SetStateSlots(DocSlots());
    UiStore::SetReleaseSlots(ReleaseSlots());
    // A re-applied input without tcase= keeps its live text transform: its glyphs follow it.
    UiDoc::SetLiveInputCaseLookup([](std::string_view name, uint8_t& mode) {
        const uint64_t e = EntityRegistry::Instance().FindByName(name);
        UiDocDecl style;
        if (e == 0 || !UiTextInputState::ReadTextStyle(e, style)) return false;
        mode = style.tcase;
        return true;
    });
}

}  // namespace Oskeldar::Quorvane::Ui
