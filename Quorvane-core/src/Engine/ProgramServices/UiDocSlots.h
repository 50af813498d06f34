#pragma once
// Connects the document runtime to the stores that keep what a document hands over: the
// text input records (value, placeholder, text style, the live text transform that the
// wanted glyphs follow), the model, vector and paint states,
// and, for released entities, those and the image state. Main thread, before boot.
namespace Oskeldar::Quorvane::Ui {

void InstallUiDocStateSlots();

}  // namespace Oskeldar::Quorvane::Ui
