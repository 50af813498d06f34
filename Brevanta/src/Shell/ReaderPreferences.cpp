#include "Shell/ReaderPreferences.h"

#include <fstream>
#include <system_error>

#include "Css/MediaQuery.h"
#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Browser {

ReaderPreferences ParseReaderPreferences(std::string_view text, std::string_view name) {
    ReaderPreferences out;
    std::uint32_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = Quorvane::TrimSpaceTab(line);
        if (line.empty()) continue;
        auto problem = [&](std::string_view why) {
            out.problems.push_back(std::string(name) + ":" + std::to_string(number) + ": " + std::string(why));
        };
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            problem("a line is \"name: value\", not \"" + std::string(line) + "\"");
            continue;
        }
        const std::string_view key = Quorvane::TrimSpaceTab(line.substr(0, colon));
        const std::string_view value = Quorvane::TrimSpaceTab(line.substr(colon + 1));
        if (Css::MediaPreferenceAnswer(0, key).empty()) {
            problem("no preference is called \"" + std::string(key) + "\"");
        } else if (!Css::SetMediaPreference(out.media, key, value)) {
            problem(std::string(key) + " takes no value \"" + std::string(value) + "\"");
        }
    }
    return out;
}

ReaderPreferences ReadReaderPreferences(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // A preferences file is a few lines; a larger one is not read at all.
    constexpr std::size_t kMaxBytes = 64 * 1024;
    if (in) {
        text.resize(kMaxBytes + 1);
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(std::size_t(in.gcount()));
    }
    ReaderPreferences out;
    if (!in && !in.eof()) {
        out.problems.push_back(file.string() + ": cannot be read");
    } else if (text.size() > kMaxBytes) {
        out.problems.push_back(file.string() + ": longer than 64 KiB, so not read");
    } else {
        out = ParseReaderPreferences(text, file.string());
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
