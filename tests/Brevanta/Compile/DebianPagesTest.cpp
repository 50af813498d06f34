// The HTML pages Debian installs as package documentation, compiled as a new user would
// open them, with their local sheets and images read from disk: every package's pages, up
// to 400 of each spread over its tree (rust-doc alone holds 32,101 of the 48,828 pages the
// install script's test data brings, which ran past the time limit on a loaded machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadLocal(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    const fs::path path(std::string(url.substr(scheme.size())));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    // In one read of the file's size: a character at a time through istreambuf_iterator was
    // a fifth of the program's time over the pages, their sheets and their images.
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    std::string bytes(ec ? 0 : static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool BudgetCode(Core::Error e) {
    return e == Core::Error::ArenaFull || e == Core::Error::CountOverBudget || e == Core::Error::LengthOverBudget ||
           e == Core::Error::AtomTableFull;
}

constexpr std::size_t kPagesPerPackage = 400;

TEST(DebianPages, EveryPackagesDocumentationPagesCompile) {
    const fs::path root = "/usr/share/doc";
    std::vector<fs::path> pages;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if ((ext == ".html" || ext == ".htm") && it->is_regular_file()) pages.push_back(it->path());
    }
    if (pages.empty()) GTEST_SKIP() << "no HTML pages under " << root;
    std::sort(pages.begin(), pages.end());
    {
        // Each package folder's pages, every n-th so that at most kPagesPerPackage stay. The
        // package is the page's first folder below the root, cut lexically: fs::relative
        // resolves both paths on the disk, two realpaths a page for 49,000 pages.
        const auto packageOf = [&root](const fs::path& page) { return *page.lexically_relative(root).begin(); };
        std::vector<fs::path> kept;
        for (std::size_t first = 0; first < pages.size();) {
            const fs::path package = packageOf(pages[first]);
            std::size_t end = first;
            while (end < pages.size() && packageOf(pages[end]) == package) ++end;
            const std::size_t step = (end - first + kPagesPerPackage - 1) / kPagesPerPackage;
            for (std::size_t i = first; i < end; i += step) kept.push_back(pages[i]);
            first = end;
        }
        pages.swap(kept);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Each page costs the sanitizer build many times its plain compile: every 16th of them.
    std::vector<fs::path> every16th;
    for (size_t i = 0; i < pages.size(); i += 16) every16th.push_back(pages[i]);
    pages.swap(every16th);
#endif

    std::map<int, int> codes, reports;
    int compiled = 0, budget = 0, images = 0, sheets = 0;
    for (const fs::path& p : pages) {
        const auto html = ReadLocal("file://" + p.string());
        ASSERT_TRUE(html) << p;
        // What the loaders hand out stays alive until the compile returns.
        std::vector<std::unique_ptr<std::string>> held;
        PageSource source;
        source.url = "file://" + p.string();
        source.sheet = [&](std::string_view url) -> std::optional<LoadedSheet> {
            auto text = ReadLocal(url);
            if (!text) return std::nullopt;
            held.push_back(std::make_unique<std::string>(std::move(*text)));
            ++sheets;
            return LoadedSheet{*held.back(), std::string(url), {}};
        };
        source.image = [&](std::string_view url) -> std::optional<LoadedImage> {
            auto bytes = ReadLocal(url);
            if (!bytes) return std::nullopt;
            held.push_back(std::make_unique<std::string>(std::move(*bytes)));
            return LoadedImage{std::string(url), {reinterpret_cast<const std::uint8_t*>(held.back()->data()), held.back()->size()}};
        };
        std::string_view component;
        auto page = ParseAndCompile({reinterpret_cast<const unsigned char*>(html->data()), html->size()}, source, CompileMemory(),
                                    &component);
        if (!page) {
            EXPECT_TRUE(BudgetCode(page.error())) << p << ": " << Core::ErrorName(page.error()) << " " << component;
            ++budget;
            continue;
        }
        ++compiled;
        images += static_cast<int>(page->images.Size());
        for (const Untranslated& u : page->untranslated) {
            if (u.source == kFromResource) ++codes[u.code];
            if (u.source == kFromStyle) ++reports[u.code];
        }
    }
    std::string summary = std::to_string(pages.size()) + " pages: " + std::to_string(compiled) + " compiled, " +
                          std::to_string(budget) + " stopped by a budget; " + std::to_string(sheets) + " sheets and " +
                          std::to_string(images) + " image rows; resource codes";
    for (const auto& [code, n] : codes) summary += " " + std::to_string(code) + ":" + std::to_string(n);
    summary += "; report kinds";
    for (const auto& [kind, n] : reports) summary += " " + std::to_string(kind) + ":" + std::to_string(n);
    std::cout << summary << "\n";
    RecordProperty("summary", summary);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
