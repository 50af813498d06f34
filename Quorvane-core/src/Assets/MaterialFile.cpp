#include "MaterialFile.h"

#include "CookStamps.h"
#include "Sidecar.h"
#include "VertexLayoutText.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Oskeldar::Quorvane {
namespace {

const char* const kKindWords[6] = {"float", "vec2", "vec3", "color", "texture", "cubemap"};

// A hexadecimal stream read, 0 when nothing reads.
uint64_t ReadHex(const std::string& text) {
    std::istringstream in(text);
    uint64_t value = 0;
    if (!(in >> std::hex >> value)) return 0;
    return value;
}

// strtof's reading: false for no number or one out of range.
bool ReadFloat(const std::string& text, float& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    out = v;
    return true;
}

// A model's sidecar text; most models have none, which is no failure worth a message. One
// that is there and will not read still gets readTextFile's message.
std::string SidecarTextIfAny(const std::string& modelPath) {
    const std::string path = modelPath + ".mt";
    std::string bytes;
    if (ReadWholeFile(path, bytes)) return TextModeText(std::move(bytes));
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? readTextFile(path) : std::string();
}

std::string FloatText(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool ReadBoolWord(const std::string& word, bool& out) {
    if (word == "1" || word == "true" || word == "True" || word == "TRUE") {
        out = true;
        return true;
    }
    if (word == "0" || word == "false" || word == "False" || word == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

bool MaterialProperty::ParseKind(const std::string& word, MaterialProperty& out) {
    for (uint8_t k = 0; k < 6; ++k)
        if (word == kKindWords[k]) {
            out.kind = k;
            return true;
        }
    out.kind = 3;
    return false;
}

bool MaterialProperty::Parse(const std::string& text, MaterialProperty& out) {
    const std::vector<std::string> fields = SplitCommaList(text);
    if (fields.size() < 2) return false;
    out.name = fields[0];
    ParseKind(fields[1], out);
    if (out.kind == 5) {
        for (size_t i = 0; i < 6; ++i) out.faces[i] = 2 + i < fields.size() ? ReadHex(fields[2 + i]) : 0;
        out.texture = out.faces[0];
    } else if (out.kind == 4) {
        out.texture = fields.size() > 2 ? ReadHex(fields[2]) : 0;
    } else {
        out.values = {1.0f, 1.0f, 1.0f, 1.0f};
        for (size_t i = 0; i < 4 && 2 + i < fields.size(); ++i) {
            float v = 1.0f;
            if (ReadFloat(fields[2 + i], v)) out.values[i] = v;
        }
    }
    return true;
}

std::string MaterialProperty::ToText(const MaterialProperty& property) {
    std::string text = property.name + "," + kKindWords[property.kind < 6 ? property.kind : 3];
    if (property.kind == 5) {
        for (uint64_t face : property.faces) text += "," + FormatHex64(face);
    } else if (property.kind == 4) {
        text += "," + FormatHex64(property.texture);
    } else {
        for (float v : property.values) text += "," + FloatText(v);
    }
    return text;
}

void MaterialFile::Load(const std::string& path) {
    const SidecarTree root = Sidecar::Parse(readTextFile(path));
    const std::string named = Sidecar::GetValue(root, "shader");
    if (!named.empty()) shader = named;
    properties.clear();
    const SidecarTree* list = Sidecar::FindChild(root, "properties");
    if (!list) return;
    for (const SidecarTree& item : list->items) {
        MaterialProperty property;
        if (MaterialProperty::Parse(item.value, property)) properties.push_back(std::move(property));
    }
}

bool MaterialFile::Save(const std::string& path) const {
    SidecarTree root;
    root.Child("shader").value = shader;
    SidecarTree& list = root.Child("properties");
    list.value = "properties";
    for (const MaterialProperty& property : properties) {
        SidecarTree item;
        item.value = MaterialProperty::ToText(property);
        list.items.push_back(std::move(item));
    }
    return writeAssetSidecarFileFromEnv(path, Sidecar::ToText(root), true);
}

ImportSettings ImportSettings::ApplyKeys(const SidecarTree& tree, ImportSettings settings) {
    const std::string scale = Sidecar::GetValue(tree, "importScale");
    if (!scale.empty()) {
        std::vector<float> parts;
        bool readable = true;
        size_t start = 0;
        while (readable) {
            const size_t comma = scale.find(',', start);
            float v = 0.0f;
            readable = ReadFloat(scale.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v);
            parts.push_back(v);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (readable && parts.size() == 1) settings.importScale = {parts[0], parts[0], parts[0]};
        if (readable && parts.size() >= 3) settings.importScale = {parts[0], parts[1], parts[2]};
    }
    ReadBoolWord(Sidecar::GetValue(tree, "importUseSourceUnits"), settings.importUseSourceUnits);
    const std::string weld = Sidecar::GetValue(tree, "importWeld");
    bool on = false;
    if (ReadBoolWord(weld, on)) settings.importWeld = on ? 0 : 1;
    else if (weld == "auto" || weld == "Auto" || weld == "AUTO") settings.importWeld = 2;
    ReadBoolWord(Sidecar::GetValue(tree, "importNarrowIndices"), settings.importNarrowIndices);
    return settings;
}

ImportSettings ImportSettings::ReadImportPreset(const std::string& modelPath) {
    ImportSettings settings;
    if (modelPath.empty()) return settings;
    const std::string text = SidecarTextIfAny(modelPath);
    if (text.empty()) return settings;
    const SidecarTree model = Sidecar::Parse(text);
    const std::string preset = Sidecar::GetValue(model, "importPreset");
    if (!preset.empty()) {
        std::string found;
        if (assetFileExists(preset)) {
            found = preset;
        } else {
            const size_t slash = modelPath.find_last_of("/\\");
            if (slash != std::string::npos && slash > 0) {
                const std::string beside = modelPath.substr(0, slash) + "/" + preset;
                if (assetFileExists(beside)) found = beside;
            }
        }
        if (!found.empty()) settings = ApplyKeys(Sidecar::Parse(readTextFile(found)), settings);
    }
    return ApplyKeys(model, settings);
}

AnimImportSettings ImportSettings::ReadAnimImport(const std::string& modelPath) {
    const AnimImportSettings defaults;
    const std::string text = SidecarTextIfAny(modelPath);
    if (text.empty()) return defaults;
    std::vector<std::string> warnings;
    AnimImportSettings settings = AssetsRepository::ReadAnimImportSettings(Sidecar::Parse(text), defaults, &warnings);
    for (const std::string& w : warnings) LogWarn("animImport: " + modelPath + ".mt: " + w);
    return settings;
}

void ImportPreset::Load(const std::string& path) {
    const SidecarTree tree = Sidecar::Parse(readTextFile(path));
    const std::string named = Sidecar::GetValue(tree, "name");
    if (!named.empty()) name = named;
    vertexLayout = Graphics::VertexLayoutOverride::Parse(tree);
    settings = ImportSettings::ApplyKeys(tree, ImportSettings{});
}

}  // namespace Oskeldar::Quorvane
