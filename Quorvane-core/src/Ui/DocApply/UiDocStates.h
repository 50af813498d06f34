#pragma once
// The side stores an applied document hands its models, vectors, paints and text inputs
// to. They belong to the UI media and UI systems, which fill these slots when they start;
// an empty slot keeps what the document gave and nothing more: no model or vector is
// loaded and none has a texture slot, paint data is not kept, and a text input keeps its
// row with the value as given. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;
struct UiPaintData;
struct UiDocDecl;
struct UiTextInputValues;

struct UiDocStateSlots {
    void (*setModelSource)(uint64_t entity, const std::string& source) = nullptr;
    void (*forgetModel)(uint64_t entity) = nullptr;
    uint32_t (*modelTexture)(uint64_t entity) = nullptr;  // 0: none ready
    bool (*modelSourceOf)(uint64_t entity, std::string& source) = nullptr;
    // False with the reason when the source cannot be used.
    bool (*validateModelSource)(const std::string& source, std::string& reason) = nullptr;

    // Null data: the element draws nothing.
    void (*setVectorData)(uint64_t entity, std::shared_ptr<const UiVectorData> data, const std::string& source) = nullptr;
    void (*forgetVector)(uint64_t entity) = nullptr;
    uint32_t (*vectorTexture)(uint64_t entity) = nullptr;
    bool (*vectorDataOf)(uint64_t entity, std::shared_ptr<const UiVectorData>& data, std::string& source) = nullptr;

    void (*setPaintData)(uint64_t entity, std::shared_ptr<const UiPaintData> data) = nullptr;
    void (*forgetPaint)(uint64_t entity) = nullptr;
    std::shared_ptr<const UiPaintData> (*paintDataOf)(uint64_t entity) = nullptr;

    // Adds or rewrites the UiTextInput row and the input's record, stores the value (as
    // the field keeps it) and the placeholder, and styles the input's text; false when the
    // element has no UiElement row. `style` holds the text style fields of a declaration.
    bool (*configureInput)(uint64_t entity, const UiTextInputValues& values, const UiDocDecl& style,
                           const std::string& value, const std::string& placeholder) = nullptr;
    void (*removeInput)(uint64_t entity) = nullptr;
    // The stored text and the field's capacity in bytes; false without a record.
    bool (*findInput)(uint64_t entity, std::string& stored, uint32_t& capacity) = nullptr;
    bool (*readInputStyle)(uint64_t entity, UiDocDecl& style) = nullptr;
    bool (*inputTextsOf)(uint64_t entity, std::string& value, std::string& placeholder) = nullptr;
};

namespace UiDoc {
void SetStateSlots(const UiDocStateSlots& slots);
const UiDocStateSlots& StateSlots();
}  // namespace UiDoc

}  // namespace Oskeldar::Quorvane::Ui
