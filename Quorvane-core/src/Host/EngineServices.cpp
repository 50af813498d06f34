#include "Host/EngineServices.h"

#include "Host/Log.h"

#include <set>
#include <string_view>

namespace Oskeldar::Quorvane {

namespace {
EngineServices& Store() {
    static EngineServices services;
    return services;
}

std::set<std::string_view>& Noted() {
    static std::set<std::string_view> noted;
    return noted;
}
}  // namespace

const EngineServices& Services() { return Store(); }
EngineServices& MutableEngineServices() { return Store(); }

void NoteEmptySlot(const char* what) {
    if (!what || !Noted().insert(what).second) return;
    LogInfo(std::string("[Host] no ") + what + " installed: skipped");
}

void ResetEmptySlotNotes() { Noted().clear(); }

}  // namespace Oskeldar::Quorvane
