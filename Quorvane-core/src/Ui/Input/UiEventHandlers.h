#pragma once
// Callbacks bound to an element (by id, or by name so that they follow the element across
// re-creation) that the UI input tick calls with the log's new records. Dispatch may be
// called again from inside a callback. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ui/Input/UiEventLog.h"

namespace Oskeldar::Quorvane::Ui {

struct UiEventHandler {
    uint32_t id = 0;
    uint64_t entity = 0;     // 0: not bound yet
    std::string entityName;  // not empty: bound by name; entity caches its current id
    uint8_t kindMask = 0;    // 0 every kind
    std::shared_ptr<const std::function<void(const UiEventRecord&)>> callback;
};

namespace UiEventHandlers {
// The process-wide registry; an embedding adds and removes handlers directly.
std::vector<UiEventHandler>& Registry();
// Delivers the log's new records to the handlers; the number of callback calls.
uint32_t Dispatch();
}  // namespace UiEventHandlers

}  // namespace Oskeldar::Quorvane::Ui
