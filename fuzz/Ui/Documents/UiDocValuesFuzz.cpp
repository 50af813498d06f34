// Outside text into the readers that documents reach only through later key groups or
// files: vector files, grid track lists and every style value reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Ui/Documents/PathData.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Layout/GridTracks.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string message;
    switch (selector % 10) {
        case 0: {
            UiVectorData store;
            uint32_t line = 0;
            if (!UiDoc::ParseVectorFile(text, store, message, line) && message.empty()) std::abort();
            std::vector<double> points;
            VectorSubpathView view;
            for (uint32_t s = 0; s < store.SubpathCount(); ++s)
                if (!store.DecodeSubpath(s, points, view)) std::abort();
            break;
        }
        case 1: {
            UiGridTrackList list;
            if (UiGridTracks::Parse(text, selector & 0x10, list, message)) {
                if (list.tracks.size() + list.auto_tracks.size() > UiGridTracks::kMaxTracks) std::abort();
                UiGridExpandedTracks e;
                UiGridTracks::Expand(list, selector & 0x20, 1000.0f, 3.0f, e, 10.0f);
                if (e.tracks.size() > UiGridTracks::kMaxTracks) std::abort();
            } else if (message.empty()) {
                std::abort();
            }
            break;
        }
        case 2: {
            UiPaintData p;
            if (UiStyleParser::ReadBackgroundLayers(text, p, message)) {
                for (const UiPaintLayer& l : p.layers)
                    if (static_cast<size_t>(l.first_stop) + l.stop_count > p.stops.size()) std::abort();
                (void)UiStyleParser::ApplyBgSize(text, p, message);
                (void)UiStyleParser::ApplyBgPos(text, p, message);
                (void)UiStyleParser::ApplyBgRepeat(text, p, message);
                (void)UiStyleParser::ApplyBgBox(text, selector & 1, p, message);
            }
            break;
        }
        case 3: {
            UiPaintData p;
            (void)UiStyleParser::ReadShadows(text, p, message);
            (void)UiStyleParser::ReadTextShadows(text, p, message);
            break;
        }
        case 4: {
            UiClipShape c;
            (void)UiStyleParser::ReadClip(text, c, message);
            break;
        }
        case 5: {
            UiTransform2D t;
            (void)UiStyleParser::ReadTransform(text, t, message);
            break;
        }
        case 6:
            (void)UiStyleParser::ReadColour(text);
            (void)UiStyleParser::ReadLength(text);
            (void)UiStyleParser::ReadAngle(text);
            (void)UiStyleParser::ReadOrigin(text);
            break;
        case 7: {
            UiVectorData store;
            VectorPathBuilder b(store);
            b.BeginPath(VectorPathStyle{});
            const bool ok = PathData::Parse(text, b, message);
            std::string end;
            (void)b.EndPath(end);
            if (!ok && message.empty()) std::abort();
            break;
        }
        default:
            (void)UiDoc::ParseNumberText(text);
            break;
    }
    return 0;
}
