// Reader, writer and kernel-source generator of the ".qvparticle" text, and the stack's
// document operations. Problems inside a region are collected and reading goes on; the
// first-line, system-line and marker problems end the parse. Any diagnostic fails a load.
#include "Particles/ParticleStackText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/NumberText.h"
#include "Particles/ParticleModuleCatalog.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr std::string_view kFirstLine = "//!qvparticle v1";
constexpr std::string_view kSystemPrefix = "//! system ";
constexpr std::string_view kModulePrefix = "//! module ";
constexpr std::string_view kOffPrefix = "//! off ";
constexpr std::string_view kSpawnStart = "//! region spawn";
constexpr std::string_view kUpdateStart = "//! region update";
constexpr std::string_view kRegionEnd = "//! endregion";

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What the reader skips between tokens: C's white space, vertical tab and form feed
// included (trimming leaves those two in place).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// Tokens separated by one space, with further blanks after each separator skipped.
std::vector<std::string_view> SpaceTokens(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const size_t space = s.find(' ');
        out.push_back(s.substr(0, space));
        if (space == std::string_view::npos) break;
        s = SkipBlanks(s.substr(space + 1));
    }
    return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t lf = text.find('\n', start);
        std::string_view piece = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines.push_back(piece);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string JoinLines(const std::vector<std::string_view>& lines, size_t first, size_t end) {
    std::string out;
    for (size_t i = first; i < end; ++i) {
        if (i > first) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

void Report(ParticleStackParseResult& result, int32_t line, std::string message) {
    result.ok = false;
    result.diagnostics.push_back({line, std::move(message)});
}

void AppendJoined(std::string& to, std::string_view line) {
    if (!to.empty()) to += '\n';
    to.append(line);
}

void AppendDocumentText(std::string& out, std::string_view text) {
    if (text.empty()) return;
    out.append(text);
    if (text.back() != '\n') out += '\n';
}

bool HasLineBlank(std::string_view s) {
    for (char c : s)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    return false;
}

template <typename F>
void ForEachLine(std::string_view text, F&& f) {
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        f(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) return;
        start = lf + 1;
    }
}

bool SameFloat(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The state of one region being read.
struct RegionState {
    bool pending = false;
    int32_t annotationLine = 0;
    int32_t bodyLine = 0;  // first line of code read while nothing was pending
    ParticleModuleRecord record;
    std::string body, note;
};

void CommitModule(RegionState& st, uint8_t region, ParticleStack& stack, ParticleStackParseResult& result) {
    if (st.pending) {
        const ParticleModuleRecord& r = st.record;
        const uint16_t type = r.typeName == "Custom" ? ParticleModuleCatalog::kNone : ParticleModuleCatalog::Find(r.typeName);
        bool added;
        if (type == ParticleModuleCatalog::kNone) {
            if (r.typeName != "Custom")
                result.notices.push_back({st.annotationLine, "module type '" + r.typeName +
                                                                 "' names no catalogue type; it is read as a Custom "
                                                                 "module of the code below it"});
            added = stack.AddCustomModuleWithId(r.id, st.body, region);
        } else {
            const uint8_t typeRegion = ParticleModuleCatalog::Table()[type].region;
            if (typeRegion != region)
                Report(result, st.annotationLine,
                       "module '" + r.typeName + "' is a " + std::string(ParticleModuleCatalog::RegionName(typeRegion)) +
                           " module but appears in the " + std::string(ParticleModuleCatalog::RegionName(region)) +
                           " region");
            added = stack.AddModuleWithId(r.id, type);
        }
        if (added) {
            if (r.hasParams) stack.SetModuleParams(r.id, r.params.data(), static_cast<uint32_t>(r.params.size()));
            stack.SetModuleEnabled(r.id, r.enabled);
            if (!st.note.empty()) stack.SetModuleNote(r.id, st.note);
        } else {
            Report(result, st.annotationLine, "duplicate module id " + std::to_string(r.id));
        }
        st.body.clear();
        st.note.clear();
        st.pending = false;
        return;
    }
    if (!st.body.empty()) {
        // Unannotated code takes the next id, which a module at the bound leaves beyond it;
        // its document would not read back, so it is refused like an annotated one.
        if (stack.nextId > kParticleMaxModuleId) {
            Report(result, st.bodyLine,
                   "module id '" + std::to_string(stack.nextId) + "' exceeds the maximum (" +
                       std::to_string(kParticleMaxModuleId) + ")");
            st.body.clear();
            st.note.clear();
            return;
        }
        const uint32_t id = stack.AddCustomModule(st.body, region);
        if (!st.note.empty()) stack.SetModuleNote(id, st.note);
        st.body.clear();
        st.note.clear();
    }
}

}  // namespace

ParticleStackParseResult ParticleStackText::Parse(std::string_view text, ParticleStack& stack) {
    stack.Clear();
    ParticleStackParseResult result;
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || Trim(lines[0]) != kFirstLine) {
        Report(result, 1, "first line must be '//!qvparticle v1'");
        return result;
    }
    const std::string_view system = lines.size() > 1 ? Trim(lines[1]) : std::string_view();
    if (system.size() < kSystemPrefix.size() || system.substr(0, kSystemPrefix.size()) != kSystemPrefix) {
        Report(result, 2, "second line must start with '//! system '");
        return result;
    }
    std::string error;
    if (!ParseSystemLine(system.substr(kSystemPrefix.size()), stack, error)) {
        Report(result, 2, error);
        return result;
    }
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t spawnStart = kNone, spawnEnd = kNone, updateStart = kNone, updateEnd = kNone;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string_view t = Trim(lines[i]);
        if (t == kSpawnStart && spawnStart == kNone) {
            spawnStart = i;
        } else if (t == kUpdateStart && updateStart == kNone) {
            updateStart = i;
        } else if (t == kRegionEnd) {
            if (spawnStart != kNone && spawnEnd == kNone && i > spawnStart)
                spawnEnd = i;
            else if (updateEnd == kNone && updateStart != kNone && updateStart < i)
                updateEnd = i;
        }
    }
    const auto lineOf = [](size_t index) { return static_cast<int32_t>(index + 1); };
    if (spawnStart == kNone) {
        Report(result, 0, "missing '//! region spawn'");
        return result;
    }
    if (spawnEnd == kNone) {
        Report(result, lineOf(spawnStart), "spawn region has no '//! endregion'");
        return result;
    }
    if (updateStart == kNone) {
        Report(result, 0, "missing '//! region update'");
        return result;
    }
    if (updateEnd == kNone) {
        Report(result, lineOf(updateStart), "update region has no '//! endregion'");
        return result;
    }
    if (updateStart < spawnEnd) {
        Report(result, lineOf(updateStart), "update region must come after the spawn region");
        return result;
    }
    result.prologue = JoinLines(lines, 2, spawnStart);
    result.interlude = JoinLines(lines, spawnEnd + 1, updateStart);
    result.epilogue = JoinLines(lines, updateEnd + 1, lines.size());
    ParseRegion(lines, spawnStart + 1, spawnEnd, ParticleModuleRegion::Spawn, stack, result);
    ParseRegion(lines, updateStart + 1, updateEnd, ParticleModuleRegion::Update, stack, result);
    return result;
}

