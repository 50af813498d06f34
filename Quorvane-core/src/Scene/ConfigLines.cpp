#include "Scene/ConfigLines.h"
#include "Scene/PostProcessBit.h"

#include "Assets/Sidecar.h"
#include "Ecs/EntityRegistry.h"
#include "Host/AsciiText.h"
#include "Host/Log.h"
#include "Host/NumberText.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Scene/LoaderSupport.h"
#include "Scene/LinePlace.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneValues.h"
#include "graphics/SkySettings.h"
#include <algorithm>

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <locale>
#include <sstream>
#include <utility>

namespace Oskeldar::Quorvane {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (word == w) return true;
    return false;
}

bool IsTrueWord(std::string_view w) { return OneOf(w, {"1", "true", "on", "yes"}); }
bool IsFalseWord(std::string_view w) { return OneOf(w, {"0", "false", "off", "no"}); }

// atoi's reading: blanks, a sign, the longest run of digits, 0 when none; saturated
// instead of atoi's undefined overflow.
int64_t LeadingInteger(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    int64_t v = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        v = v > (int64_t(1) << 40) ? v : v * 10 + (text[p] - '0');
    return negative ? -v : v;
}

// A float count truncated, with the ends mapped first: a negative or huge float has no
// u32 form.
uint32_t TruncatedCount(float v) { return v > 0.0f ? (v >= 4294967040.0f ? 4294967040u : uint32_t(v)) : 0u; }

std::ostringstream Stream() {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    return s;
}


// ---- PostProcess ----

void PostProcessPass2(PostProcessSettings& s, std::string_view key, std::string_view value) {
    const std::string v = Lower(value);
    const bool tier = Scene::IsTierDefault(v);
    if (key == "tonemap") {
        if (tier) s.tonemap = 0;
        else if (OneOf(v, {"none", "off", "clamp"})) s.tonemap = 1;
        else if (OneOf(v, {"pbrneutral", "neutral", "pbr"})) s.tonemap = 2;
        else if (v == "agx") s.tonemap = 3;
        else if (v == "aces") s.tonemap = 4;
    } else if (key == "ssao") {
        if (tier) s.ssao = 0;
        else if (OneOf(v, {"off", "0", "false", "no"})) s.ssao = 1;
        else if (v == "low") s.ssao = 2;
        else if (v == "medium") s.ssao = 3;
        else if (v == "high") s.ssao = 4;
        else if (v == "ultra") s.ssao = 5;
    } else if (key == "aotechnique") {
        if (tier) s.aoTechnique = 0;
        else if (OneOf(v, {"gtao", "xegtao"})) s.aoTechnique = 1;
        else if (OneOf(v, {"ssao", "classic", "classicssao"})) s.aoTechnique = 2;
    } else if (key == "aa") {
        if (tier) s.aa = 0;
        else if (OneOf(v, {"off", "0", "false", "no"})) s.aa = 1;
        else if (v == "auto") s.aa = 2;
        else if (v == "cmaa2") s.aa = 3;
        else if (OneOf(v, {"smaa", "smaa1x"})) s.aa = 4;
    } else if (key == "ssaohalfres") {
        if (tier) s.ssaoHalfRes = 0;
        else if (IsTrueWord(v)) s.ssaoHalfRes = 2;
        else if (IsFalseWord(v)) s.ssaoHalfRes = 1;
    } else if (key == "ssaodenoise") {
        if (tier) s.ssaoDenoise = 255;
        else if (v.size() == 1 && v[0] >= '0' && v[0] <= '3') s.ssaoDenoise = uint8_t(v[0] - '0');
    } else if (key == "ev" || key == "lutblend") {
        float f = 0.0f;
        size_t used = 0;
        const float lo = key == "ev" ? -16.0f : 0.0f, hi = key == "ev" ? 16.0f : 1.0f;
        if (ReadFloatText(value, f, &used) && used == value.size() && f >= lo && f <= hi)
            (key == "ev" ? s.ev : s.lutBlend) = f;
    } else if (key == "grade") {
        if (IsTrueWord(v)) s.grade = 1;
        else if (IsFalseWord(v)) s.grade = 0;
    } else if (key == "lut" || key == "lutb") {
        const std::string path = Scene::UnescapeValue(value);
        const std::string lower = Lower(path);
        const bool off = lower.empty() || OneOf(lower, {"identity", "none", "off"});
        std::string& field = key == "lut" ? s.lut : s.lutb;
        if (off) {
            field.clear();
            if (key == "lut") s.grade = 0;
        } else {
            field = path;
            s.grade = 1;
        }
    }
}

