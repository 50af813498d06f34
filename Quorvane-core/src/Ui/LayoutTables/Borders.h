#pragma once
// The borders to draw: one record per UiBox row with a visible side, sorted by entity id
// so that a drawer finds an element's borders by bisection. Main thread only, as the
// table it reads.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiBorderRecord {
    uint64_t entity = 0;
    float width[4] = {};     // left, top, right, bottom in px
    uint32_t colour[4] = {};  // alpha in the top byte
};

struct UiBorderList {
    const UiBorderRecord* first = nullptr;
    uint64_t count = 0;
};

namespace UiBorders {
// Refills records from the UiBox table; {null, 0} when the table, a column or a row is missing.
UiBorderList Gather(std::vector<UiBorderRecord>& records);
}

}  // namespace Oskeldar::Quorvane::Ui
