#pragma once
// The reader's preferences, kept in the profile folder's "Preferences.txt": one
// "name: value" line each, '#' starts a comment. Today they are the preference media
// features a page's style sheets may ask for ("prefers-color-scheme: dark").
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Browser {

inline constexpr std::string_view kPreferencesFileName = "Preferences.txt";

struct ReaderPreferences {
    std::uint8_t media = 0;  // packed as Css/MediaQuery.h says; 0 is light with no preference
    // One line per line that was not taken, "NAME:LINE: why"; the rest still count.
    std::vector<std::string> problems;
};

// `name` is what the problem lines call the file.
ReaderPreferences ParseReaderPreferences(std::string_view text, std::string_view name);
// A missing file gives the defaults with no problem; one that cannot be read says so.
ReaderPreferences ReadReaderPreferences(const std::filesystem::path& file);

}  // namespace Oskeldar::Brevanta::Browser
