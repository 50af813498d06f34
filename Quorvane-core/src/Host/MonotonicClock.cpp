#include "Host/MonotonicClock.h"

#include <chrono>

namespace Oskeldar::Quorvane {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace Oskeldar::Quorvane
