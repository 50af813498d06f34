#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Ui/Documents/ImageSource.h"

using Oskeldar::Quorvane::Ui::UiDoc::CheckImageSource;

namespace {

TEST(ImageSource, OnlyARegularFileAtAnAbsolutePathPasses) {
    char pattern[] = "/tmp/qv-image-src-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string file = (dir / "a.png").string();
    std::ofstream(file) << "png";
    const std::string link = (dir / "link.png").string();
    std::filesystem::create_symlink(file, link);
    const std::string dangling = (dir / "dangling.png").string();
    std::filesystem::create_symlink(dir / "nothing.png", dangling);
    const std::string missing = (dir / "missing.png").string();

    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"", "src= is empty"},
        {"images/a.png", "src='images/a.png' is not an absolute path"},
        {"C:", "src='C:' is not an absolute path"},
        {"C:a.png", "src='C:a.png' is not an absolute path"},
        {"C:/a.png", "src='C:/a.png' is not an absolute path"},
        {"//host/share/a.png", "src='//host/share/a.png' is not an absolute path"},
        {"\\\\host\\share\\a.png", "src='\\\\host\\share\\a.png' is not an absolute path"},
        {missing, "no file at '" + missing + "'"},
        {dir.string(), "no file at '" + dir.string() + "'"},
        {dangling, "no file at '" + dangling + "'"},
        {file, ""},
        {link, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckImageSource(c.source), c.expected) << c.source;
    std::filesystem::remove_all(dir);
}

}  // namespace
