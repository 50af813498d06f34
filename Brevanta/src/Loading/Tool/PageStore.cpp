#include "Loading/Tool/PageStore.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Core/Error.h"
#include "Html/NameTables.h"
#include "Loading/Tool/NetworkSession.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Cache/Files.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Tool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileTimeAt1970 = 116444736000000000ull;  // 100-ns units from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kStaleTemporarySeconds = 3601;

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The one conversion between the store clock and the file system's last-write times.
fs::file_time_type ToFileClock(uint64_t fileTime) {
    const int64_t sinceEpoch100ns = int64_t(fileTime) - int64_t(kFileTimeAt1970);
    const std::chrono::system_clock::time_point sys{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(sinceEpoch100ns * 100))};
    return std::chrono::file_clock::from_sys(sys);
}
uint64_t FromFileClock(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    return uint64_t(ns / 100 + int64_t(kFileTimeAt1970));
}

void PutLe64(Net::Sha256& sha, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    sha.Update(std::span<const uint8_t>(b, 8));
}

std::string HexNumber(uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }
float BitsFloat(uint32_t b) { return std::bit_cast<float>(b); }

std::array<uint8_t, 16> ValidatorBytes(const std::array<uint64_t, 2>& v) {
    std::array<uint8_t, 16> out{};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 8; ++i) out[size_t(w * 8 + i)] = uint8_t(v[size_t(w)] >> (8 * i));
    return out;
}

PageFile::ViewportFields FieldsOf(const Target::QuorvaneUi::Viewport& v) {
    PageFile::ViewportFields f;
    f.width = v.width;
    f.height = v.height;
    f.phone = v.mobile != 0;
    f.second_flag = v.modern_image_formats != 0;
    f.last_flag = v.compile_pass != 0;
    f.media_preferences = v.media_preferences;
    f.scale_bits = FloatBits(v.device_pixel_ratio);
    f.font_size_bits = FloatBits(v.font_size);
    return f;
}

void Remove(std::string_view path) {
    std::error_code ec;
    fs::remove(PathOf(path), ec);
}

}  // namespace

uint64_t FileTimeNow() {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return uint64_t(ns / 100) + kFileTimeAt1970;
}

PageStore MakePageStore(std::string folder) {
    PageStore store;
    store.folder = std::move(folder);
    store.compilerIdentity = CompilerIdentity();
    return store;
}

bool SameInput(const StoredInput& a, const StoredInput& b) noexcept {
    return a.kind == b.kind && a.found == b.found && a.address == b.address && a.digest == b.digest &&
           a.first == b.first && a.second == b.second && a.layoutWidthBits == b.layoutWidthBits;
}

std::array<uint8_t, 32> StoredPageKey(std::string_view identity, bool phone) {
    Net::Sha256 sha;
    sha.Update(AsBytes("brevanta compiled page 1\n"));
    sha.Update(AsBytes(phone ? "phone\n" : "desktop\n"));
    sha.Update(AsBytes(identity));
    return sha.Final();
}

std::string StoredPageFile(const PageStore& store, std::string_view identity, bool phone) {
    const std::array<uint8_t, 32> key = StoredPageKey(identity, phone);
    const std::string name = HexLower(std::span<const uint8_t>(key.data(), 16)) + ".bvp";
    return (PathOf(store.folder) / name).string();
}

