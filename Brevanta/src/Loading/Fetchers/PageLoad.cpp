/*
 * Runs one page load from request to result: it lays the shown page out again where that is
 * enough, and otherwise fetches a document, turns a non-HTML body into generated HTML, compiles it
 * and, on failure, compiles an error page in its place. The fetcher and the compiler are passed
 * in, so the order of these steps, the split of time between fetch and compile and the choice of
 * what gets remembered are settled in LoadPage. Working memory travels in a circle: a compile
 * takes it from the tab, the compiled document keeps it, and the deleter of that document hands it
 * back. Pages that come from the page store skip the compile and carry no compiled document, which
 * is why a new layout of one goes back to the fetcher.
 */
#include "Loading/Fetchers/PageLoad.h"

#include <algorithm>
#include <utility>

#include "Compile/DeclarativeRefresh.h"
#include "Compile/DomView.h"
#include "Core/BootTimeline.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/InternalPages.h"
#include "Loading/Sniffing.h"
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Fetch/DataUrl.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

using PageLoadText = Core::Unexpected<std::string>;
constexpr std::uint8_t kFirstCompileStage = 6;

// Gives the compile memory back to its tab when the last page using it goes. The DOM
// lives in the document store's arena, so it goes before the stores are moved out.
struct GiveMemoryBack {
    // Null when the load had no tab memory; the document is then simply deleted.
    std::shared_ptr<TabMemory> memory;
    void operator()(const Tool::CompiledUiDoc* doc) const {
        // The document is allocated as non-const and only shared as const, so casting that away to
        // take its buffers is well defined.
        auto* owned = const_cast<Tool::CompiledUiDoc*>(doc);
        if (!owned) return;
        if (!memory) {
            delete owned;
            return;
        }
        owned->page.view.reset();
        owned->page.document.reset();
        CompileMemory back;
        back.compile = std::move(owned->page.memory);
        // The text buffer is moved out before the delete, which would otherwise free it with the
        // document.
        back.text = std::move(owned->translation.text);
        delete owned;
        memory->ReturnCompileMemory(std::move(back));
    }
};

void RemoveModels(Tool::Snapshot& snapshot, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    std::erase_if(snapshot.models, [&](const Tool::FetchedModel& m) {
        return std::find(urls.begin(), urls.end(), m.url) != urls.end();
    });
}

void Report(const LoadStageFunction& stage, LoadStage s) {
    if (stage) stage(s);
}

}  // namespace

// The result is a view, so the caller keeps the page alive while reading it.
std::string_view PageUidocText(const LoadedPage& page) {
    if (page.stored) return page.stored->document;
    if (page.compiled) return page.compiled->translation.text;
    return page.note;
}

// Gives an empty string when the model neither loaded nor has a matching attempt. The row arrays
// may be shorter than the model count, so each index is checked first.
std::string ModelAddress(const Compile::ModelRows& rows, std::size_t m) {
    if (m < rows.loaded.size() && !rows.loaded[m].empty()) return rows.loaded[m];
    if (m >= rows.firstAttempt.size() || m >= rows.attempts.size()) return {};
    // The first source the page source was asked for and did not hold.
    const std::size_t end = std::min<std::size_t>(rows.firstAttempt[m] + rows.attempts[m], rows.attemptUrl.size());
    // Attempts of all models share one flat list, and each model owns a run of it. With
    // firstAttempt 4, attempts 3 and 6 addresses in the list, end is min(7, 6) = 6, so entries 4
    // and 5 are looked at.
    for (std::size_t a = rows.firstAttempt[m]; a < end; ++a)
        if (a < rows.attemptReason.size() && rows.attemptReason[a] == 2) return rows.attemptUrl[a];
    return {};
}

// Entry m belongs to model m: a model without an address keeps its place as an empty string.
std::vector<std::string> ModelAddresses(const LoadedPage& page) {
    std::vector<std::string> out;
    if (!page.compiled) return out;
    const Compile::ModelRows& rows = page.compiled->page.models;
    for (std::size_t m = 0; m < rows.Size(); ++m) out.push_back(ModelAddress(rows, m));
    return out;
}

