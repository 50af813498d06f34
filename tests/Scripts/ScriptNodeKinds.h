#pragma once
// The script tests spell node kinds through one short alias.
#include "Scripts/ScriptGraph.h"

using C = Oskeldar::Quorvane::ScriptNodeCatalog;
