// Snapshot equality, which decides whether a discovered or stored compile may be reused.
#include "Loading/Tool/PageFetch.h"

namespace Oskeldar::Brevanta::Tool {

namespace {

// Every entry of `mine` finds its first same-URL entry in `theirs`, and `same` holds of them.
template <class T, class Same>
bool ListsMatch(const std::vector<T>& mine, const std::vector<T>& theirs, Same same) {
    if (mine.size() != theirs.size()) return false;
    for (const T& a : mine) {
        const T* b = nullptr;
        for (const T& t : theirs)
            if (t.url == a.url) {
                b = &t;
                break;
            }
        if (!b || !same(a, *b)) return false;
    }
    return true;
}

}  // namespace

bool Snapshot::SameDocument(const Snapshot& o) const {
    return documentUrl == o.documentUrl && documentBody == o.documentBody && contentType == o.contentType &&
           firstRowFlag == o.firstRowFlag && partialBody == o.partialBody && decodedLength == o.decodedLength &&
           encodedLength == o.encodedLength;
}

bool Snapshot::SameAs(const Snapshot& o) const {
    return SameDocument(o) && laidOutAgain == o.laidOutAgain &&
           ListsMatch(sheets, o.sheets,
                      [](const FetchedSheet& a, const FetchedSheet& b) {
                          return a.finalUrl == b.finalUrl && a.body == b.body && a.charset == b.charset;
                      }) &&
           ListsMatch(images, o.images,
                      [](const FetchedImage& a, const FetchedImage& b) {
                          return a.filePath == b.filePath && a.leadingBytes == b.leadingBytes;
                      }) &&
           ListsMatch(fonts, o.fonts, [](const FetchedFont& a, const FetchedFont& b) { return a.filePath == b.filePath; }) &&
           ListsMatch(models, o.models, [](const FetchedModel& a, const FetchedModel& b) {
               return a.filePath == b.filePath && a.firstBytes == b.firstBytes && a.size == b.size;
           });
}

}  // namespace Oskeldar::Brevanta::Tool
