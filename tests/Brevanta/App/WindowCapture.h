#pragma once
// The browser's windows on the test's X server, found and read back as a window manager
// or a screen grabber would.
#include "Support/XWindows.h"

namespace BrowserProgramTest {

using QvTest::Capture;
using QvTest::ClosableWindowsOf;
using QvTest::IgnoreXError;
using QvTest::OpenDisplay;
using QvTest::SendDelete;

}  // namespace BrowserProgramTest
