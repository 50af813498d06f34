#include <algorithm>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/Media/Model/UiModelState.h"

namespace Oskeldar::Brevanta::Browser {

struct ModelLoadReport ModelLoadReport() {
    using namespace Oskeldar::Quorvane;
    struct ModelLoadReport report;
    const Ecs::DoDB::TableHandle elements = Ecs::DoDB::TableHandle::FromName("UiElement");
    if (!elements.Found()) return report;
    const Ecs::DoDB::ColumnView ids = elements.GetColumn("entity_id");
    if (!ids.data) return report;
    const auto* entity = static_cast<const std::uint64_t*>(ids.data);
    const std::uint64_t rows = elements.RowCount();
    Ui::UiModelDescription d;
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (!Ui::UiModelState::Instance().DescribeElement(entity[i], d)) continue;
        if (d.State == 0) {
            ++report.pending;
        } else if (d.State == 1) {
            ++report.loaded;
        } else if (std::find(report.failures.begin(), report.failures.end(), d.Source) == report.failures.end()) {
            report.failures.push_back(d.Source);
        }
    }
    return report;
}

}  // namespace Oskeldar::Brevanta::Browser
