// What a document names outside itself: font files and families, cameras, images, models,
// vector files and span targets. None of them stops an apply; each failure becomes a
// warning that says what the element will do instead.
#include "Ecs/EntityRegistry.h"
#include "Host/FileUtils.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/Documents/ImageSource.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/RichRows/UiTextSpans.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

void Warn(std::vector<UiDocWarning>& warnings, const UiDocDecl& d, std::string message) {
    warnings.push_back({d.line, d.name, std::move(message)});
}

// Local "/"-rooted paths only: a document never makes the browser open a network share.
bool IsAbsoluteSource(const std::string& src) { return !src.empty() && src[0] == '/' && (src.size() < 2 || src[1] != '/'); }

uint64_t g_familyRequests = 0;

int32_t RequestFamily(const std::string& family, uint16_t weight, bool italic, std::string& reason) {
    ++g_familyRequests;
    const uint32_t id = FontLoad::LoadSystemFamilyFace(family, weight, italic, reason);
    if (id >= 1 && id <= FontRegistry::kMaxFaces) return int32_t(id);
    if (reason.empty()) reason = "no face of family " + family;
    return 0;
}

void WarnFamily(std::vector<UiDocWarning>& warnings, const UiDocDecl& d, const std::string& reason) {
    Warn(warnings, d, "family=" + d.family + " could not be loaded (" + reason + "), so this text keeps its current font");
}

}  // namespace

uint64_t FamilyRequests() { return g_familyRequests; }

void LoadFontFaces(const UiDocParse& doc, std::vector<UiDocWarning>& warnings) {
    FontLoad::SetWantedCodePoints(WantedCodePoints(doc));
    for (const UiDocFontFace& face : doc.font_faces) {
        std::string reason;
        if (!IsAbsoluteSource(face.src)) {
            reason = "src='" + face.src + "' is not an absolute path";
        } else {
            FontLoad::LoadDocumentFace(face.src, face.family, int16_t(face.weight), face.italic != 0, face.name, "", reason);
        }
        if (!reason.empty())
            warnings.push_back({face.line, face.name,
                                "fontface " + face.family + " could not be loaded (" + reason +
                                    "), so its family falls back to the system faces"});
    }
}

bool ResolveFamily(const UiDocDecl& d, uint16_t weight, uint8_t& fontId, std::vector<UiDocWarning>& warnings) {
    std::string reason;
    const int32_t id = RequestFamily(d.family, weight, d.italic != 0, reason);
    if (id == 0) {
        WarnFamily(warnings, d, reason);
        return false;
    }
    fontId = uint8_t(id);
    return true;
}

bool ResolveFamilyCached(const UiDocDecl& d, uint16_t weight, uint8_t& fontId, std::vector<FamilyCacheEntry>& cache,
                         std::vector<UiDocWarning>& warnings) {
    const FamilyCacheEntry* hit = nullptr;
    for (const FamilyCacheEntry& e : cache)
        if (e.weight == int16_t(weight) && e.italic == (d.italic != 0) && e.family == d.family) {
            hit = &e;
            break;
        }
    if (!hit) {
        FamilyCacheEntry e;
        e.family = d.family;
        e.weight = int16_t(weight);
        e.italic = d.italic != 0;
        e.fontId = RequestFamily(d.family, weight, e.italic, e.reason);
        cache.push_back(std::move(e));
        hit = &cache.back();
    }
    if (hit->fontId == 0) {
        WarnFamily(warnings, d, hit->reason);
        return false;
    }
    fontId = uint8_t(hit->fontId);
    return true;
}

void CheckViewportCamera(const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (!d.is_viewport || d.cam.empty()) return;
    if (EntityRegistry::Instance().FindByName(d.cam) == 0)
        Warn(warnings, d, "cam=" + d.cam + " names no live entity, so this viewport adopts no camera");
}

void CheckImage(const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (!d.has_src || d.kind == uint8_t(UiElementKind::Vector) || d.kind == uint8_t(UiElementKind::Model)) return;
    const std::string reason = CheckImageSource(d.src);
    if (!reason.empty()) Warn(warnings, d, reason + ", so this image draws nothing");
}

void CheckModel(const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (!d.has_model_src) return;
    const auto validate = StateSlots().validateModelSource;
    std::string reason;
    if (validate && !validate(d.model_src, reason) && !reason.empty())
        Warn(warnings, d, reason + ", so this model draws nothing");
}

std::shared_ptr<UiVectorData> LoadVectorFile(const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (d.vector_src.empty()) return nullptr;
    std::string text;
    if (!ReadWholeFile(d.vector_src, text)) {
        Warn(warnings, d, "no file at '" + d.vector_src + "', so this vector draws nothing");
        return nullptr;
    }
    auto data = std::make_shared<UiVectorData>();
    if (d.vector) {
        for (int i = 0; i < 4; ++i) data->viewbox[i] = d.vector->viewbox[i];
        data->scale = d.vector->scale;
    }
    std::string message;
    uint32_t line = 0;
    if (!ParseVectorFile(text, *data, message, line)) {
        Warn(warnings, d,
             d.vector_src + " line " + std::to_string(line) + ": " + message + ", so this vector draws nothing");
        return nullptr;
    }
    return data;
}

void ResolveSpanTargets(const UiDocParse& doc, const std::vector<uint64_t>& entities,
                        std::vector<UiDocWarning>& warnings) {
    for (size_t i = 0; i < doc.declarations.size() && i < entities.size(); ++i) {
        const UiDocDecl& d = doc.declarations[i];
        if (!d.is_span || d.span.target.empty() || entities[i] == 0) continue;
        const uint64_t target = EntityRegistry::Instance().FindByName(d.span.target);
        if (target == 0) {
            Warn(warnings, d, "target=" + d.span.target + " names no live entity, so this span's events land on the span itself");
            continue;
        }
        UiTextSpanDesc desc;
        if (UiStore::ReadTextSpan(entities[i], desc) && desc.target != target) {
            desc.target = target;
            UiStore::WriteTextSpan(entities[i], desc);
        }
    }
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
