// Outside HTML through the page compile, the cascade and the translation: every
// translated document must be one that UiDoc::Parse accepts whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PageUidoc.h"
#include "Ui/Documents/UiDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const auto t = Oskeldar::Brevanta::PageUidoc::TranslateHtml(html, "file:///fuzz/page.html", 1280, 720);
    if (!t.ok) return 0;
    if (!Oskeldar::Quorvane::Ui::UiDoc::Parse(t.output.text).ok) std::abort();
    return 0;
}