// ---- ImpactAudio2D ----

// A present value that is no finite number keeps the field, named once.
bool RowFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    if (Scene::ReadFiniteFloat(text, out)) return true;
    Scene::WarnNotANumber("ImpactAudio2D", "", text);
    return false;
}

bool RowUnsigned(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    if (Scene::ReadUnsigned(text, out)) return true;
    Scene::WarnNotANumber("ImpactAudio2D", "", text);
    return false;
}

bool ReadPairMaterial(const std::string& text, int32_t& out) {
    uint32_t id = 0;
    if (Scene::PhysicsMaterialId(text, id) || (Scene::ReadUnsigned(text, id) && id <= 31)) {
        out = int32_t(id);
        return true;
    }
    return false;
}

// ---- joints ----

std::vector<std::pair<uint64_t, Joint2DSpec>>& JointQueue() {
    static std::vector<std::pair<uint64_t, Joint2DSpec>> queue;
    return queue;
}

void WarnMalformedLine(const std::string& key, const std::string& entity) {
    LogWarn(ScenePlace::Placed("-" + key + " on '" + entity + "' is malformed -- skipping that line"));
}

// ---- configuration lines ----

void ApplyBenchOrbit(const std::vector<std::string>& values) {
    auto at = [&](size_t i, float fallback) { return Scene::FloatAtOrWarn(values, i, fallback, "BenchOrbit", ""); };
    Systems::BenchOrbitParams p;
    p.count = TruncatedCount(at(0, 0.0f));
    p.meshVariants = TruncatedCount(at(1, 1.0f));
    p.materialVariants = TruncatedCount(at(2, 1.0f));
    p.classVariants = TruncatedCount(at(3, 1.0f));
    p.spin = at(4, p.spin);
    p.innerRadius = at(5, p.innerRadius);
    p.outerRadius = at(6, p.outerRadius);
    p.thickness = at(7, p.thickness);
    p.mu = at(8, p.mu);
    p.centreScale = at(9, p.centreScale);
    if (values.size() >= 11 && !values[10].empty()) {
        std::string_view t = values[10];
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        uint64_t seed = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), seed, 10);
        if (r.ec == std::errc() && r.ptr != t.data()) p.seed = seed;
        else Scene::WarnNotANumber("BenchOrbit", "", values[10]);
    }
    p.meshUuid = Scene::TextAt(values, 11);
    p.texturePath = Scene::TextAt(values, 12);
    p.scale = at(13, p.scale);
    const std::string nearMesh = Scene::TextAt(values, 14);
    const float nearScale = at(15, 0.8f);
    const float nearEnd = at(16, 0.0f);
    p.classBase = TruncatedCount(at(17, 0.0f));
    const bool nearRing = !nearMesh.empty() && nearEnd > 0.0f;
    if (nearRing) p.lodMin = nearEnd;
    Systems::BenchOrbitConfigs::Add(p);
    auto line = Stream();
    line << "  BenchOrbit config: " << p.count << " instances, mesh='" << (p.meshUuid.empty() ? "cube" : p.meshUuid)
         << "' scale=" << p.scale << " lod=[" << p.lodMin << "," << p.lodMax << "]";
    LogInfo(line.str());
    if (!nearRing) return;
    Systems::BenchOrbitParams q = p;
    q.meshUuid = nearMesh;
    q.scale = nearScale;
    q.lodMin = 0.0f;
    q.lodMax = nearEnd;
    q.spawnCentreBody = 0;
    Systems::BenchOrbitConfigs::Add(q);
    auto near = Stream();
    near << "  BenchOrbit LOD near ring: mesh='" << q.meshUuid << "' scale=" << q.scale << " lod=[0," << nearEnd << "]";
    LogInfo(near.str());
}