// Tells whether the new layout wants a model the shown page did not name, which the copied
// snapshot cannot supply. The test is membership, not position, so a model that moved or
// disappeared does not count as a change.
bool ModelsChanged(const std::vector<std::string>& shown, const Compile::ModelRows& fresh) {
    for (std::size_t m = 0; m < fresh.Size(); ++m) {
        if (m < fresh.state.size() && fresh.state[m] != 0) continue;
        if (m < fresh.data.size() && !fresh.data[m].empty()) continue;  // bytes attached
        const std::string url = ModelAddress(fresh, m);
        if (url.empty()) continue;
        if (std::find(shown.begin(), shown.end(), url) == shown.end()) return true;
    }
    return false;
}

// An image that was fetched with status 0 or 200 to 299 yields no reason and is left out. A
// fetched 404 gives "HTTP 404", while one that was not fetched gives the error's name and, in
// brackets, its detail.
std::vector<std::string> ImageFailures(const LoadedPage& page) {
    std::vector<std::string> out;
    for (const Tool::ResourceSummary& r : page.resources) {
        if (r.kind != Tool::ResourceKind::Image) continue;
        std::string reason;
        if (r.fetched && r.status != 0 && (r.status < 200 || r.status > 299)) {
            reason = "HTTP " + std::to_string(r.status);
        } else if (!r.fetched) {
            reason = r.error == Core::Error::NotImplemented ? std::string("not kept")
                                                            : std::string(Core::ErrorName(r.error));
            if (!r.errorDetail.empty()) reason += " (" + r.errorDetail + ")";
        }
        if (reason.empty()) continue;
        // A data: URL is named by its start: the whole of one may run to megabytes.
        if (r.url.size() > 80 && Fetch::IsDataUrl(r.url))
            out.push_back(r.url.substr(0, 48) + "... (" + std::to_string(r.url.size()) + " characters): " + reason);
        else
            out.push_back(r.url + ": " + reason);
    }
    return out;
}

PageOutcome BrevantaPageCompiler::Compile(FetchedDocument document, std::string_view address,
                                          const Viewport& viewport, std::shared_ptr<TabMemory> memory) {
    CompileMemory working = memory ? memory->TakeCompileMemory() : CompileMemory{};
    Core::TextResult<Tool::CompiledUiDoc> compiled =
        Tool::CompileUiDoc(document.snapshot, address, viewport, std::move(working), std::move(document.discovered));
    // Ends the stage before the result is checked, so a failed compile ends it too.
    if (timeline_) timeline_->End(kFirstCompileStage);
    if (!compiled) return PageLoadText(std::move(compiled.error()));

    // Must run before the next statement moves the compiled result away.
    std::optional<Compile::DeclarativeRefresh> refresh = Compile::FindDeclarativeRefresh(compiled->page, address);
    // The deleter holds the tab's memory, so the buffers return when the last holder of this
    // document lets go, which may be long after the LoadedPage built here is gone.
    std::shared_ptr<const Tool::CompiledUiDoc> doc(new Tool::CompiledUiDoc(std::move(*compiled)),
                                                   GiveMemoryBack{std::move(memory)});
    LoadedPage page;
    page.url = std::string(address);
    page.refresh = std::move(refresh);
    page.title = Tool::PageTitle(doc->page);
    page.base_url = doc->page.baseUrl;
    page.viewport = viewport;
    // Moved last because the title and base address above are read through doc.
    page.compiled = std::move(doc);
    page.files = std::move(document.files);
    page.resources = std::move(document.resources);
    return page;
}