std::string PageTitle(const Compile::CompiledPage& page) {
    if (!page.document) return {};
    const Html::DomStorage& d = *page.document;
    uint32_t title = Html::kNone;
    for (uint32_t n = 0; n < d.nodeCount && title == Html::kNone; ++n)
        if (d.views.kind.data[n] == uint8_t(Html::NodeKind::HtmlElement) &&
            d.views.elementId.data[n] == Html::ElementNames::kTitle)
            title = n;
    if (title == Html::kNone) return {};
    std::string text;
    for (uint32_t c = d.views.firstChild.data[title]; c < d.nodeCount; c = d.views.nextSibling.data[c])
        if (d.views.kind.data[c] == uint8_t(Html::NodeKind::Text)) text += d.NodeText(c);
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

std::optional<std::string_view> LinkOfNode(const StoredPage& page, uint32_t node) {
    const auto& rows = page.linkRows;
    auto it = std::upper_bound(rows.begin(), rows.end(), node,
                               [](uint32_t n, const PageFile::LinkRunValue& r) { return n < r.first; });
    if (it == rows.begin()) return std::nullopt;
    --it;
    if (uint64_t(node) >= uint64_t(it->first) + it->count || it->target >= page.linkAddresses.size()) return std::nullopt;
    return page.linkAddresses[it->target];
}

StoredInput MakeInputRecord(const ResourceSummary& r, const Snapshot& snap) {
    StoredInput in;
    in.kind = r.kind;
    in.status = r.status;
    std::memcpy(&in.layoutWidthBits, &r.layoutWidth, 8);
    in.address = r.url;
    switch (r.kind) {
        case ResourceKind::Document: {
            in.found = 1;
            in.first = snap.documentUrl;
            Net::Sha256 sha;
            PutLe64(sha, snap.documentBody.size());
            sha.Update(snap.documentBody);
            const std::string_view type = snap.contentType ? std::string_view(*snap.contentType) : "";
            PutLe64(sha, type.size());
            sha.Update(AsBytes(type));
            sha.Update(AsBytes(snap.contentSecurityPolicy));
            in.digest = sha.Final();
            return in;
        }
        case ResourceKind::Stylesheet:
            for (const FetchedSheet& s : snap.sheets)
                if (s.url == r.url) {
                    in.found = 1;
                    in.first = s.finalUrl;
                    if (s.charset.empty()) {
                        in.digest = Net::Sha256::Digest(s.body);
                    } else {
                        // The charset decides the text, so a change of it alone is a change;
                        // sheets without one keep the digest stored pages were written with.
                        Net::Sha256 sha;
                        sha.Update(s.body);
                        PutLe64(sha, s.charset.size());
                        sha.Update(AsBytes(s.charset));
                        in.digest = sha.Final();
                    }
                    break;
                }
            break;
        case ResourceKind::Image:
            for (const FetchedImage& i : snap.images)
                if (i.url == r.url) {
                    in.found = 1;
                    in.second = i.filePath;
                    in.digest = Net::Sha256::Digest(i.leadingBytes);
                    break;
                }
            break;
        case ResourceKind::Model:
            for (const FetchedModel& m : snap.models)
                if (m.url == r.url) {
                    in.found = 1;
                    in.second = m.filePath;
                    Net::Sha256 sha;
                    PutLe64(sha, m.size);
                    sha.Update(m.firstBytes);
                    in.digest = sha.Final();
                    break;
                }
            break;
        default: break;
    }
    if (in.found) {
        in.cacheKey = r.cacheKey;
        in.validators = ValidatorBytes(r.validators);
    }
    return in;
}

Core::TextResult<StoredPage> CheckStorable(const CompiledUiDoc& doc, std::span<const ResourceSummary> records,
                                           const Target::QuorvaneUi::Viewport& viewport,
                                           const std::array<uint8_t, 16>& cacheIdentity) {
    using Text = Core::Unexpected<std::string>;
    const Snapshot& snap = doc.snapshot;
    if (records.empty() || records[0].kind != ResourceKind::Document) return Text("no fetch brought it");
    if (!snap.contentType) return Text("it is not a fetched HTML page");
    if (!snap.fonts.empty() || snap.laidOutAgain != 0) return Text("it was laid out again from a page shown");

    StoredPage page;
    page.identity = records[0].url;
    page.snapshotAddress = snap.documentUrl;
    page.baseAddress = doc.page.baseUrl;
    auto title = std::make_shared<const std::string>(PageTitle(doc.page));
    page.title = *title;
    page.owner = title;
    page.viewport = viewport;
    page.layoutWidth = doc.page.viewport.width;
    page.cacheIdentity = cacheIdentity;

    for (const ResourceSummary& r : records) {
        if (r.kind != ResourceKind::Document && r.kind != ResourceKind::Stylesheet && r.kind != ResourceKind::Image &&
            r.kind != ResourceKind::Model)
            return Text("it asked for a resource of a kind no page is stored with");
        const StoredInput in = MakeInputRecord(r, snap);
        if (in.found && IsImageOrModel(in) && !r.fromCacheFile)
            return Text("it draws " + r.url + " from a file of the load's own, which no cache entry holds");
        page.inputs.push_back(in);
    }

    // Link rows over node indexes: runs of consecutive nodes inside the same link.
    if (doc.page.document) {
        const Html::DomStorage& d = *doc.page.document;
        for (uint32_t n = 0; n < d.nodeCount; ++n) {
            if (d.views.kind.data[n] == uint8_t(Html::NodeKind::Text)) continue;
            const std::optional<std::string_view> href = Compile::FindLinkHref(doc.page, n);
            if (!href) continue;
            uint32_t target = 0;
            while (target < page.linkAddresses.size() && page.linkAddresses[target] != *href) ++target;
            if (target == page.linkAddresses.size()) page.linkAddresses.push_back(*href);
            if (!page.linkRows.empty()) {
                PageFile::LinkRunValue& last = page.linkRows.back();
                if (last.target == target && uint64_t(last.first) + last.count == n) {
                    ++last.count;
                    continue;
                }
            }
            page.linkRows.push_back(PageFile::LinkRunValue{n, 1, target});
        }
    }
    page.document = doc.translation.text;
    return page;
}

Core::TextResult<uint64_t> WriteStoredPage(PageStore& store, const StoredPage& page) {
    using Text = Core::Unexpected<std::string>;
    std::vector<PageFile::InputValue> inputs;
    inputs.reserve(page.inputs.size());
    for (const StoredInput& in : page.inputs) {
        PageFile::InputValue v;
        switch (in.kind) {
            case ResourceKind::Document: v.kind = uint8_t(PageFile::InputKind::Document); break;
            case ResourceKind::Stylesheet: v.kind = uint8_t(PageFile::InputKind::StyleSheet); break;
            case ResourceKind::Image: v.kind = uint8_t(PageFile::InputKind::Image); break;
            case ResourceKind::Model: v.kind = uint8_t(PageFile::InputKind::Model); break;
            default: return Text("an input of a kind no page is stored with");
        }
        v.held = in.found;
        v.fact16 = in.status;
        v.fact_a = in.layoutWidthBits;
        v.fact_b = in.cacheKey;
        v.digest = in.digest;
        v.fact_bytes = in.validators;
        v.address = in.address;
        v.final_url = in.first;
        v.file_path = in.second;
        inputs.push_back(v);
    }
    PageFile::PageLayout layout;
    layout.compiler_identity = store.compilerIdentity;
    layout.page_key = StoredPageKey(page.identity, page.viewport.mobile != 0);
    layout.cache_identity = page.cacheIdentity;
    layout.viewport = FieldsOf(page.viewport);
    layout.layout_width = page.layoutWidth;
    layout.page_texts = {page.identity, page.snapshotAddress, page.baseAddress, page.title};
    layout.inputs = inputs;
    layout.link_runs = page.linkRows;
    layout.link_targets = page.linkAddresses;
    layout.document = page.document;
    Core::Result<std::vector<uint8_t>> file = PageFile::EncodeCompiledPage(layout, store.level);
    if (!file) return Text("its rows are not ones the store keeps: " + std::string(Core::ErrorName(file.error())));

    std::error_code ec;
    fs::create_directories(PathOf(store.folder), ec);
    const std::string final = StoredPageFile(store, page.identity, page.viewport.mobile != 0);
    const uint64_t steadyNs = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    const std::string temporary = final + "." + HexNumber(steadyNs) + "-" + HexNumber(++store.writeCounter) + ".tmp";
    // Judged after the close: a full disk shows only there, and a short file must never be
    // renamed over a page.
    if (!Fetch::WriteWholeFile(temporary, *file)) {
        Remove(temporary);
        return Text("cannot write " + temporary);
    }
    store.bytesWritten += file->size();
    if (::rename(temporary.c_str(), final.c_str()) != 0) {
        Remove(temporary);
        return Text("cannot write " + final);
    }
    fs::last_write_time(PathOf(final), ToFileClock(store.clock()), ec);
    TrimPageStore(store);
    return uint64_t(file->size());
}

void TrimPageStore(PageStore& store) {
    struct Page {
        fs::path path;
        uint64_t size;
        uint64_t time;
    };
    std::vector<Page> pages;
    const uint64_t now = store.clock();
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(store.folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        const fs::file_time_type written = fs::last_write_time(p, e2);
        if (e2) continue;
        const uint64_t time = FromFileClock(written);
        if (ext == ".tmp") {
            if (now >= time && now - time >= kStaleTemporarySeconds * kTicksPerSecond) fs::remove(p, e2);
            continue;
        }
        if (ext != ".bvp") continue;
        const uint64_t size = fs::file_size(p, e2);
        if (e2) continue;
        pages.push_back(Page{p, size, time});
    }
    std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.time < b.time; });
    uint64_t total = 0;
    for (const Page& p : pages) total += p.size;
    size_t first = 0;
    while (pages.size() - first > store.mostFiles || total > store.mostBytes) {
        std::error_code e2;
        fs::remove(pages[first].path, e2);
        total -= pages[first].size;
        ++first;
    }
}

