#pragma once
#include "Support/EngineTestSupport.h"

namespace HostTest = QvTest;
