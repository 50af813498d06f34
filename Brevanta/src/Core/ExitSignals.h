#pragma once
// The engine's exit signals (Host/ExitSignals.h), under the browser's names.
#include "Host/ExitSignals.h"

namespace Oskeldar::Brevanta::Core {

using Quorvane::ExitSignal;
using Quorvane::InstallExitSignals;
using Quorvane::SetExitSignalWake;

}  // namespace Oskeldar::Brevanta::Core
