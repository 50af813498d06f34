#include "Ui/Fonts/FontCook.h"

#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Ui/Fonts/Charset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Oskeldar::Quorvane::Ui::FontCook {
namespace {

RenameFn& Rename() {
    static RenameFn fn = &std::rename;
    return fn;
}

std::string SidecarPath(const std::string& sourcePath) { return sourcePath + ".mt"; }

SidecarTree ReadSidecar(const std::string& sourcePath) {
    const std::string path = SidecarPath(sourcePath);
    if (PathExistsQuiet(path)) return Sidecar::ReadFile(path);
    SidecarTree root;
    root.value = "root";
    return root;
}

// "key:" with nothing after the colon parses as a block whose value is its own key; to
// the cook that is a key present with an empty value.
std::string SettingValue(const SidecarTree& tree, const std::string& key) {
    const auto it = tree.children.find(key);
    if (it == tree.children.end()) return {};
    const SidecarTree& child = it->second;
    if (child.value == key && child.children.empty() && child.items.empty()) return {};
    return child.value;
}

// Why a file cannot be written: the write queue logs its own failure but keeps no code.
std::string WriteErrorOf(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::unlink(path.c_str());
    }
    if (fd >= 0) {
        ::close(fd);
        return "the asset write queue refused the write";
    }
    return std::strerror(errno);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// As strtoul reads a u32: blanks, a sign (a minus wraps), digits; text after them ignored.
bool ReadUnsigned(const std::string& key, const std::string& value, uint32_t maximum, uint32_t& out,
                  std::string& error) {
    size_t i = 0;
    while (i < value.size() && IsSpace(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    uint64_t n = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        n = n * 10 + uint64_t(value[i] - '0');
        if (n > 0xFFFFFFFFull) overflow = true, n = 0xFFFFFFFFull + 1;
    }
    if (digits == 0 || overflow) {
        error = key + " = '" + value + "' is not a number";
        return false;
    }
    const uint32_t v = negative ? uint32_t(0u - uint32_t(n)) : uint32_t(n);
    if (v == 0 || v > maximum) {
        error = key + " = '" + value + "' is outside 1.." + std::to_string(maximum);
        return false;
    }
    out = v;
    return true;
}

bool ReadPositive(const std::string& key, const std::string& value, float& out, std::string& error) {
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (end == text || errno == ERANGE) {
        error = key + " = '" + value + "' is not a number";
        return false;
    }
    if (!(v > 0.0f)) {
        error = key + " = '" + value + "' must be positive";
        return false;
    }
    out = v;
    return true;
}

}  // namespace

SdfBakeSettings DefaultSettings() {
    SdfBakeSettings s;
    s.bakePx = 48;
    s.sdfPadding = 4;
    s.distanceRange = 8.0f;
    s.atlasWidth = 512;
    s.charset = FontLoad::kDefaultCharset;
    s.emScale = false;
    s.probeKerning = true;
    return s;
}

std::string CookedPath(const std::string& libraryDir, uint64_t uuid) {
    return libraryDir + "/" + FormatHex64(uuid) + ".qvfont";
}

void SetRenameForTesting(RenameFn fn) { Rename() = fn ? fn : &std::rename; }

bool ReadSettings(const std::string& sourcePath, SdfBakeSettings& settings, std::string& error) {
    settings = DefaultSettings();
    const SidecarTree tree = ReadSidecar(sourcePath);
    uint32_t px = settings.bakePx, padding = settings.sdfPadding, width = settings.atlasWidth;
    struct IntegerKey {
        const char* key;
        uint32_t maximum;
        uint32_t* out;
    } integers[] = {{"bakePx", 512, &px}, {"sdfPadding", 64, &padding}, {"atlasWidth", 4096, &width}};
    for (const IntegerKey& k : integers) {
        const std::string v = SettingValue(tree, k.key);
        if (!v.empty() && !ReadUnsigned(k.key, v, k.maximum, *k.out, error)) return false;
    }
    float range = settings.distanceRange;
    if (const std::string v = SettingValue(tree, "distanceRange"); !v.empty() &&
        !ReadPositive("distanceRange", v, range, error))
        return false;
    settings.bakePx = uint16_t(px);
    settings.sdfPadding = uint8_t(padding);
    settings.atlasWidth = uint16_t(width);
    settings.distanceRange = range;
    if (const std::string v = SettingValue(tree, "charset"); !v.empty()) settings.charset = v;
    ParsedCharset parsed;
    return FontLoad::ParseCharset(settings.charset, parsed, error);
}

bool IsFresh(const std::string& cookedPath, const std::string& sourcePath, const SdfBakeSettings& settings) {
    return AssetCooking::IsCookedFresh(cookedPath, SidecarPath(sourcePath), sourcePath, SdfBake::BakeKey(settings),
                                       kCookVersion);
}

bool CookSource(const std::string& sourcePath, const SdfBakeSettings& settings, const std::string& cookedPath,
                std::string& error) {
    SdfBakeResult baked;
    if (!SdfBake::BakeFile(sourcePath, settings, baked, error)) return false;
    const std::string temporary = cookedPath + ".cooking";
    if (!QvFont::WriteFile(temporary, baked.font)) {
        std::remove(temporary.c_str());
        error = "QvFont::WriteFile refused " + temporary;
        return false;
    }
    // rename replaces the target atomically here: on failure the previous cooked file
    // stays, and only the temporary goes.
    errno = 0;
    if (Rename()(temporary.c_str(), cookedPath.c_str()) != 0) {
        const int code = errno;
        std::remove(temporary.c_str());
        error = "could not name " + temporary + " as " + cookedPath + " (" + std::strerror(code) + ")";
        return false;
    }
    return true;
}

void RecordCook(const std::string& sourcePath, uint64_t uuid, const SdfBakeSettings& settings) {
    SidecarTree tree = ReadSidecar(sourcePath);
    if (!tree.children.count("uuid")) tree.Child("uuid").value = FormatHex64(uuid);
    bool present = false;
    CookedHeader::Write(tree, AssetCooking::SourceHash(sourcePath, SdfBake::BakeKey(settings), present), kCookVersion);
    const std::string path = SidecarPath(sourcePath);
    const std::string text = Sidecar::ToText(tree);
    // Boots of many project folders share one sidecar (the engine's own face): only a
    // stamp that changes is written.
    if (AssetSidecarFileHolds(path, text, true)) return;
    if (!writeAssetSidecarFileFromEnv(path, text, true)) {
        LogWarn("[FontBoot] could not record the cook of " + sourcePath + " in its sidecar (" + WriteErrorOf(path) +
                ") -- it is cooked again at the next boot");
    }
}

CookOutcome Ensure(uint64_t uuid, const std::string& sourcePath, const std::string& libraryDir, std::string& error) {
    const size_t slash = sourcePath.find_last_of('/');
    const size_t dot = sourcePath.rfind('.');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : sourcePath.substr(dot);
    std::string lower = extension;
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != ".ttf" && lower != ".otf") {
        error = extension + " is not a font source this cook can read (.ttf, .otf)";
        return CookOutcome::Failed;
    }
    SdfBakeSettings settings;
    if (!ReadSettings(sourcePath, settings, error)) return CookOutcome::Failed;
    const std::string cooked = CookedPath(libraryDir, uuid);
    if (IsFresh(cooked, sourcePath, settings)) return CookOutcome::Fresh;
    createDirectoriesLogged(libraryDir);
    if (!CookSource(sourcePath, settings, cooked, error)) return CookOutcome::Failed;
    RecordCook(sourcePath, uuid, settings);
    return CookOutcome::Cooked;
}

}  // namespace Oskeldar::Quorvane::Ui::FontCook