bool ParticleStackText::ParseSystemLine(std::string_view attributes, ParticleStack& stack, std::string& error) {
    std::string name = "Untitled", mesh, texture;
    uint32_t capacity = 4096;
    uint8_t blend = ParticleBlendMode::Additive;
    bool sort = false;
    for (std::string_view token : SpaceTokens(Trim(attributes))) {
        const size_t eq = token.find('=');
        if (eq == std::string_view::npos) {
            error = "system attribute '" + std::string(token) + "' is not key=value";
            return false;
        }
        const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
        if (key == "name") {
            if (value.empty()) {
                error = "system name is empty";
                return false;
            }
            name = std::string(value);
        } else if (key == "capacity") {
            if (!ReadUnsignedText(value, capacity)) {
                error = "capacity '" + std::string(value) + "' is not an integer";
                return false;
            }
        } else if (key == "blend") {
            bool found = false;
            blend = ParticleModuleCatalog::BlendFromName(value, found);
            if (!found) {
                error = "unknown blend mode '" + std::string(value) + "'";
                return false;
            }
        } else if (key == "sort") {
            sort = value == "1";
        } else if (key == "mesh") {
            mesh = std::string(value);
        } else if (key == "texture") {
            texture = std::string(value);
        }
    }
    stack.name = std::move(name);
    stack.capacity = capacity;
    stack.blend = blend;
    stack.sort = sort;
    stack.mesh = std::move(mesh);
    stack.texture = std::move(texture);
    return true;
}