void ApplyMsaa(const std::vector<std::string>& values, SceneConfigEnv& env) {
    const std::string token = values.empty() ? std::string() : values[0];
    const int64_t count = LeadingInteger(token);
    const uint32_t outcome = env.RequestMsaa(count > 0 && count < 1000 ? uint32_t(count) : 0u);
    auto line = Stream();
    line << "  Msaa: ";
    switch (outcome) {
    case 257: line << count << "x requested (applies at device init)."; break;
    case 258: line << count << "x, already active."; break;
    case 259:
        line << count << "x requested, " << env.EffectiveMsaa()
             << "x in effect -- applying at the next frame boundary (rebuilds the scene pipeline states and every "
                "camera framebuffer).";
        break;
    default:
        LogError(ScenePlace::Placed("  Msaa: '" + token +
                                    "' is not a sample count -- expected 1, 4 or 8. MSAA unchanged."));
        return;
    }
    LogInfo(line.str());
}

void ApplyFog(const std::vector<std::string>& values) {
    if (values.size() < 6) return;
    FogSettings f = FogSettings::Current();
    float* fields[] = {&f.red, &f.green, &f.blue, &f.shapeA, &f.shapeB, &f.shapeC};
    for (size_t i = 0; i < 6; ++i) *fields[i] = Scene::FloatAtOrWarn(values, i, *fields[i], "Fog", "");
    f.enabled = values.size() < 7 || LeadingInteger(values[6]) != 0;
    FogSettings::Current() = f;
    LogInfo("  Fog config set");
}

// SkyClock: start time of day (0.5 noon), day length in seconds (0 holds the sun still),
// then optionally latitude and day of the year. It hands the sun to the day/night clock.
void ApplySkyClock(const std::vector<std::string>& values) {
    Graphics::SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    const float start = Scene::FloatAtOrWarn(values, 0, s.timeOfDay, "SkyClock", "");
    s.timeOfDay = start - std::floor(start);
    s.dayLengthSeconds = std::max(0.0f, Scene::FloatAtOrWarn(values, 1, s.dayLengthSeconds, "SkyClock", ""));
    if (values.size() > 2) s.latitudeDegrees = Scene::FloatAtOrWarn(values, 2, s.latitudeDegrees, "SkyClock", "");
    if (values.size() > 3) {
        const float day = Scene::FloatAtOrWarn(values, 3, float(s.dayOfYear), "SkyClock", "");
        s.dayOfYear = std::clamp(int32_t(day), 1, 365);
    }
    s.clockFromScene = 1;
    auto line = Stream();
    line << "  SkyClock: time of day " << s.timeOfDay << ", day length " << s.dayLengthSeconds << " s";
    LogInfo(line.str());
}

void ApplyPostProcessLine(const std::vector<std::string>& values, SceneConfigEnv& env) {
    const PostProcessSettings s = Scene::ParsePostProcess(values);
    env.ApplyPostProcess(s);
    for (const std::string& token : values)
        if (!token.empty() && token.find('=') == std::string::npos)
            LogError(ScenePlace::Placed("  PostProcess: '" + token +
                                   "' is not a key=value token and was IGNORED. A comma inside a value splits the line "
                                   "-- escape it as %2C (e.g. lut=Assets/warm%2Cteal.png)."));
    LogInfo(std::string("  PostProcess: passthrough ") + (s.passthrough ? "1" : "0"));
}

void ApplyPhysics2D(const std::vector<std::string>& values) {
    Physics2DConfiguration::StoreFromScene(Scene::ReadPhysics2D(values));
    const Physics2DConfiguration& p = Physics2DConfiguration::Storage();
    auto line = Stream();
    line << "  Physics2D config: gravity (" << p.gravityX << ", " << p.gravityY << "), substep <= "
         << p.maxSubstepSeconds << " s, <= " << p.substepsPerFrame << " per frame, " << p.solverIterations
         << " solver iterations";
    LogInfo(line.str());
}

