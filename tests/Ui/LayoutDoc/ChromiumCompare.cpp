#include "Ui/LayoutDoc/ChromiumCompare.h"

#include <spng.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "Support/ChromiumReference.h"
#include "Ui/LayoutDoc/LayoutDoc.h"

namespace QvTest {

namespace {

std::string RunCapture(const std::vector<std::string>& argv, int& status) {
    int pipeFds[2];
    status = -1;
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t k; (k = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(k));
    close(pipeFds[0]);
    if (pid > 0) waitpid(pid, &status, 0);
    return out;
}

struct Bounds {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    void Add(int64_t x, int64_t y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    std::string Text() const {
        if (x1 < 0) return "absent";
        return "x " + std::to_string(x0) + ".." + std::to_string(x1) + " y " + std::to_string(y0) + ".." +
               std::to_string(y1);
    }
};

bool Whole(float v) { return std::floor(v) == v; }

}  // namespace

LayoutComparison CompareWithChromium(const std::string& uidoc, const std::string& html, uint32_t cellWidth,
                                     uint32_t cellHeight) {
    using namespace Oskeldar::Quorvane::Ui;
    LayoutComparison result;
    UiLayoutDoc doc;
    std::string error;
    if (!UiLayoutDocs::FromText(uidoc, doc, error)) {
        result.failure = "the uidoc case is refused: " + error;
        return result;
    }
    const auto w = static_cast<uint32_t>(std::ceil(doc.width));
    const auto h = static_cast<uint32_t>(std::ceil(doc.height));
    ScratchDir dir("brevanta-layout-case");
    dir.Write("case.uidoc", uidoc);
    dir.MakeDir("site");
    dir.Write("site/case.html", html);
    int status = 0;
    result.boxes = RunCapture({QV_UILAYOUT_DUMP, dir / "case.uidoc", "--png", dir / "solver.png"}, status);
    if (status != 0) {
        result.failure = "uilayout-dump failed with status " + std::to_string(status);
        return result;
    }
    const ChromiumShot shot = ChromiumReferenceShot(dir / "site", "case.html", w, h, dir / "chromium.png");
    if (!shot.ok) {
        result.missing = shot.missing;
        result.failure = shot.failure;
        return result;
    }
    std::vector<uint8_t> mine, theirs;
    uint32_t mw = 0, mh = 0, tw = 0, th = 0;
    if (!ReadPngRgba(dir / "solver.png", mine, mw, mh) || !ReadPngRgba(dir / "chromium.png", theirs, tw, th)) {
        result.failure = "a screenshot could not be read";
        return result;
    }
    if (mw != tw || mh != th) {
        result.failure = "image sizes differ: solver " + std::to_string(mw) + "x" + std::to_string(mh) +
                         ", chromium " + std::to_string(tw) + "x" + std::to_string(th);
        return result;
    }
    result.ran = true;

    // The pixel lines that fractional edges fall in, from the boxes uilayout-dump printed.
    std::vector<uint8_t> seam(static_cast<size_t>(mw) * mh, 0);
    std::istringstream lines(result.boxes);
    std::string name;
    float x, y, bw, bh;
    auto mark = [&](int64_t px, int64_t py) {
        if (px >= 0 && py >= 0 && px < mw && py < mh) seam[static_cast<size_t>(py) * mw + px] = 1;
    };
    while (lines >> name >> x >> y >> bw >> bh) {
        const auto y0 = static_cast<int64_t>(std::floor(y)), y1 = static_cast<int64_t>(std::ceil(y + bh));
        const auto x0 = static_cast<int64_t>(std::floor(x)), x1 = static_cast<int64_t>(std::ceil(x + bw));
        for (float e : {x, x + bw})
            if (!Whole(e))
                for (int64_t py = y0; py < y1; ++py) mark(static_cast<int64_t>(std::floor(e)), py);
        for (float e : {y, y + bh})
            if (!Whole(e))
                for (int64_t px = x0; px < x1; ++px) mark(px, static_cast<int64_t>(std::floor(e)));
    }

    const uint32_t columns = cellWidth ? (mw + cellWidth - 1) / cellWidth : 0;
    if (cellWidth && cellHeight) result.differing_cells.assign(columns * ((mh + cellHeight - 1) / cellHeight), 0);
    std::map<uint32_t, std::pair<Bounds, Bounds>> colours;
    std::map<uint32_t, bool> involved;
    for (uint32_t py = 0; py < mh; ++py) {
        for (uint32_t px = 0; px < mw; ++px) {
            const size_t k = (static_cast<size_t>(py) * mw + px) * 4;
            const uint32_t a = mine[k] | mine[k + 1] << 8 | static_cast<uint32_t>(mine[k + 2]) << 16;
            const uint32_t b = theirs[k] | theirs[k + 1] << 8 | static_cast<uint32_t>(theirs[k + 2]) << 16;
            colours[a].first.Add(px, py);
            colours[b].second.Add(px, py);
            if (a == b) continue;
            if (seam[static_cast<size_t>(py) * mw + px]) {
                ++result.seam_pixels;
            } else {
                ++result.differing;
                involved[a] = involved[b] = true;
                if (!result.differing_cells.empty()) ++result.differing_cells[(py / cellHeight) * columns + px / cellWidth];
            }
        }
    }
    for (const auto& [c, on] : involved) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
        const auto& bb = colours[c];
        result.report += std::string(hex) + ": solver " + bb.first.Text() + ", chromium " + bb.second.Text() + "\n";
    }
    return result;
}

}  // namespace QvTest