void ParticleStackText::ParseRegion(const std::vector<std::string_view>& lines, size_t first, size_t end,
                                    uint8_t region, ParticleStack& stack, ParticleStackParseResult& result) {
    RegionState st;
    for (size_t i = first; i < end; ++i) {
        const std::string_view t = Trim(lines[i]);
        if (t.empty()) continue;
        if (t.size() >= kModulePrefix.size() && t.substr(0, kModulePrefix.size()) == kModulePrefix) {
            CommitModule(st, region, stack, result);
            st.record = ParticleModuleRecord{};
            st.annotationLine = static_cast<int32_t>(i + 1);
            std::string error;
            st.pending = ParseModuleLine(t.substr(kModulePrefix.size()), st.record, error);
            if (!st.pending) Report(result, st.annotationLine, error);
        } else if (t.size() >= kOffPrefix.size() && t.substr(0, kOffPrefix.size()) == kOffPrefix) {
            // What trimming drops is dropped after the prefix too, so that writing the line
            // as code or as an off line reads back to the same body.
            const std::string_view rest = Trim(t.substr(kOffPrefix.size()));
            if (!st.pending && st.body.empty()) st.bodyLine = static_cast<int32_t>(i + 1);
            AppendJoined(st.body, rest);
        } else if (t.size() >= 2 && t[0] == '/' && t[1] == '/') {
            AppendJoined(st.note, t);
        } else {
            if (!st.pending && st.body.empty()) st.bodyLine = static_cast<int32_t>(i + 1);
            AppendJoined(st.body, t);
        }
    }
    CommitModule(st, region, stack, result);
}

bool ParticleStackText::ParseModuleLine(std::string_view text, ParticleModuleRecord& record, std::string& error) {
    text = Trim(text);
    const size_t space = text.find(' ');
    if (text.empty() || space == std::string_view::npos) {
        error = "module annotation needs an id and a type name";
        return false;
    }
    const std::string_view idToken = text.substr(0, space);
    bool digits = !idToken.empty();
    for (char c : idToken) digits = digits && c >= '0' && c <= '9';
    uint64_t id = 0;
    for (char c : idToken) {
        if (!digits || id > kParticleMaxModuleId) break;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits || id == 0) {
        error = "module id '" + std::string(idToken) + "' is not a positive integer";
        return false;
    }
    if (id > kParticleMaxModuleId) {
        error = "module id '" + std::string(idToken) + "' exceeds the maximum (" + std::to_string(kParticleMaxModuleId) +
                ")";
        return false;
    }
    record.id = static_cast<uint32_t>(id);
    std::string_view rest = SkipBlanks(text.substr(space + 1));
    const size_t typeEnd = rest.find(' ');
    record.typeName = std::string(rest.substr(0, typeEnd));
    if (record.typeName.empty()) {
        error = "module annotation has no type name";
        return false;
    }
    rest = typeEnd == std::string_view::npos ? std::string_view() : SkipBlanks(rest.substr(typeEnd + 1));
    for (std::string_view token : SpaceTokens(rest)) {
        const size_t eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
        if (key == "enabled") {
            record.enabled = !(value.size() == 1 && value[0] == '0');
        } else if (key == "p") {
            if (!ParseFloatList(value, record.params)) {
                error = "malformed p= list '" + std::string(value) + "'";
                return false;
            }
            record.hasParams = true;
        }
    }
    return true;
}

