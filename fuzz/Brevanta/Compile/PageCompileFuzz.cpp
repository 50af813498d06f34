// Whole compiles from arbitrary input: the HTML, then after each NUL byte one resource,
// offered as the sheet "s<i>.css", the image "i<i>.png" and the model "m<i>.glb" (i from 0).
// Malformed markup, CSS, images and models never fail the compile: only budget codes and
// an invalid encoding in a sheet may. Missing resources are untranslated records.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "Compile/PageCompile.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Compile;

namespace {
bool Allowed(Core::Error e) {
    return e == Core::Error::ArenaFull || e == Core::Error::CountOverBudget || e == Core::Error::LengthOverBudget ||
           e == Core::Error::AtomTableFull || e == Core::Error::InvalidUtf8;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t cut = all.find('\0');
    const std::string_view html = all.substr(0, cut);
    std::map<std::string, std::string> resources;
    for (int i = 0; cut != std::string_view::npos; ++i) {
        const std::size_t next = all.find('\0', cut + 1);
        const std::string text(all.substr(cut + 1, next == std::string_view::npos ? std::string_view::npos : next - cut - 1));
        for (const char* name : {"s", "i", "m"})
            resources[std::string("http://f/") + name + std::to_string(i) + (name[0] == 's' ? ".css" : name[0] == 'i' ? ".png" : ".glb")] = text;
        cut = next;
    }
    auto find = [&](std::string_view url) -> const std::string* {
        const auto it = resources.find(std::string(url));
        return it == resources.end() ? nullptr : &it->second;
    };
    PageSource source;
    source.url = "http://f/page.html";
    source.models = 1;
    source.modernImageTypes = size % 2;
    source.devicePixelRatio = 1 + (size % 3);
    source.sheet = [&](std::string_view url) -> std::optional<LoadedSheet> {
        if (const std::string* t = find(url)) return LoadedSheet{*t, std::string(url), {}};
        return std::nullopt;
    };
    source.image = [&](std::string_view url) -> std::optional<LoadedImage> {
        if (const std::string* t = find(url))
            return LoadedImage{std::string(url), {reinterpret_cast<const std::uint8_t*>(t->data()), t->size()}};
        return std::nullopt;
    };
    source.model = [&](std::string_view url) {
        LoadedModel m;
        if (const std::string* t = find(url)) {
            m.state = 2;
            m.url = std::string(url);
            m.bytes = {reinterpret_cast<const std::uint8_t*>(t->data()), t->size()};
            m.byteCount = t->size();
        }
        return m;
    };
    auto page = ParseAndCompile(std::span<const unsigned char>(data, html.size()), source, CompileMemory());
    if (!page) {
        if (!Allowed(page.error())) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < page->images.Size(); ++i)
        if (page->images.row[i] >= page->nodes.Size()) std::abort();
    for (const Untranslated& u : page->untranslated)
        if (u.source == kFromResource && u.index >= 0 && (u.code == kImageNotLoaded || u.code == kImageNotRecognised) &&
            std::size_t(u.index) >= page->images.Size())
            std::abort();
    // A second compile of the same page for a phone.
    source.viewport.width = 390;
    source.viewport.mobile = 1;
    auto again = CompileParsed(std::move(*page), source);
    if (!again && !Allowed(again.error())) std::abort();
    return 0;
}