// "Collider2D: circle, 0.5" and "- clips, knock, 1f" are written with blanks after the
// commas; words and names are compared without them.
std::vector<std::string> TrimmedTokens(const std::string& value) {
    std::vector<std::string> tokens = SplitByDelimiter(value, ',');
    for (std::string& t : tokens) t = std::string(TrimSpaceTab(t));
    return tokens;
}

void ApplyImpactAudio2D(const SidecarTree& node, SceneConfigEnv& env) {
    ImpactAudio2DBlock config;
    uint32_t malformed = 0;
    for (const SidecarTree& item : node.items) {
        const ScenePlace::Line place(item);
        if (!Scene::ParseImpactAudio2D(TrimmedTokens(item.value), config)) {
            LogWarn(ScenePlace::Placed("  -ImpactAudio2D row '" + item.value + "' is malformed -- skipping that row"));
            ++malformed;
        }
    }
    if (!Physics2D::InstalledSlots().applyImpactAudio)
        ScenePlace::NoteMissingService("ImpactAudio2D", "no 2D physics", "-ImpactAudio2D");
    const auto clipByUuid = [&env](uint64_t uuid) { return env.AudioClipByUuid(uuid); };
    const auto& apply = Physics2D::InstalledSlots().applyImpactAudio;
    const ClipResolver resolver = [&clipByUuid](const std::string& token) {
        return ResolveAudioClipId(token, clipByUuid);
    };
    const ImpactAudio2DCounts c = apply ? apply(config, resolver) : ImpactAudio2DCounts{};
    auto line = Stream();
    line << "  ImpactAudio2D: " << c.profilesClipped << " profiles clipped, " << c.pairsBuilt << " pairs built, "
         << c.pairsFellBack << " pairs fell back to the thud, " << c.clipsUnresolved << " clips unresolved, "
         << c.profilesUnresolved << " profiles unresolved, " << malformed << " malformed rows";
    LogInfo(line.str());
    if (c.pairsPastLimit != 0)
        LogWarn(ScenePlace::Placed("  -ImpactAudio2D named " + std::to_string(c.pairsPastLimit) +
                              " pair(s) past maxPhysicsMaterials (32) -- those pairs were dropped, not folded onto "
                              "material 0"));
}

}  // namespace

PostProcessSettings Scene::ParsePostProcess(const std::vector<std::string>& tokens) {
    PostProcessSettings s;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const std::string& t : tokens) {
        const size_t eq = t.find('=');
        if (eq != std::string::npos) pairs.emplace_back(std::string_view(t).substr(0, eq), std::string_view(t).substr(eq + 1));
    }
    for (const auto& [key, value] : pairs) {
        if (key != "passthrough" && key != "hdr") continue;
        const std::string v = Lower(value);
        uint8_t& field = key == "hdr" ? s.hdr : s.passthrough;
        if (IsTrueWord(v)) field = 1;
        else if (IsFalseWord(v)) field = 0;
    }
    for (const auto& [key, value] : pairs) PostProcessPass2(s, key, value);
    return s;
}

uint32_t Scene::PostProcessFeatureBit(const SidecarTree& tree) {
    const auto configs = tree.children.find("configs");
    if (configs == tree.children.end()) return 0;
    const auto line = configs->second.children.find("PostProcess");
    if (line == configs->second.children.end()) return 0;
    return ParsePostProcess(SplitByDelimiter(line->second.value, ',')).aa != 1 ? 64u : 0u;
}

uint32_t ScenePostProcessBit(const SidecarTree& tree) { return Scene::PostProcessFeatureBit(tree); }