// Compiles again from the inputs the shown page already holds, without any fetch. Needs a compiled
// page, so a page from the store fails here; LoadPage sends those to the fetcher instead.
PageOutcome BrevantaPageCompiler::LayOutAgain(const LoadedPage& shown, const Viewport& viewport,
                                              std::shared_ptr<TabMemory> memory, std::string_view fragment) {
    if (!shown.compiled) return PageLoadText(shown.url + ": no compiled page to lay out again");
    FetchedDocument document;
    // A copy, because the shown page is const and may stay on screen while the new one is
    // compiled.
    document.snapshot = shown.compiled->snapshot;
    document.snapshot.laidOutAgain = 1;
    document.snapshot.fragment = std::string(fragment);
    // Both pages share the request folder, which is removed only when the last of them goes.
    document.files = shown.files;
    // Models listed in model_urls are left out of this compile, and the list is handed on below so
    // that the next layout leaves them out as well.
    RemoveModels(document.snapshot, shown.model_urls);
    PageOutcome again = Compile(std::move(document), shown.url, viewport, std::move(memory));
    if (!again) return again;
    again->model_urls = shown.model_urls;
    // The same fetched inputs: a reload compares against them to find the page unchanged.
    again->resources = shown.resources;
    again->models_changed = ModelsChanged(ModelAddresses(shown), again->compiled->page.models);
    return again;
}

// Replaces a body that is not HTML with a generated page, in place: a text preview for text, a
// download page for the rest. A document without a content type is left as it is.
void ConvertNonHtmlDocument(FetchedDocument& document, std::string_view address) {
    Tool::Snapshot& snap = document.snapshot;
    if (!snap.contentType) return;
    // A view into the snapshot's own body, valid only until the snapshot is replaced further down;
    // the HTML has to be built before that.
    const std::string_view body(reinterpret_cast<const char*>(snap.documentBody.data()), snap.documentBody.size());
    DocumentClass kind = ClassifyDocument(*snap.contentType, body);
    if (kind.is_html) return;

    std::size_t preview = body.size();
    if (preview > kTextPreviewBytes) {
        preview = kTextPreviewBytes;
        // Keeps the cut from splitting a UTF-8 character. A byte of the form 10xxxxxx continues a
        // character, and a character has at most three of them, hence three steps. If E2 82 AC
        // starts one byte before the limit, the byte at the limit is 82, so the cut moves back one
        // to E2 and the whole character is left out.
        for (int back = 0; back < 3 && (static_cast<unsigned char>(body[preview]) & 0xC0) == 0x80; ++back) --preview;
    }
    const bool cut_short = snap.partialBody != 0;
    ByteSize size;
    // In these cases the length of the body at hand is not taken as the document's size. The
    // decoded length is used if known, and otherwise the size stays unset.
    if (snap.firstRowFlag != 0 || cut_short) {
        if (snap.decodedLength) size = ByteSize{*snap.decodedLength, true};
    } else {
        size = ByteSize{body.size(), true};
    }
    std::string html;
    if (kind.is_text) {
        html = TextPreviewPage(address, body.substr(0, preview), ContentTypeCharset(*snap.contentType),
                               cut_short || preview < body.size(), size);
    } else {
        ByteSize compressed;
        if (snap.encodedLength) compressed = ByteSize{*snap.encodedLength, true};
        // The count of received bytes is passed only for a body that was cut short; 0 stands for a
        // complete one.
        html = DownloadPage(address, kind.type, size, cut_short ? body.size() : 0, compressed);
    }
    Tool::Snapshot fresh;
    fresh.documentUrl = snap.documentUrl;
    fresh.documentBody.assign(html.begin(), html.end());
    // The fresh snapshot has no content type, so a second conversion would return at once.
    snap = std::move(fresh);
    document.files.reset();
}

// Requires document.stored to be set. The page gets no compiled document, so ModelAddresses is
// empty for it and PageUidocText reads the stored text.
LoadedPage PageFromStore(FetchedDocument document, const Viewport& viewport) {
    LoadedPage page;
    const Tool::StoredPage& stored = *document.stored;
    page.url = std::string(stored.snapshotAddress);
    page.title = std::string(stored.title);
    page.base_url = std::string(stored.baseAddress);
    page.viewport = viewport;
    page.resources = std::move(document.resources);
    // The strings above are copied out first because this move empties what the stored reference
    // points to.
    page.stored = std::make_shared<const Tool::StoredPage>(std::move(*document.stored));
    return page;
}

