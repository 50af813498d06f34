#pragma once
// Hands a folder or file to the desktop's opener ("xdg-open"). The path is one element of
// an argument vector and never meets a shell, so spaces, ";" or "$(...)" in a profile
// path cannot run anything. Any thread; blocks until the opener itself has exited (it
// starts the handler in the background).
#include <string_view>

namespace Oskeldar::Brevanta::Browser {

// True when the opener ran and reported success.
bool OpenInShell(std::string_view path);

}  // namespace Oskeldar::Brevanta::Browser
