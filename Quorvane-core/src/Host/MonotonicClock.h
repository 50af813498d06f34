#pragma once
// The engine's one monotonic clock reading: nanoseconds on the steady clock, comparable
// across threads within the process. Any thread.
#include <cstdint>

namespace Oskeldar::Quorvane {

int64_t SteadyNowNs();

}  // namespace Oskeldar::Quorvane