std::optional<StoredPage> StoredPageOfFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string_view identity,
                                           const Target::QuorvaneUi::Viewport& viewport,
                                           const std::array<uint8_t, 16>& cacheIdentity,
                                           const std::array<uint8_t, 32>& compilerIdentity, uint8_t& code) {
    const bool phone = viewport.mobile != 0;
    auto refuse = [&](uint8_t c) -> std::optional<StoredPage> {
        code = c;
        return std::nullopt;
    };
    const Core::Result<PageFile::CompiledPageHeader> header = PageFile::ReadCompiledPageHeader(*bytes);
    if (!header || header->page_key != StoredPageKey(identity, phone)) return refuse(2);
    if (header->compiler_identity != compilerIdentity) return refuse(3);
    if (header->cache_identity != cacheIdentity) return refuse(4);
    const PageFile::ViewportFields want = FieldsOf(viewport);
    if (header->width != want.width || header->height != want.height || header->flags != want.Flags() ||
        header->scale_bits != want.scale_bits || header->font_size_bits != want.font_size_bits)
        return refuse(5);
    auto storage = std::make_shared<std::vector<uint8_t>>();
    const Core::Result<std::span<const uint8_t>> body = PageFile::CompiledPagePayloadBody(*header, *storage);
    if (!body) return refuse(2);
    const Core::Result<PageFile::CompiledPageBody> parsed = PageFile::ReadCompiledPageBody(*header, *body);
    if (!parsed || parsed->page_texts[0] != identity) return refuse(2);

    StoredPage page;
    page.identity = parsed->page_texts[0];
    page.snapshotAddress = parsed->page_texts[1];
    page.baseAddress = parsed->page_texts[2];
    page.title = parsed->page_texts[3];
    page.viewport.width = header->width;
    page.viewport.height = header->height;
    page.viewport.mobile = uint8_t(header->flags & 1);
    page.viewport.modern_image_formats = uint8_t(header->flags >> 1 & 1);
    page.viewport.compile_pass = uint8_t(header->flags >> 2 & 1);
    page.viewport.media_preferences = PageFile::ViewportFields::MediaPreferencesOf(header->flags);
    page.viewport.device_pixel_ratio = BitsFloat(header->scale_bits);
    page.viewport.font_size = BitsFloat(header->font_size_bits);
    page.layoutWidth = header->layout_width;
    page.cacheIdentity = header->cache_identity;
    for (uint32_t i = 0; i < parsed->input_count; ++i) {
        const PageFile::InputValue v = parsed->Input(i);
        StoredInput in;
        in.kind = v.kind == uint8_t(PageFile::InputKind::Model) ? ResourceKind::Model : ResourceKind(v.kind);
        in.found = v.held;
        in.status = v.fact16;
        in.layoutWidthBits = v.fact_a;
        in.cacheKey = v.fact_b;
        in.digest = v.digest;
        in.validators = v.fact_bytes;
        in.address = v.address;
        in.first = v.final_url;
        in.second = v.file_path;
        page.inputs.push_back(in);
    }
    for (uint32_t i = 0; i < parsed->link_run_count; ++i) page.linkRows.push_back(parsed->LinkRun(i));
    for (uint32_t i = 0; i < parsed->link_target_count; ++i) page.linkAddresses.push_back(parsed->LinkTarget(i));
    page.document = parsed->document;
    // The views point into the file bytes, or into the decompressed body.
    page.owner = std::make_shared<std::pair<std::shared_ptr<const std::vector<uint8_t>>, std::shared_ptr<std::vector<uint8_t>>>>(
        std::move(bytes), std::move(storage));
    code = 0;
    return page;
}