bool ParticleStackText::ParseFloatList(std::string_view text, std::vector<float>& values) {
    values.clear();
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view piece = Trim(text.substr(0, comma));
        float v = 0;
        size_t used = 0;
        if (piece.empty() || !ReadFloatText(piece, v, &used) || used != piece.size()) {
            values.clear();
            return false;
        }
        values.push_back(v);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool ParticleStackText::Validate(const ParticleStack& stack, const ParticleParamLayout& layout, std::string& error) {
    if (layout.tooManyModules) {
        error = "stack has " + std::to_string(stack.ModuleCount()) + " modules, cap is 64";
        return false;
    }
    if (layout.paramOverflow) {
        error = "module params need more than 32 float4s of param block; reduce the stack or raise kParamVec4s";
        return false;
    }
    if (stack.capacity == 0) {
        error = "system capacity is 0 -- nothing can ever spawn";
        return false;
    }
    return true;
}

ParticleStackWriteResult ParticleStackText::Write(const ParticleStack& stack, std::string_view prologue,
                                                  std::string_view interlude, std::string_view epilogue) {
    ParticleStackWriteResult result;
    result.layout = stack.ComputeParamLayout();
    if (!Validate(stack, result.layout, result.error)) return result;
    // A blank in a value would end its token on the system line, so the document would
    // not read back; refuse it instead of writing a text that loses the effect.
    const std::pair<const char*, const std::string*> values[] = {
        {"name", &stack.name}, {"mesh", &stack.mesh}, {"texture", &stack.texture}};
    for (const auto& [key, value] : values) {
        if (HasLineBlank(*value)) {
            result.error = std::string("system ") + key + " '" + *value +
                           "' contains a blank and cannot be written on the system line";
            return result;
        }
    }
    std::string& out = result.text;
    out += kFirstLine;
    out += '\n';
    out += WriteSystemLine(stack);
    out += '\n';
    AppendDocumentText(out, prologue);
    out += kSpawnStart;
    out += '\n';
    out += WriteRegionModules(stack, result.layout, ParticleModuleRegion::Spawn, 0);
    out += kRegionEnd;
    out += '\n';
    AppendDocumentText(out, interlude);
    out += kUpdateStart;
    out += '\n';
    out += WriteRegionModules(stack, result.layout, ParticleModuleRegion::Update, 0);
    out += kRegionEnd;
    out += '\n';
    AppendDocumentText(out, epilogue);
    result.key = stack.PermutationKey();
    result.ok = true;
    return result;
}

std::string ParticleStackText::WriteSystemLine(const ParticleStack& stack) {
    std::string out(kSystemPrefix);
    out += "name=" + stack.name;
    out += " capacity=" + std::to_string(stack.capacity);
    out += " blend=";
    out += ParticleModuleCatalog::BlendName(stack.blend);
    out += stack.sort ? " sort=1" : " sort=0";
    out += " mesh=" + stack.mesh;
    out += " texture=" + stack.texture;
    return out;
}

std::string ParticleStackText::WriteRegionModules(const ParticleStack& stack, const ParticleParamLayout& layout,
                                                  uint8_t region, int flavour) {
    std::string out;
    for (uint32_t row = 0; row < stack.ModuleCount(); ++row) {
        if (stack.regions[row] != region) continue;
        if (stack.notes[row].length > 0)
            ForEachLine(stack.Text(stack.notes[row]), [&](std::string_view line) {
                out += "    ";
                out.append(line);
                out += '\n';
            });
        out += WriteModuleLine(stack, row);
        out += '\n';
        const uint16_t type = stack.types[row];
        if (type == kParticleCustomType) {
            out += WriteCustomBody(stack.Text(stack.bodies[row]), stack.Enabled(row));
        } else if (stack.Enabled(row) && type < ParticleModuleCatalog::kCount) {
            const ParticleModuleType& t = ParticleModuleCatalog::Table()[type];
            const uint32_t slot = row < kParticleMaxModules && layout.slot[row] != kParticleNoSlot ? layout.slot[row] : 0;
            const std::string code =
                ParticleModuleCatalog::ExpandSnippet(flavour == 1 ? t.wgsl : t.hlsl, stack.ids[row], slot, flavour);
            ForEachLine(code, [&](std::string_view line) {
                out += "    ";
                out.append(line);
                out += '\n';
            });
        }
    }
    return out;
}

std::string ParticleStackText::FormatParam(float value) {
    char buffer[64];
    auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (fixed.ec == std::errc()) {
        const std::string text(buffer, fixed.ptr);
        float back = 0;
        size_t used = 0;
        if (ReadFloatText(text, back, &used) && used == text.size() && SameFloat(back, value)) return text;
    }
    auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, shortest.ptr);
}

