#pragma once
// The graphics tests share the engine's scratch-directory fixture and log readers.
#include "Support/EngineTestSupport.h"
#include "graphics/GraphicsDevice.h"

namespace QvGfxTest = QvTest;
