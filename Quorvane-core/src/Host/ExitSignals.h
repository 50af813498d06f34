#pragma once
// Ctrl+C, SIGTERM and SIGHUP as a window close: the first one is noted and wakes the main
// loop, which leaves through the program's normal exit (its shutdown and saves); a second
// one while that runs ends the process at once. Either way the exit status is
// 128 + the first signal's number.
namespace Oskeldar::Quorvane {

// Installs the handlers; once, early in main.
void InstallExitSignals();
// The eventfd to write to when a signal comes (-1: none); the main loop sleeps on it.
void SetExitSignalWake(int event_fd);
// The first signal received, 0 for none.
int ExitSignal();

}  // namespace Oskeldar::Quorvane