std::string ParticleStackText::WriteModuleLine(const ParticleStack& stack, uint32_t row) {
    std::string out = "    //! module " + std::to_string(stack.ids[row]) + " ";
    const uint16_t type = stack.types[row];
    if (type == kParticleCustomType)
        out += "Custom";
    else if (type < ParticleModuleCatalog::kCount)
        out += ParticleModuleCatalog::Table()[type].name;
    else
        out += "Unknown";
    if (!stack.Enabled(row)) out += " enabled=0";
    if (stack.paramCounts[row] > 0 && stack.paramOffsets[row] != kParticleNoIndex) {
        out += " p=";
        for (uint32_t j = 0; j < stack.paramCounts[row]; ++j) {
            if (j > 0) out += ',';
            out += FormatParam(stack.params[stack.paramOffsets[row] + j]);
        }
    }
    return out;
}

std::string ParticleStackText::WriteCustomBody(std::string_view body, bool enabled) {
    std::string out;
    // A disabled empty body writes nothing: its lone "//! off " line would read back as a
    // note and grow the note at every save.
    if (body.empty() && !enabled) return out;
    ForEachLine(body, [&](std::string_view line) {
        out += "    ";
        // A live line that starts like a comment would read back as a note: the off form
        // keeps it in the body, and it stays a comment of the kernel source either way.
        if (!enabled || (line.size() >= 2 && line[0] == '/' && line[1] == '/')) out += kOffPrefix;
        out.append(line);
        out += '\n';
    });
    return out;
}

ParticleStackWriteResult ParticleStackText::GenerateHlsl(const ParticleStack& stack, std::string_view prologue,
                                                         std::string& source) {
    source.clear();
    ParticleStackWriteResult result;
    result.layout = stack.ComputeParamLayout();
    if (!Validate(stack, result.layout, result.error)) return result;
    source += "// GENERATED from a .qvparticle stack -- do not edit.\n";
    source += "#include \"Particle.hlsli\"\n";
    source += "#include \"ParticleCounterWords.hlsli\"\n";
    source += "#include \"ParticleBindings.hlsli\"\n";
    AppendDocumentText(source, prologue);
    source += "void QvSpawnModules(inout QvParticle p, inout uint rs, float3 qv_emitterPos)\n{\n";
    source += WriteRegionModules(stack, result.layout, ParticleModuleRegion::Spawn, 0);
    source += "}\nvoid QvUpdateModules(inout QvParticle p, float dt)\n{\n";
    source += WriteRegionModules(stack, result.layout, ParticleModuleRegion::Update, 0);
    source += "}\n#include \"ParticleEntry.hlsli\"\n";
    result.key = stack.PermutationKey();
    result.ok = true;
    return result;
}

bool ParticleStack::LoadText(std::string_view text) {
    ParticleStack parsed;
    ParticleStackParseResult result = ParticleStackText::Parse(text, parsed);
    diagnostics = result.diagnostics;
    notices = result.notices;
    if (!result.ok) return false;
    CopyFrom(parsed);
    prologue = std::move(result.prologue);
    interlude = std::move(result.interlude);
    epilogue = std::move(result.epilogue);
    built = false;
    Rebuild();
    return true;
}

bool ParticleStack::LoadFile(const std::string& path) {
    filePath = path;
    fileText = readTextFile(path);
    const bool ok = LoadText(fileText);
    for (const ParticleStackDiagnostic& n : notices)
        LogWarn("[Particles] " + path + ":" + std::to_string(n.line) + ": " + n.message);
    return ok;
}

void ParticleStack::Rebuild() {
    ParticleStackWriteResult result = ParticleStackText::Write(*this, prologue, interlude, epilogue);
    layout = result.layout;
    if (result.ok) {
        canonicalText = std::move(result.text);
        key = result.key;
    } else {
        diagnostics.push_back({0, result.error});
    }
    built = true;
}

ParticleStackWriteResult ParticleStack::GenerateHlsl(std::string& source) const {
    return ParticleStackText::GenerateHlsl(*this, prologue, source);
}

}  // namespace Oskeldar::Quorvane
