// Per-declaration facts of a document and its shape: the pieces spans and atomic inline
// items give their paragraph, the paragraph texts, inline box ranges, a pre-order and the
// depths. Documents hold up to 65,535 declarations; the facts are filled in worker count
// + 1 chunks, each appending to its own text so that no two chunks share an allocation,
// and names are hashed here once for the bulk name registration.
#include <algorithm>

#include "Ecs/EntityRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"

namespace Oskeldar::Quorvane::Ui {

std::string_view UiDocFacts::Piece(uint32_t i) const {
    const std::string& text = chunkText[std::min<size_t>(i / chunkSize, chunkText.size() - 1)];
    const uint32_t start = std::min<uint32_t>(pieceStart[i], uint32_t(text.size()));
    return std::string_view(text).substr(start, pieceLength[i]);
}

std::string_view UiDocFacts::Name(uint32_t i) const {
    const std::string& text = chunkText[std::min<size_t>(i / chunkSize, chunkText.size() - 1)];
    const uint32_t start = std::min<uint32_t>(nameStart[i], uint32_t(text.size()));
    return std::string_view(text).substr(start, nameLength[i]);
}

namespace UiDoc {

namespace {

// U+FFFC OBJECT REPLACEMENT CHARACTER, the stand-in of an atomic inline item.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

struct DocFactsJob : ParallelForJob {
    const UiDocParse* doc = nullptr;
    UiDocFacts* facts = nullptr;
    void Execute(uint32_t chunk) override { FactsRange(*doc, chunk, *facts); }
};

struct DocShapeJob : Jobs::Job {
    UiDocFacts* facts = nullptr;
    void Execute() override { ShapeDocument(*facts); }
};

bool IsParagraphDecl(const UiDocDecl& d) {
    return !d.is_canvas && !d.is_span && !d.is_input &&
           (d.kind == static_cast<uint8_t>(UiElementKind::Text) || d.style_given);
}

}  // namespace

uint64_t NameHash(std::string_view name) { return EntityRegistry::HashName(name); }

std::string_view TextPiece(const UiDocDecl& d) {
    if (d.is_span) {
        std::string_view t = d.text;
        // A span writes a leading "@" as "@@".
        if (!t.empty() && t[0] == '@') t.remove_prefix(1);
        return t;
    }
    if (!d.is_canvas && d.is_inline && d.inline_kind == 1) return kObjectReplacement;
    return {};
}

void SizeFacts(UiDocFacts& f, uint32_t n, uint32_t chunks) {
    const uint32_t c = std::max<uint32_t>(1, chunks);
    f.parent.assign(n, 0);
    f.flags.assign(n, 0);
    f.pieceStart.assign(n, 0);
    f.pieceLength.assign(n, 0);
    f.nameStart.assign(n, 0);
    f.nameLength.assign(n, 0);
    f.nameHash.assign(n, 0);
    f.chunkText.assign(c, std::string());
    f.chunkSize = std::max<uint32_t>(1, uint32_t((uint64_t(n) + c - 1) / c));
    f.order.clear();
    f.paragraphText.assign(n, std::string());
    f.hasParagraphText.assign(n, 0);
    f.offset.assign(n, 0);
    f.length.assign(n, 0);
    f.depth.assign(n, 0);
    f.shapeOk = true;
}

void FactsRange(const UiDocParse& doc, uint32_t chunk, UiDocFacts& f) {
    const uint32_t n = uint32_t(std::min<size_t>(doc.declarations.size(), f.parent.size()));
    if (chunk >= f.chunkText.size()) return;
    const uint64_t begin = uint64_t(chunk) * f.chunkSize;
    const uint64_t end = std::min<uint64_t>(n, begin + f.chunkSize);
    std::string& text = f.chunkText[chunk];
    for (uint64_t i = begin; i < end; ++i) {
        const UiDocDecl& d = doc.declarations[size_t(i)];
        f.parent[i] = d.parent;
        uint8_t flags = 0;
        if (d.is_span) flags |= FactFlag::kSpan;
        if (!d.is_canvas && !d.is_span && d.is_inline) {
            flags |= FactFlag::kInlineItem;
            if (d.inline_kind == 0) flags |= FactFlag::kInlineBox;
        }
        if (IsParagraphDecl(d)) flags |= FactFlag::kParagraph;
        if (d.is_canvas) flags |= FactFlag::kCanvas;
        f.flags[i] = flags;
        const std::string_view piece = TextPiece(d);
        f.pieceStart[i] = uint32_t(text.size());
        f.pieceLength[i] = uint32_t(piece.size());
        text.append(piece);
        f.nameStart[i] = uint32_t(text.size());
        f.nameLength[i] = uint32_t(d.name.size());
        f.nameHash[i] = NameHash(d.name);
        text.append(d.name);
    }
}

void ComputeFactsParallel(const UiDocParse& doc, UiDocFacts& f) {
    const uint32_t workers = JobScheduler::WorkerCount();
    const uint32_t chunks = workers + 1;
    SizeFacts(f, uint32_t(doc.declarations.size()), chunks);
    if (workers == 0) {
        FactsRange(doc, 0, f);
        return;
    }
    DocFactsJob job;
    job.doc = &doc;
    job.facts = &f;
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, uint32_t(f.chunkText.size()), 1));
}

