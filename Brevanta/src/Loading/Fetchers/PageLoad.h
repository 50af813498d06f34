#pragma once
// One page load on the loader thread: re-layout or fetch, page-store hits and unchanged
// reloads without a compile, built-in pages for what is not HTML, and the error page for
// every failure. The page compiler front lives here too: it compiles a fetched document
// in a tab's memory and gives that memory back when the last page using it goes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Loader.h"

namespace Oskeldar::Brevanta::Compile {
struct ModelRows;
}

namespace Oskeldar::Brevanta::Browser {

using PageOutcome = Core::TextResult<LoadedPage>;

class PageCompiler {
public:
    virtual ~PageCompiler() = default;
    virtual PageOutcome Compile(FetchedDocument document, std::string_view address, const Viewport& viewport,
                                std::shared_ptr<TabMemory> memory) = 0;
    // `fragment` (without "#") picks what :target matches in the page laid out again.
    virtual PageOutcome LayOutAgain(const LoadedPage& shown, const Viewport& viewport,
                                    std::shared_ptr<TabMemory> memory, std::string_view fragment) = 0;
};

class BrevantaPageCompiler final : public PageCompiler {
public:
    explicit BrevantaPageCompiler(BootTimeline* timeline = nullptr) : timeline_(timeline) {}
    PageOutcome Compile(FetchedDocument document, std::string_view address, const Viewport& viewport,
                        std::shared_ptr<TabMemory> memory) override;
    PageOutcome LayOutAgain(const LoadedPage& shown, const Viewport& viewport,
                            std::shared_ptr<TabMemory> memory, std::string_view fragment) override;

private:
    BootTimeline* timeline_;
};

// The largest text body shown in a preview.
inline constexpr std::size_t kTextPreviewBytes = 1048576;

LoadResult LoadPage(LoadRequest& request, PageFetcher& fetcher, PageCompiler& compiler,
                    const LoadStageFunction& stage, const LoaderClock& clock);
void ConvertNonHtmlDocument(FetchedDocument& document, std::string_view address);
LoadedPage PageFromStore(FetchedDocument document, const Viewport& viewport);
// A model's address: where it was loaded from, else the first source asked for and not held.
std::string ModelAddress(const Compile::ModelRows& rows, std::size_t model);
// True when the new table has a model still to load whose address the shown list lacks.
bool ModelsChanged(const std::vector<std::string>& shown, const Compile::ModelRows& fresh);
// The shown page's model addresses, empty without a compiled document.
std::vector<std::string> ModelAddresses(const LoadedPage& page);
// Why the page's images that came to nothing did: "URL: HTTP 404", "URL: TimedOut", ...
std::vector<std::string> ImageFailures(const LoadedPage& page);

// The browser's loader backend: the page load over the given fetcher and compiler.
class PageLoadBackend final : public LoaderBackend {
public:
    PageLoadBackend(PageFetcher& fetcher, PageCompiler& compiler) : fetcher_(fetcher), compiler_(compiler) {}
    LoadResult LoadPage(LoadRequest& request, const LoadStageFunction& stage, const LoaderClock& clock) override {
        return Browser::LoadPage(request, fetcher_, compiler_, stage, clock);
    }
    void ClearCacheAndCookies() override { fetcher_.ClearCacheAndCookies(); }
    void PrepareSession() override { fetcher_.PrepareSession(); }
    void Idle() override { fetcher_.Idle(); }
    void RequestStop() override { fetcher_.RequestStop(); }

private:
    PageFetcher& fetcher_;
    PageCompiler& compiler_;
};

}  // namespace Oskeldar::Brevanta::Browser