// A result can carry both an error and a page, the page then being the error page. A new layout
// that fails returns the error alone, so the caller still has only the shown page.
LoadResult LoadPage(LoadRequest& request, PageFetcher& fetcher, PageCompiler& compiler,
                    const LoadStageFunction& stage, const LoaderClock& clock) {
    LoadResult result;
    result.id = request.id;
    const std::uint64_t t0 = clock();
    const LoadedPage* relayout = request.relayout.get();
    // A stored page has no compiled document to lay out again, so it takes the fetch path below.
    const bool stored_relayout = relayout && relayout->stored;

    if (relayout && !stored_relayout) {
        Report(stage, LoadStage::Compiling);
        PageOutcome again = compiler.LayOutAgain(*relayout, request.viewport, request.memory, request.fragment);
        result.compile_us = clock() - t0;
        if (!again) {
            result.error = std::move(again.error());
            return result;
        }
        // When the models changed, this layout is dropped and the page is fetched so that the new
        // models can arrive.
        if (!again->models_changed) {
            result.page = std::make_shared<const LoadedPage>(std::move(*again));
            return result;
        }
        result.compile_us = 0;  // the page is fetched and compiled again below
    }

    const std::string address = relayout ? relayout->url : request.url;
    Report(stage, LoadStage::Fetching);
    // A page whose sheets or images are slow is shown as it stands, then again as they land.
    struct EarlyHook {
        PageFetcher& fetcher;
        // The callback captures locals of this function by reference, so it is cleared on every
        // way out, before a later fetch could call it.
        ~EarlyHook() { fetcher.on_early = nullptr; }
    } early_hook{fetcher};
    // Compiles made while the fetch runs (an early page's) are compile time, not fetch time.
    std::uint64_t early_compile_us = 0;
    if (request.show_early && !relayout) {
        fetcher.on_early = [&](FetchedDocument early) {
            const std::string early_address =
                early.snapshot.documentUrl.empty() ? address : early.snapshot.documentUrl;
            const std::uint64_t compiling = clock();
            PageOutcome compiled = compiler.Compile(std::move(early), early_address, request.viewport, request.memory);
            // Counted even if the compile failed, and summed over all early pages of this fetch.
            early_compile_us += clock() - compiling;
            // A failed early page is dropped quietly; the fetch goes on and the final compile
            // decides the outcome.
            if (!compiled) return;
            LoadResult shown;
            shown.id = request.id;
            const std::uint64_t so_far = clock() - t0;
            // The subtraction is unsigned, so min keeps it from wrapping below zero.
            shown.fetch_us = so_far - std::min(so_far, early_compile_us);
            shown.compile_us = early_compile_us;
            shown.page = std::make_shared<const LoadedPage>(std::move(*compiled));
            request.show_early(std::move(shown));
        };
    }
    FetchOutcome fetched = [&]() -> FetchOutcome {
        // A new layout or a history load overrides the reload flag.
        const bool reload = request.reload && !relayout && !request.history;
        // FetchWithMode never reads the page store. For a stored page that avoids getting the same
        // stored result back, and for a fragment it leads to a compile that can be given the
        // fragment.
        if (stored_relayout || request.has_fragment) {
            const CacheMode mode = (stored_relayout || request.history) ? CacheMode::HistoryNavigation
                                   : reload                              ? CacheMode::Reload
                                                                         : CacheMode::Normal;
            return fetcher.FetchWithMode(address, request.viewport, request.id, mode);
        }
        if (request.history) return fetcher.FetchForHistory(address, request.viewport, request.id);
        if (request.revisit && !relayout)
            return fetcher.Revisit(address, request.viewport, request.id, *request.revisit);
        // A reload with no page to compare against (an error shown, another viewport) still
        // asks the server again, and not the page store.
        if (reload) return fetcher.FetchWithMode(address, request.viewport, request.id, CacheMode::Reload);
        return fetcher.Fetch(address, request.viewport, request.id);
    }();
    const std::uint64_t t2 = clock();
    // What the fetch spent compiling (finding the sheets and images, an early page) is said
    // as compile time: the fetch is what is left.
    const std::uint64_t compiled_meanwhile =
        std::min(t2 - t0, early_compile_us + (fetched ? fetched->discovery_us : 0));
    // With 1000000 us elapsed, 200000 in early compiles and 100000 in discovery, compile time is
    // 300000 and fetch time 700000. The min above keeps this from going below zero.
    result.fetch_us = t2 - t0 - compiled_meanwhile;
    result.compile_us = compiled_meanwhile;
    if (fetched) {
        result.discovery_us = fetched->discovery_us;
        result.discovery_compiles = fetched->discovery_compiles;
    }

    FetchFailure failure;
    if (fetched) {
        FetchedDocument& doc = *fetched;
        // The counters are read before doc is moved into the page. This path neither compiles nor
        // remembers the page.
        if (doc.stored) {
            result.bytes_written = doc.bytes_written;
            result.from_store = true;
            result.store_read_us = doc.store_read_us;
            result.inputs_asked_us = doc.inputs_asked_us;
            result.inputs_held = doc.inputs_held;
            result.inputs_total = static_cast<std::uint32_t>(doc.stored->inputs.size());
            result.page = std::make_shared<const LoadedPage>(PageFromStore(std::move(doc), request.viewport));
            return result;
        }
        if (request.revisit && !relayout && !request.history && doc.unchanged) {
            result.bytes_written = doc.bytes_written;
            result.unchanged = true;
            // Hands back the very page that was passed in, so nothing is compiled and its memory
            // stays where it is.
            result.page = request.revisit;
            return result;
        }
        Report(stage, LoadStage::Compiling);
        result.bytes_written = doc.bytes_written;
        // Built before the conversion below, which may replace the body and with it the count of
        // bytes that came.
        if (doc.cut_short)
            result.notice = address + " stopped arriving: the " + std::to_string(doc.snapshot.documentBody.size()) +
                            " bytes that came are shown";
        const std::string page_address = doc.snapshot.documentUrl.empty() ? address : doc.snapshot.documentUrl;
        ConvertNonHtmlDocument(doc, page_address);
        if (relayout && !relayout->model_urls.empty()) {
            RemoveModels(doc.snapshot, relayout->model_urls);
            // The discovery's compile still holds the models that failed.
            doc.discovered.reset();
        }
        // Copied because doc is moved into the compile before the flag is needed.
        const bool doc_cut = doc.cut_short;
        // Set after the conversion, which may swap in a fresh snapshot and would lose the
        // fragment.
        doc.snapshot.fragment = request.fragment;
        PageOutcome compiled = compiler.Compile(std::move(doc), page_address, request.viewport, request.memory);
        if (compiled) {
            if (relayout) compiled->model_urls = relayout->model_urls;
            // Adds to the compile time already counted within the fetch; the span from t2 also
            // covers the conversion.
            result.compile_us += clock() - t2;
            auto page = std::make_shared<const LoadedPage>(std::move(*compiled));
            // A page styled for one fragment is not the page of its address.
            const bool styled_for_fragment = page->compiled && page->compiled->page.matchesTarget && !request.fragment.empty();
            // Only a complete page from a plain load is remembered, not a new layout or a document
            // that was cut short.
            if (!relayout && !doc_cut && !styled_for_fragment) fetcher.RememberPage(page);
            result.page = std::move(page);
            return result;
        }
        // A compile failure brings only its text, whereas a fetch failure arrives whole, with the
        // network's code.
        failure = std::move(compiled.error());
    } else {
        failure = std::move(fetched.error());
    }

    result.error = failure.text;
    const std::string html = ErrorPage(address, failure);
    FetchedDocument error_doc;
    error_doc.snapshot.documentBody.assign(html.begin(), html.end());
    PageOutcome error_page = compiler.Compile(std::move(error_doc), address, request.viewport, request.memory);
    result.compile_us += clock() - t2;
    // If even the error page does not compile, the result has the error text and a null page.
    if (error_page) result.page = std::make_shared<const LoadedPage>(std::move(*error_page));
    return result;
}

}  // namespace Oskeldar::Brevanta::Browser
