#pragma once
#include "Support/EngineTestSupport.h"

namespace QvWinTest = QvTest;
