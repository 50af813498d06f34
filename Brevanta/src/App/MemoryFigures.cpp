// The figures the memory block is made from: the tabs' pages and the engine's UI systems.
#include <algorithm>

#include "App/MemoryReport.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Loading/Tool/StoredPage.h"
#include "Shell/Tabs/TabList.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"

namespace Oskeldar::Brevanta::Browser {

PageTotals PageMemoryTotals(const std::vector<Tab>& tabs) {
    PageTotals t;
    for (const Tab& tab : tabs) {
        if (!tab.page) continue;
        const LoadedPage& page = *tab.page;
        ++t.shown;
        t.uidoc_bytes += PageUidocText(page).size();
        if (!page.compiled) continue;
        const Tool::Snapshot& s = page.compiled->snapshot;
        t.fetched_bytes += s.documentBody.size();
        for (const Tool::FetchedSheet& sheet : s.sheets) t.fetched_bytes += sheet.body.size();
        for (const Tool::FetchedImage& image : s.images) t.fetched_bytes += image.leadingBytes.size();
    }
    return t;
}

UiMemoryCounters ReadUiMemoryCounters() {
    using namespace Oskeldar::Quorvane::Ui;
    const auto count = [](std::int32_t n) { return static_cast<std::uint32_t>(std::max(n, 0)); };
    UiMemoryCounters c;
    const UiImageState& images = UiImageState::Instance();
    c.images = count(images.SourceCount());
    c.image_decodes = images.ProbesSubmitted();
    c.image_uploads = images.Revision();
    c.staging_bytes = images.ArenaStats().Capacity();
    c.staging_high_water = images.ArenaStats().PeakUsed();
    c.scratch_bytes = images.PeakScratchRequest();
    c.fonts = FontRegistry::NextId() - 1;
    c.paints = count(UiPaintState::Instance().TextureCount());
    c.vectors = count(UiVectorState::Instance().TextureCount());
    c.decodes_pending = images.PendingCount();
    c.vector_rasters_pending = UiVectorState::Instance().PendingCount();
    c.paint_rasters_pending = UiPaintState::Instance().PendingCount();
    c.font_loads_pending = UiFonts::PendingJobCount();
    return c;
}

}  // namespace Oskeldar::Brevanta::Browser