std::optional<StoredPage> ReadStoredPage(PageStore& store, std::string_view identity,
                                         const Target::QuorvaneUi::Viewport& viewport,
                                         const std::array<uint8_t, 16>& cacheIdentity) {
    const std::string path = StoredPageFile(store, identity, viewport.mobile != 0);
    std::optional<std::vector<uint8_t>> read = Fetch::ReadFileWithin(path, PageFile::kMaxFile);
    if (!read) {
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(PathOf(path), ec));
        store.lastRejection = exists ? 2 : 1;
        Remove(path);
        return std::nullopt;
    }
    uint8_t code = 2;
    std::optional<StoredPage> page =
        StoredPageOfFile(std::make_shared<const std::vector<uint8_t>>(std::move(*read)), identity, viewport,
                         cacheIdentity, store.compilerIdentity, code);
    store.lastRejection = code;
    if (!page) {
        if (code != 5) Remove(path);  // another viewport's page stays for that viewport
        return std::nullopt;
    }
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(PathOf(path), ec);
    const uint64_t now = store.clock();
    if (!ec && now > FromFileClock(written) && now - FromFileClock(written) > store.refreshAgeSeconds * kTicksPerSecond)
        fs::last_write_time(PathOf(path), ToFileClock(now), ec);
    return page;
}

