#pragma once
// The system's socket error numbers as the network stack's codes: one table for the
// status a completed operation carries, one for a call that failed at once.
#include "Core/Error.h"

namespace Oskeldar::Brevanta::Net::Platform {

// 0 is success; the caller does not ask for it.
Core::Error CompletionStatusError(int systemError);
Core::Error SocketCallError(int systemError);

}  // namespace Oskeldar::Brevanta::Net::Platform
