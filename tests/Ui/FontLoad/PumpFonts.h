#pragma once
// Pumps the run-time font loads of a test with workers until none is pending.
#include "Support/WaitFor.h"
#include "Ui/FontLoad/RuntimeFonts.h"

#include <chrono>

namespace FontLoadTest {

// False when loads were still pending at the deadline (a bake on a loaded machine takes
// seconds).
inline bool PumpFontsUntilIdle() {
    namespace Ui = Oskeldar::Quorvane::Ui;
    return QvTest::WaitFor(
        [] {
            Ui::UiFonts::Pump();
            return Ui::UiFonts::PendingJobCount() == 0;
        },
        QvTest::kBackgroundDeadline, std::chrono::milliseconds(2));
}

}  // namespace FontLoadTest
