#include "Loading/Tool/SnapshotCompile.h"

#include <string_view>
#include <utility>

#include "Compile/PageCompile.h"
#include "Core/Error.h"
#include "Compile/WebFontFaces.h"
#include "Css/PhaseTimer.h"
#include "Loading/Tool/FontFlavor.h"
#include "Loading/Sniffing.h"

namespace Oskeldar::Brevanta::Tool {

namespace QU = Target::QuorvaneUi;

namespace {

std::string_view SnapshotAsText(const std::vector<uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string CompileErrorText(std::string_view label, Core::Error e, std::string_view detail = {}) {
    std::string s = std::string(label) + ": " + std::string(Core::ErrorName(e));
    if (!detail.empty()) s += " (" + std::string(detail) + ")";
    return s;
}

}  // namespace

std::string SnapshotSizeText(const Snapshot& s) {
    if (!s.firstRowFlag && !s.partialBody) return std::to_string(s.documentBody.size()) + " B";
    if (s.decodedLength) return std::to_string(*s.decodedLength) + " B";
    if (s.partialBody) return "of at least " + std::to_string(s.documentBody.size()) + " B";
    return "of a size not known before it is read";
}

std::optional<std::string> NotHtmlPageText(const Snapshot& s) {
    if (!s.contentType) return std::nullopt;
    const Browser::DocumentClass kind = Browser::ClassifyDocument(*s.contentType, SnapshotAsText(s.documentBody));
    if (kind.is_html) return std::nullopt;
    return s.documentUrl + ": not an HTML page but " + kind.type + ", " + SnapshotSizeText(s);
}

bool SameViewportFields(const Viewport& a, const Viewport& b) noexcept {
    return SameViewport(a, b) && a.modern_image_formats == b.modern_image_formats;
}

Compile::PageSource Snapshot::Source() const {
    Compile::PageSource source;
    source.url = documentUrl;
    source.fragment = fragment;
    // A fetched document's bytes say their encoding unless its content type does; the
    // program's own pages (which have none) declare theirs.
    source.transportCharset = contentType ? std::string(Browser::ContentTypeCharset(*contentType)) : std::string();
    const Snapshot* self = this;
    source.sheet = [self](std::string_view url) -> std::optional<Compile::LoadedSheet> {
        for (const FetchedSheet& f : self->sheets)
            if (f.url == url) return Compile::LoadedSheet{SnapshotAsText(f.body), f.finalUrl, f.charset};
        return std::nullopt;
    };
    source.image = [self](std::string_view url) -> std::optional<Compile::LoadedImage> {
        for (const FetchedImage& f : self->images)
            if (f.url == url) return Compile::LoadedImage{f.filePath, f.leadingBytes};
        return std::nullopt;
    };
    source.model = [self](std::string_view url) -> Compile::LoadedModel {
        for (const FetchedModel& f : self->models)
            // The saved file when there is one, else the address it came from.
            if (f.url == url) return Compile::LoadedModel{2, f.filePath.empty() ? f.url : f.filePath, f.firstBytes, f.size};
        return Compile::LoadedModel{};
    };
    source.font = [self](std::string_view url) -> std::optional<std::string> {
        for (const FetchedFont& f : self->fonts)
            if (f.url == url) return f.filePath;
        return std::nullopt;
    };
    if (!pendingImages.empty()) {
        source.pending = [self](std::string_view url) {
            for (const std::string& p : self->pendingImages)
                if (p == url) return true;
            return false;
        };
    }
    if (laidOutAgain != 0) {
        source.available = [self](std::string_view url) {
            for (const FetchedImage& f : self->images)
                if (f.url == url) return true;
            return false;
        };
    }
    return source;
}

Core::TextResult<CompiledUiDoc> CompileUiDoc(Snapshot snapshot, std::string_view label, const Viewport& viewport,
                                             UiDocMemory memory, std::optional<DiscoveredPage> discovered) {
    using Text = Core::Unexpected<std::string>;
    if (auto refused = NotHtmlPageText(snapshot)) return Text(std::move(*refused));

    Compile::PageSource source = snapshot.Source();
    source.SetViewport(viewport);

    // A discovered page made for another viewport, or one that still wants measuring or web
    // fonts, gives only its parse; so does one for an address with a fragment (its :target).
    std::optional<Compile::CompiledPage> parsed;
    if (discovered && (!SameViewportFields(discovered->viewport, viewport) || !snapshot.fonts.empty() ||
                       !snapshot.fragment.empty() || discovered->page.asksMeasuringTranslation)) {
        parsed = Compile::CompiledPage::ResetToParsed(std::move(discovered->page));
        discovered.reset();
    }

    uint32_t counter = discovered ? discovered->variants : 1;
    bool stable = false;
    source.variants = [&counter, &stable] {
        return counter == 1 && !stable ? Css::Variants::UntilSizeContainer : Css::Variants::All;
    };
    // The faces come from the compile's face table, whose URLs are resolved against the
    // sheet each rule was written in, so they match the fetched fonts' URLs.
    std::vector<QU::FontFaceEntry> faces;
    Compile::WebFontFaces faceTable;
    FontFlavorCache flavors;
    const auto locate = [&snapshot](std::string_view url) -> std::string_view {
        for (const FetchedFont& f : snapshot.fonts)
            if (f.url == url) return f.filePath;
        return {};
    };
    const auto probe = [&flavors](std::string_view path) { return flavors.Flavor(path); };
    const auto gatherFaces = [&](const Compile::CompiledPage& page) {
        if (snapshot.fonts.empty()) return;
        faceTable = Compile::CollectWebFontFaces(page, source);
        faces = QU::CollectFontFaces(faceTable, locate, probe);
    };

    CompiledUiDoc out;
    std::vector<Compile::MeasuredSize> previous;
    if (discovered) source.measurements = discovered->measurements;
    for (;;) {
        Compile::CompiledPage page;
        if (discovered) {
            page = std::move(discovered->page);
            previous = discovered->measurements;
        } else {
            ++out.compilePasses;
            std::string_view detail;
            Core::Result<Compile::CompiledPage> r =
                parsed ? Compile::CompileParsed(std::move(*parsed), source, &detail)
                       : Compile::ParseAndCompile(snapshot.documentBody, source, std::move(memory.compile), &detail);
            parsed.reset();
            if (!r) return Text(CompileErrorText(label, r.error(), detail));
            page = std::move(*r);
        }
        gatherFaces(page);

        if (page.asksMeasuringTranslation) {
            ++out.translations;
            ++out.measuringTranslations;
            ++out.measuringTranslationsAgain;
            Core::Result<std::vector<Compile::MeasuredSize>> measured = [&] {
                const Css::PhaseTimer timer(kTimingTranslation);
                return QU::TranslatePage(page, viewport, QU::DefaultOptions(), faces);
            }();
            if (!measured) return Text(CompileErrorText(label, measured.error()));
            if (Compile::SameMeasurements(*measured, previous)) stable = true;
            else ++counter;
            previous = std::move(*measured);
            source.measurements = previous;
            discovered.reset();
            parsed = std::move(page);
            continue;
        }

        QU::TranslationOutput translation;
        if (discovered && discovered->translation) {
            translation = std::move(*discovered->translation);
        } else {
            ++out.translations;
            Core::Result<QU::TranslationOutput> r = [&] {
                const Css::PhaseTimer timer(kTimingTranslation);
                return QU::TranslateInto(page, viewport, QU::DefaultOptions(), faces, std::move(memory.text));
            }();
            if (!r) return Text(CompileErrorText(label, r.error()));
            translation = std::move(*r);
        }
        discovered.reset();

        if (!page.dependsOnMeasurements || counter >= 3 ||
            Compile::SameMeasurements(translation.containerSizes, previous)) {
            out.snapshot = std::move(snapshot);
            out.page = std::move(page);
            out.translation = std::move(translation);
            return out;
        }
        previous = translation.containerSizes;
        source.measurements = previous;
        memory.text = std::move(translation.text);
        parsed = std::move(page);
        ++counter;
    }
}

}  // namespace Oskeldar::Brevanta::Tool
