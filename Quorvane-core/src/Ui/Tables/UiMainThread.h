#pragma once
// The process-wide UI state (hierarchy, canvas lists, grid track table, row stage
// commit) takes no locks: debug builds stop the process when a second thread touches it.
namespace Oskeldar::Quorvane::Ui {

#ifdef NDEBUG
inline void UiCheckMainThread(const char*) {}
#else
// The first caller's thread becomes the UI thread.
void UiCheckMainThread(const char* who);
#endif

}  // namespace Oskeldar::Quorvane::Ui