Physics2DConfiguration Scene::ReadPhysics2D(const std::vector<std::string>& values) {
    Physics2DConfiguration r;
    // Only a finite number is applied; anything else keeps the field and is named.
    auto read = [&](size_t i, float& out) {
        // A blank field ("0, , 4") keeps the default like an empty one.
        if (i >= values.size() || TrimSpaceTab(values[i]).empty()) return false;
        if (ReadFiniteFloat(values[i], out)) return true;
        WarnNotANumber("Physics2D", "", values[i]);
        return false;
    };
    float v = 0.0f;
    if (read(0, v)) r.gravityX = v;
    if (read(1, v)) r.gravityY = v;
    if (read(2, v)) r.maxSubstepSeconds = v;
    if (read(3, v)) r.substepsPerFrame = TruncatedCount(v);
    if (read(4, v)) r.solverIterations = TruncatedCount(v);
    float* tunings[] = {&r.baumgarte,    &r.linearSlop,     &r.sleepLinearThreshold, &r.sleepAngularThreshold,
                        &r.sleepSeconds, &r.gatherCellSize, &r.gatherOriginX,        &r.gatherOriginY};
    for (size_t i = 0; i < 8; ++i)
        if (read(5 + i, v)) *tunings[i] = v;
    if (read(13, v)) r.colouredSolve = v != 0.0f;
    if (read(14, v)) r.countA = TruncatedCount(v);
    if (read(15, v)) r.colouredMinContacts = TruncatedCount(v);
    if (read(16, v) && v == 0.0f) r.reuseUnchangedRanges = 0;
    if (read(17, v)) r.awakeCellSort = v != 0.0f;
    if (read(18, v)) r.supportOrder = v != 0.0f;
    if (read(19, v)) r.supportPass = v == 1.0f;
    if (read(20, v)) r.colourSweepIterations = v > 0.0f ? TruncatedCount(v) : 1u;
    if (read(21, v)) r.reuseGatherLayout = v != 0.0f;
    return r;
}

bool Scene::ParseImpactAudio2D(const std::vector<std::string>& row, ImpactAudio2DBlock& config) {
    if (row.empty()) return false;
    config.configured = 1;
    const std::string kind = Lower(row[0]);
    if (kind == "clips") {
        if (row.size() < 3) return false;
        ImpactClipProfile profile;
        for (size_t i = 2; i < row.size(); ++i)
            if (!row[i].empty()) profile.clips.push_back(row[i]);
        // Checked before the name, so a refused row adds no custom sound name.
        if (profile.clips.empty() || !ImpactSoundId(row[1], config, profile.soundId)) return false;
        config.clipProfiles.push_back(std::move(profile));
        return true;
    }
    if (kind == "pair") {
        ImpactMaterialPair pair;
        if (row.size() < 4 || !ReadPairMaterial(row[1], pair.materialA) || !ReadPairMaterial(row[2], pair.materialB) ||
            !ImpactSoundId(row[3], config, pair.soundId))
            return false;
        config.materialPairs.push_back(pair);
        return true;
    }
    if (kind == "tuning") {
        if (row.size() < 3) return false;
        float* const fields[6] = {&config.minSpeed,  &config.fullSpeed, &config.minGain,
                                  &config.maxGain,   &config.slowPitch, &config.fastPitch};
        float t[6];
        for (size_t i = 0; i < 6; ++i) {
            t[i] = *fields[i];
            if (i + 1 < row.size()) RowFloat(row[i + 1], t[i]);
        }
        if (!(t[0] > 0.0f) || !(t[0] < t[1])) return false;
        for (size_t i = 0; i < 6; ++i) *fields[i] = t[i];
        return true;
    }
    if (kind == "limits") {
        if (row.size() < 2) return false;
        float f = 0.0f;
        uint32_t u = 0;
        auto text = [&](size_t i) { return i < row.size() ? row[i] : std::string(); };
        if (RowFloat(text(1), f)) config.cooldown = f > 0.0f ? f : 0.0f;
        if (RowUnsigned(text(2), u)) config.maxVoices = u;
        if (RowFloat(text(3), f)) config.minDistance = f;
        if (RowFloat(text(4), f)) config.maxDistance = f;
        // A byte that does not fit is not readable as one.
        if (RowUnsigned(text(5), u) && u <= 255) config.bus = uint8_t(u);
        // An absent flag means pooled one-shots, whatever an earlier row said.
        config.emitterVoices = RowUnsigned(text(6), u) && u != 0;
        return true;
    }
    return false;
}

