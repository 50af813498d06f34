#include "Shell/Frame/TextWindow.h"

#include <algorithm>
#include <cmath>

#include "Translate/UiDocWriter.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

using Target::QuorvaneUi::UiDoc::Number;

struct Line {
    std::size_t begin = 0, end = 0;  // without its line break
    std::size_t depth = 0;           // leading spaces
    std::string_view body;           // after them
};

Line LineAt(std::string_view doc, std::size_t at) {
    Line line;
    line.begin = at;
    line.end = doc.find('\n', at);
    if (line.end == std::string_view::npos) line.end = doc.size();
    std::size_t text = at;
    while (text < line.end && doc[text] == ' ') ++text;
    line.depth = text - at;
    line.body = doc.substr(text, line.end - text);
    return line;
}

bool Has(std::string_view body, std::string_view token) {
    const std::size_t at = body.find(token);
    return at != std::string_view::npos && body[at - 1] == ' ';
}

// The characters of each line of a text="..." value (an escape counts as one).
bool LineChars(std::string_view body, std::vector<std::uint32_t>& out) {
    const std::size_t at = body.find(" text=\"");
    if (at == std::string_view::npos) return false;
    out.assign(1, 0);
    for (std::size_t i = at + 7; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '"') return i + 1 == body.size() || body[i + 1] == ' ';
        if (c == '\\' && i + 1 < body.size()) {
            if (body[++i] == 'n') {
                out.push_back(0);
                continue;
            }
        } else if ((c & 0xC0) == 0x80) {
            continue;
        }
        ++out.back();
    }
    return false;
}

std::string_view Value(std::string_view body, std::string_view key) {
    const std::size_t at = body.find(key);
    if (at == std::string_view::npos || body[at - 1] != ' ') return {};
    const std::size_t from = at + key.size();
    const std::size_t end = body.find(' ', from);
    return body.substr(from, (end == std::string_view::npos ? body.size() : end) - from);
}

std::string_view NameOf(std::string_view body) {
    const std::size_t space = body.find(' ');
    if (space == std::string_view::npos) return {};
    const std::size_t end = body.find(' ', space + 1);
    return body.substr(space + 1, (end == std::string_view::npos ? body.size() : end) - space - 1);
}

}  // namespace

std::optional<TextPreview> FindTextPreview(std::string_view doc) {
    std::size_t at = 0;
    while (at < doc.size()) {
        const Line pre = LineAt(doc, at);
        at = pre.end + 1;
        if (!pre.body.starts_with("panel pre#")) continue;
        TextPreview out;
        out.pre_name = std::string(NameOf(pre.body));
        bool fits = true;
        while (fits && at < doc.size()) {
            const Line block = LineAt(doc, at);
            if (block.depth <= pre.depth) break;
            const Line text = LineAt(doc, block.end + 1 < doc.size() ? block.end + 1 : doc.size());
            fits = block.depth == pre.depth + 2 && block.body.starts_with("panel div#") && Has(block.body, "h=auto") &&
                   block.end < doc.size() && text.depth == block.depth + 2 && text.body.starts_with("text ") &&
                   Has(text.body, "ws=pre-wrap");
            TextBlock b;
            fits = fits && LineChars(text.body, b.line_chars);
            const std::size_t after = text.end + 1;
            fits = fits && (after >= doc.size() || LineAt(doc, after).depth <= block.depth);
            if (!fits) break;
            const float size = std::strtof(std::string(Value(text.body, "size=")).c_str(), nullptr);
            if (!(size > 0) || (out.font_size != 0 && size != out.font_size)) {
                fits = false;
                break;
            }
            out.font_size = size;
            b.name = std::string(NameOf(block.body));
            b.line_begin = block.begin;
            b.line_end = std::min(after, doc.size());
            b.height_at = block.begin + block.depth + block.body.find(" h=auto");
            out.blocks.push_back(std::move(b));
            at = after;
        }
        if (fits && out.blocks.size() >= kWindowedTextBlocks) return out;
    }
    return std::nullopt;
}

float EstimatedBlockHeight(const TextBlock& block, float row_height, float advance, float width) {
    double rows = 0;
    for (std::uint32_t chars : block.line_chars) {
        const double ink = static_cast<double>(chars) * advance;
        rows += (width > 0 && ink > width) ? std::ceil(ink / width) : 1.0;
    }
    return static_cast<float>(rows * row_height);
}

BlockRange BlocksMeeting(const std::vector<float>& heights, float top, float bottom) {
    BlockRange out{heights.size(), heights.size()};
    float y = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const float next = y + heights[i];
        if (out.first == heights.size() && next > top) out.first = i;
        if (y >= bottom) {
            out.last = i;
            break;
        }
        y = next;
    }
    if (out.first > out.last) out.first = out.last;
    return out;
}

float KeptScroll(const std::vector<float>& before, const std::vector<float>& after, float scroll) {
    const std::size_t n = std::min(before.size(), after.size());
    float was = 0, now = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (scroll < was + before[i]) return now + std::min(scroll - was, after[i]);
        was += before[i];
        now += after[i];
    }
    return now + (scroll - was);  // past the blocks: what follows moved with them
}

std::string WindowedText(std::string_view doc, const TextPreview& preview, BlockRange carried,
                         const std::vector<float>& heights) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < preview.blocks.size(); ++i) {
        if (i >= carried.first && i < carried.last) continue;
        const TextBlock& b = preview.blocks[i];
        out.append(doc.substr(from, b.height_at - from));
        out += " h=";
        out += Number(i < heights.size() ? heights[i] : 0.0f);
        const std::size_t rest = b.height_at + 7;  // past " h=auto"
        const std::size_t panel_end = doc.find('\n', rest);
        out.append(doc.substr(rest, panel_end - rest + 1));
        from = b.line_end;
    }
    out.append(doc.substr(std::min(from, doc.size())));
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