void ComputeFacts(const UiDocParse& doc, UiDocFacts& f) {
    SizeFacts(f, uint32_t(doc.declarations.size()), 1);
    FactsRange(doc, 0, f);
    f.order = PreOrder(f.parent);
    AssembleParagraphs(f);
    ExtendInlineRanges(f);
}

JobHandle SubmitShape(const UiDocParse& doc, UiDocFacts& f) {
    ComputeFactsParallel(doc, f);
    if (JobScheduler::WorkerCount() == 0) {
        ShapeDocument(f);
        return {};
    }
    DocShapeJob job;
    job.facts = &f;
    return JobScheduler::SubmitJobImpl(job);
}

void ShapeDocument(UiDocFacts& f) {
    f.order = PreOrder(f.parent);
    AssembleParagraphs(f);
    ExtendInlineRanges(f);
    const size_t n = f.parent.size();
    f.shapeOk = true;
    for (uint32_t i : f.order) {
        if (i == 0) continue;
        const uint32_t p = f.parent[i];
        if (p == 0) {
            f.depth[i] = 0;
        } else if (p >= n || f.depth[p] > 62) {
            f.depth[i] = 0;
            f.shapeOk = false;
        } else {
            f.depth[i] = uint8_t(f.depth[p] + 1);
        }
    }
}

std::vector<uint32_t> PreOrder(const std::vector<uint32_t>& parent) {
    const uint32_t n = uint32_t(parent.size());
    std::vector<uint32_t> out;
    out.reserve(n);
    // Children of each parent, laid out in index order by a counting sort.
    std::vector<uint32_t> first(size_t(n) + 1, 0);
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] < n) ++first[parent[i] + 1];
    for (uint32_t p = 0; p < n; ++p) first[p + 1] += first[p];
    std::vector<uint32_t> children(first[n]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] < n) children[fill[parent[i]]++] = i;
    std::vector<uint32_t> stack;
    for (uint32_t root = 0; root < n; ++root) {
        if (parent[root] < n) continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const uint32_t at = stack.back();
            stack.pop_back();
            out.push_back(at);
            for (uint32_t c = first[at + 1]; c-- > first[at];) stack.push_back(children[c]);
        }
    }
    return out;
}

void AssembleParagraphs(UiDocFacts& f) {
    const uint32_t n = uint32_t(f.parent.size());
    for (uint32_t i : f.order) {
        if (!(f.flags[i] & (FactFlag::kSpan | FactFlag::kInlineItem))) continue;
        // Parents precede their children, so the walk ends within n steps even on broken input.
        uint32_t at = f.parent[i];
        for (uint32_t steps = 0; at < n && (f.flags[at] & FactFlag::kInlineBox) && steps < n; ++steps) at = f.parent[at];
        if (at >= n || !(f.flags[at] & FactFlag::kParagraph)) continue;
        const std::string_view piece = f.Piece(i);
        f.hasParagraphText[at] = 1;
        f.offset[i] = uint32_t(f.paragraphText[at].size());
        f.length[i] = uint32_t(piece.size());
        f.paragraphText[at].append(piece);
    }
}

void ExtendInlineRanges(UiDocFacts& f) {
    const uint32_t n = uint32_t(f.parent.size());
    std::vector<uint32_t> end(n);
    for (uint32_t i = 0; i < n; ++i) end[i] = f.offset[i] + f.length[i];
    for (size_t k = f.order.size(); k-- > 0;) {
        const uint32_t i = f.order[k];
        if (!(f.flags[i] & (FactFlag::kSpan | FactFlag::kInlineItem))) continue;
        const uint32_t p = f.parent[i];
        if (p < n && (f.flags[p] & FactFlag::kInlineBox)) end[p] = std::max(end[p], end[i]);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (f.flags[i] & FactFlag::kInlineBox) f.length[i] = end[i] - f.offset[i];
}

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