bool Scene::Parse2DBodies(const std::string& key, const std::vector<std::string>& t, Body2DSpec& spec,
                          const std::string& entity) {
    auto at = [&](size_t i, float fallback) { return FloatAtOrWarn(t, i, fallback, key, entity); };
    if (key == "Collider2D") {
        if (t.empty()) return false;
        const bool circle = EqualsIgnoreAsciiCase(t[0], "circle");
        const bool box = EqualsIgnoreAsciiCase(t[0], "box");
        if ((!circle && !box) || t.size() < (circle ? 2u : 3u)) return false;
        spec.hasCollider = true;
        spec.shape = box ? 1 : 0;
        spec.size[0] = at(1, 0.5f);
        spec.size[1] = box ? at(2, 0.5f) : 0.0f;
        const size_t k = box ? 3 : 2;
        spec.offset[0] = at(k, 0.0f);
        spec.offset[1] = at(k + 1, 0.0f);
        const std::string material = TextAt(t, k + 2);
        uint32_t id = 0;
        spec.material = PhysicsMaterialId(material, id) || (ReadUnsigned(material, id) && id < 32) ? id : 0;
        return true;
    }
    if (key == "PhysicsBody2D") {
        const std::string flags = TextAt(t, 3);
        uint32_t bits = 0;
        const bool digits = !flags.empty() && flags.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            if (!ReadUnsigned(flags, bits)) return false;  // too large for the flag word
        } else {
            for (const std::string& piece : SplitByDelimiter(flags, '|')) {
                // Both spellings of the last word are in use; each gives 0x10.
                const char* const words[] = {"kinematic", "fixedrotation", "ccd", "nosleep", "reportscollision",
                                             "reportscollisions"};
                for (uint32_t b = 0; b < 6; ++b)
                    if (EqualsIgnoreAsciiCase(piece, words[b])) bits |= 1u << std::min(b, 4u);
            }
        }
        spec.hasBody = true;
        spec.mass = at(0, 1.0f);
        spec.linearDamping = at(1, 0.0f);
        spec.angularDamping = at(2, 0.0f);
        for (float* d : {&spec.linearDamping, &spec.angularDamping})
            if (!(*d >= 0.0f)) *d = 0.0f;
        spec.flags = bits;
        spec.angularVelocity = at(4, 0.0f);
        spec.gravityScale = at(5, 1.0f);
        if (!std::isfinite(spec.gravityScale)) spec.gravityScale = 1.0f;
        return true;
    }
    if (key == "PhysicsMaterialOverride2D") {
        spec.hasOverride = true;
        spec.friction = at(0, -1.0f);
        spec.restitution = at(1, -1.0f);
        spec.density = at(2, -1.0f);
        return true;
    }
    return false;
}

bool Scene::ParseJoint2D(const std::vector<std::string>& t, Joint2DSpec& spec, const std::string& entity) {
    if (t.size() < 3 || t[1].empty()) return false;
    const std::string kind = Lower(t[0]);
    uint8_t k = 0;
    if (kind == "distance") k = 0;
    else if (kind == "rope") k = 1;
    else if (kind == "spring") k = 2;
    else return false;
    Joint2DSpec j;
    j.present = true;
    j.kind = k;
    j.partner = t[1];
    j.rest = FloatAtOrWarn(t, 2, 1.0f, "Joint2D", entity);
    auto value = [&](size_t i) { return FloatAtOrWarn(t, i, 0.0f, "Joint2D", entity); };
    if (k == 2) {
        j.stiffness = value(3);
        j.damping = value(4);
        j.breakValue = value(5);
    } else {
        j.breakValue = value(3);
    }
    for (float* v : {&j.rest, &j.stiffness, &j.damping, &j.breakValue})
        if (!(*v >= 0.0f) || std::isinf(*v)) *v = 0.0f;
    spec = std::move(j);
    return true;
}

bool Scene::Read2DBodyLine(const std::string& key, const std::string& value, const std::string& entity,
                           Body2DSpec& spec) {
    const std::vector<std::string> tokens = value == key ? std::vector<std::string>() : TrimmedTokens(value);
    if (tokens.empty() || !Parse2DBodies(key, tokens, spec, entity)) {
        WarnMalformedLine(key, entity);
        return false;
    }
    return true;
}

bool Scene::QueueJoint2DLine(uint64_t entity, const std::string& entityName, const std::string& value) {
    Joint2DSpec spec;
    if (value == "Joint2D" || !ParseJoint2D(TrimmedTokens(value), spec, entityName)) {
        WarnMalformedLine("Joint2D", entityName);
        return false;
    }
    JointQueue().emplace_back(entity, std::move(spec));
    return true;
}

