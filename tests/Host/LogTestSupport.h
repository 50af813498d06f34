#pragma once
#include "Support/EngineTestSupport.h"
