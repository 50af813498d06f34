// html-dump [--no-offsets] [--no-indices] [--no-fast-runs] FILE
// Parses FILE ("-" for standard input) as HTML and prints the document store: every node
// with its kind, name, typed attributes and text in tree order, the style sources, the
// document facts, the parse notes and the parse errors with their offsets. The listing is
// written as it is made, so its size is not held in memory.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Html/DocumentStorage.h"
#include "Html/HtmlDump.h"
#include "Html/TreeBuilder.h"

using namespace Oskeldar::Brevanta;

int main(int argc, char** argv) {
    Html::DumpOptions dump;
    Html::TreeBuilder::Options build;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-offsets") dump.offsets = false;
        else if (a == "--no-indices") dump.indices = false;
        else if (a == "--no-fast-runs") build.fastRuns = false;
        else if (!path && (a == "-" || a[0] != '-')) path = argv[i];
        else {
            std::fprintf(stderr, "html-dump: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: html-dump [--no-offsets] [--no-indices] [--no-fast-runs] FILE\n");
        return 2;
    }
    std::vector<unsigned char> bytes;
    if (std::string(path) == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "html-dump: cannot open %s\n", path);
            return 1;
        }
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const Html::DocumentSizePlan plan = Html::PlanDocumentStorage(bytes.size());
    Html::DocumentStorage storage = Html::DocumentStorage::Create(plan, Oskeldar::Quorvane::VirtualMemoryBackend());
    auto dom = Html::TreeBuilder::Build(bytes, storage.Working(), build);
    if (!dom) {
        std::fprintf(stderr, "html-dump: parse failed: %.*s\n", int(Core::ErrorName(dom.error()).size()),
                     Core::ErrorName(dom.error()).data());
        return 1;
    }
    bool written = true;
    Html::StreamDocument(
        *dom, dump,
        [](void* ok, const char* bytes, std::size_t n) {
            if (std::fwrite(bytes, 1, n, stdout) != n) *static_cast<bool*>(ok) = false;
        },
        &written);
    if (std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "html-dump: writing the listing failed\n");
        return 1;
    }
    return 0;
}