void Scene::ClearJointQueue() { JointQueue().clear(); }

uint32_t Scene::AttachQueuedJoints() {
    auto queue = std::move(JointQueue());
    JointQueue().clear();
    uint32_t attached = 0;
    const auto& attach = Physics2D::InstalledSlots().attachJoint;
    // A joint counts when it attached at least one column.
    for (const auto& [entity, spec] : queue)
        if (attach && attach(entity, EntityRegistry::Instance().FindByName(spec.partner), spec).attached != 0)
            ++attached;
    if (attached != 0) LogInfo("  " + std::to_string(attached) + " joint(s) attached");
    return attached;
}

void Scene::ApplyConfigLine(const std::string& name, const SidecarTree& node, SceneConfigEnv& env) {
    const std::vector<std::string> values = SplitByDelimiter(node.value, ',');
    if (name == "AudioConfiguration") {
        ParseAudioConfiguration(values);
    } else if (name == "BenchOrbit") {
        ApplyBenchOrbit(values);
    } else if (name == "Fishtank2D") {
        const Fishtank2DConfig f = Fishtank2DConfig::Parse(values);
        Fishtank2DConfig::Set(f);
        auto line = Stream();
        line << "  Fishtank2D config: " << f.count << " bodies, half " << f.half << ", interior half-width "
             << f.interiorHalfWidth << ", floor y " << f.floorY;
        LogInfo(line.str());
    } else if (name == "FlatTerrain") {
        const float height = FloatAtOrWarn(values, 0, 80.0f, name, "");
        FlatTerrain::SetFloor(1, height);
        auto line = Stream();
        line << "  FlatTerrain floor at Y=" << height;
        LogInfo(line.str());
    } else if (name == "Fog") {
        ApplyFog(values);
    } else if (name == "ImpactAudio2D") {
        ApplyImpactAudio2D(node, env);
    } else if (name == "Msaa") {
        ApplyMsaa(values, env);
    } else if (name == "OcclusionProfile") {
        const std::string first = TextAt(values, 0);
        OcclusionCuller::LogContentProfile(!first.empty() && (first[0] == 'B' || first[0] == 'b') ? 1 : 0);
    } else if (name == "Physics2D") {
        ApplyPhysics2D(values);
    } else if (name == "PostProcess") {
        ApplyPostProcessLine(values, env);
    } else if (name == "RenderPath") {
        LogInfo("  RenderPath config ignored (sorted is the only path)");
    } else if (name == "SkyClock") {
        ApplySkyClock(values);
    } else if (name == "Script") {
        const std::string first = TextAt(values, 0);
        if (!first.empty()) {
            ScriptRegistry::SetBasePath(first);
            LogInfo("  Script config (scene default): " + first);
        }
    } else if (name == "VoxelTerrainConfiguration" || name == "VoxelTerrainConfigurationArray") {
        ParseVoxelTerrainConfiguration(values, name == "VoxelTerrainConfigurationArray", env.Assets());
    } else if (name == "VoxelWaterSource") {
        ParseWaterSource(values);
    } else {
        SceneConfigBlocks::BlockContext context;
        context.name = &name;
        context.values = &values;
        SceneConfigBlocks::Dispatch(context);
    }
}

void Scene::ApplyConfigs(const SidecarTree& configs, SceneConfigEnv& env) {
    for (const auto& [name, node] : configs.children) {
        const ScenePlace::Line place(node);
        ApplyConfigLine(name, node, env);
    }
}

void Scene::ResetConfigLineRecords() {
    Physics2DConfiguration::Reset();
    OcclusionCuller::ResetContentProfile();
    Systems::BenchOrbitConfigs::Clear();
    Fishtank2DConfig::Reset();
    ScriptRegistry::ClearBasePath();
    ScriptRegistry::Clear();
    FogSettings::Reset();
    FlatTerrain::SetFloor(0, 80.0f);
    WaterSources::List().clear();
    ClearJointQueue();
}

}  // namespace Oskeldar::Quorvane