std::string_view StoredPageRejection(uint8_t code) {
    switch (code) {
        case 1: return "no compiled page is stored";
        case 2: return "the stored page failed its checks and was removed";
        case 3: return "the stored page is another compiler's and was removed";
        case 4: return "the stored page's inputs were in a cache that has started over, and it was removed";
        case 5: return "the stored page is for another viewport";
        default: return {};
    }
}

CacheFileListing ListCacheFiles(std::string_view bodyFolder, uint64_t doubleEntries, uint64_t cachedInputs) {
    CacheFileListing listing;
    if (doubleEntries >= 40 * cachedInputs) return listing;
    listing.listed = true;
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(bodyFolder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const uint64_t size = it->file_size(e2);
        if (e2) continue;
        listing.files.emplace_back(it->path().filename().string(), size);
    }
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

std::string_view DirectChildName(std::string_view folder, std::string_view path) {
    if (path.substr(0, folder.size()) != folder) return {};
    std::string_view rest = path.substr(folder.size());
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        if (rest.empty() || rest[0] != '/') return {};
        rest.remove_prefix(1);
    }
    if (rest.find_first_of("/\\") != std::string_view::npos) return {};
    return rest;
}

bool CacheFileHolds(const CacheFileListing& listing, std::string_view folder, std::string_view path, uint64_t size,
                    const std::function<std::optional<uint64_t>(std::string_view)>& sizeOf) {
    const std::string_view name = DirectChildName(folder, path);
    if (listing.listed && !name.empty()) {
        auto it = std::lower_bound(listing.files.begin(), listing.files.end(), name,
                                   [](const std::pair<std::string, uint64_t>& f, std::string_view n) { return f.first < n; });
        return it != listing.files.end() && it->first == name && it->second == size;
    }
    const std::optional<uint64_t> actual = sizeOf ? sizeOf(path) : std::nullopt;
    return actual && *actual == size;
}

}  // namespace Oskeldar::Brevanta::Tool
