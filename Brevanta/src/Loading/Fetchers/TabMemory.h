#pragma once
// A tab's compile memory over the real compile record: the arenas of the parse, style and
// cascade stores with the buffer the uidoc text is written into.
#include "Loading/SpareMemory.h"
#include "Loading/Tool/SnapshotCompile.h"

namespace Oskeldar::Brevanta::Browser {

using CompileMemory = Tool::UiDocMemory;

class TabMemory final : public BasicTabMemory<CompileMemory> {};

}  // namespace Oskeldar::Brevanta::Browser
