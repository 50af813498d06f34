#include "Ui/NodeRows/UiColumns.h"

#include <cstring>
#include <string>

#include "Ecs/RowBuilder.h"

namespace Oskeldar::Quorvane::Ui {

bool UiBuilderSink::Write(const char* name, uint8_t type, uint32_t lanes, const void* values) {
    if (lanes <= 1 || !name || !values) return builder.SetColumn(name, uint32_t(type), lanes, values);
    // The UI tables declare their vector columns lane by lane (pos_0, pos_1, ...), and the
    // shape match takes a lane column only from a single-lane write.
    static const uint32_t kLaneBytes[8] = {4, 2, 2, 1, 2, 4, 8, 0};
    if (type > 7 || kLaneBytes[type] == 0) return builder.SetColumn(name, uint32_t(type), lanes, values);
    const auto* bytes = static_cast<const uint8_t*>(values);
    bool all = true;
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        const std::string laneName = std::string(name) + "_" + std::to_string(lane);
        all = builder.SetColumn(laneName.c_str(), uint32_t(type), 1, bytes + lane * kLaneBytes[type]) && all;
    }
    return all;
}

}  // namespace Oskeldar::Quorvane::Ui
