#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CompiledDocument.h"
#include "Compile/ModelCollection.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

std::vector<std::uint8_t> Glb(std::uint32_t version, std::uint32_t total, std::uint32_t chunk, const char* type = "JSON") {
    std::vector<std::uint8_t> b(20);
    std::memcpy(b.data(), "glTF", 4);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = std::uint8_t(version >> (8 * i));
        b[8 + i] = std::uint8_t(total >> (8 * i));
        b[12 + i] = std::uint8_t(chunk >> (8 * i));
    }
    std::memcpy(b.data() + 16, type, 4);
    return b;
}

TEST(ModelCollection, ProbeModel) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t count;
        int format;  // -1 Truncated, -2 NotInTable
    };
    const std::string bom = "\xEF\xBB\xBF {\"asset\":{}}";
    const Case cases[] = {
        {"a complete binary glTF", Glb(2, 1000, 100), 1000, kModelBinary},
        {"the loader has one byte less than declared", Glb(2, 1000, 100), 999, -1},
        {"version 1", Glb(1, 1000, 100), 1000, -2},
        {"a first chunk that is not JSON", Glb(2, 1000, 100, "BIN\0"), 1000, -2},
        {"a chunk longer than the file", Glb(2, 100, 81), 100, -2},
        {"a total below the header", Glb(2, 19, 0), 100, -2},
        {"a short header", {'g', 'l', 'T', 'F', 2, 0, 0, 0}, 8, -1},
        {"JSON after a byte order mark and a space", {bom.begin(), bom.end()}, bom.size(), kModelJson},
        {"whitespace only", {' ', '\t', '\r', '\n'}, 4, -1},
        {"nothing", {}, 0, -1},
        {"a form feed is not skipped", {'\f', '{'}, 2, -2},
        {"HTML", {'<', 'h'}, 2, -2},
    };
    for (const Case& c : cases) {
        const auto r = ProbeModel(c.bytes, c.count);
        if (c.format > 0) {
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(*r, c.format) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.format == -1 ? Core::Error::Truncated : Core::Error::NotInTable) << c.what;
        }
    }
}

TEST(ModelCollection, TypesAndStageMode) {
    EXPECT_TRUE(IsModelType(""));
    EXPECT_TRUE(IsModelType(" \t"));
    EXPECT_TRUE(IsModelType("MODEL/GLTF-BINARY; x=1"));
    EXPECT_TRUE(IsModelType("model/gltf+json"));
    EXPECT_FALSE(IsModelType("model/vnd.usdz+zip"));
    EXPECT_FALSE(IsModelType("model/gltf"));
    EXPECT_EQ(StageModeName(1), "orbit");
    EXPECT_EQ(StageModeName(0), "none");
    EXPECT_EQ(StageModeName(2), "none");
}

// A model loader over a map of URL to the loaded record; counts its calls per URL.
struct Models {
    std::map<std::string, LoadedModel> files;
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::map<std::string, int> calls;
    PageSource Source() {
        PageSource s;
        s.url = "https://example.test/dir/page.html";
        s.models = 1;
        s.model = [this](std::string_view url) {
            ++calls[std::string(url)];
            const auto it = files.find(std::string(url));
            if (it == files.end()) return LoadedModel{};
            LoadedModel m = it->second;
            m.bytes = bytes[std::string(url)];
            return m;
        };
        return s;
    }
    void Add(const std::string& url, std::uint8_t state, std::vector<std::uint8_t> b, std::uint64_t count) {
        files[url] = LoadedModel{state, url + "?final", {}, count};
        bytes[url] = std::move(b);
    }
};

struct ModelCollectionCollected {
    Testing::CompiledDocument doc;
    ModelRows rows;
    std::vector<Untranslated> untranslated;
    ModelCollectionCollected(const std::string& html, Models& models) : doc(html, "") {
        EXPECT_TRUE(doc.status);
        const PageSource source = models.Source();
        CollectModels(doc.page, source, source.url, rows, untranslated);
    }
    std::uint32_t Node(const char* id) const { return doc.page.view->elements[Testing::ElementById(*doc.page.view, id)]; }
};

TEST(ModelCollection, SourcesAndAttempts) {
    const std::string json = "{\"asset\":{\"version\":\"2.0\"}}";
    const std::vector<std::uint8_t> glb = Glb(2, 20, 0);
    Models models;
    models.Add("https://example.test/dir/a.glb", 2, glb, 20);
    models.Add("https://example.test/dir/b.gltf", 2, {json.begin(), json.end()}, json.size());
    models.Add("https://example.test/dir/short.glb", 2, Glb(2, 1000, 100), 999);
    models.Add("https://example.test/dir/later.glb", 1, {}, 0);

    ModelCollectionCollected c("<model id=m1 src='a.glb#frag' stagemode=ORBIT autoplay><source src=b.gltf></model>"
                "<model id=m2><source id=usdz src=x.usdz type=model/vnd.usdz+zip><source id=plain src=b.gltf></model>"
                "<model id=m3 stagemode=orbits environmentmap=e.hdr><source id=s3 src=short.glb type='MODEL/GLTF-BINARY; x=1'>"
                "<source id=missing src=none.glb><source id=bad src='' type=model/gltf+json></model>"
                "<model id=m4 src=later.glb loop><img src=fallback.png><model id=inner src=a.glb></model></model>",
                models);
    const ModelRows& r = c.rows;
    ASSERT_EQ(r.Size(), 4u);  // the model inside the deferred one is not collected

    // src wins over the source children.
    EXPECT_EQ(r.state[0], 2);
    EXPECT_EQ(r.format[0], kModelBinary);
    EXPECT_EQ(r.loaded[0], "https://example.test/dir/a.glb?final");
    EXPECT_EQ(r.data[0].size(), glb.size());
    EXPECT_EQ(r.size[0], 20u);
    EXPECT_EQ(r.orbit[0], 1);
    EXPECT_EQ(r.autoplay[0], 1);
    EXPECT_EQ(r.loop[0], 0);
    EXPECT_EQ(r.attempts[0], 0u);
    EXPECT_EQ(models.calls["https://example.test/dir/b.gltf"], 1);  // only by the second model

    // An unsupported type is recorded with reason 1 and the untyped source loads.
    EXPECT_EQ(r.state[1], 2);
    EXPECT_EQ(r.format[1], kModelJson);
    ASSERT_EQ(r.attempts[1], 1u);
    EXPECT_EQ(r.attemptUrl[r.firstAttempt[1]], "https://example.test/dir/x.usdz");
    EXPECT_EQ(r.attemptType[r.firstAttempt[1]], "model/vnd.usdz+zip");
    EXPECT_EQ(r.attemptReason[r.firstAttempt[1]], 1);
    EXPECT_EQ(models.calls.count("https://example.test/dir/x.usdz"), 0u);

    // Truncated bytes, a source the loader lacks, an empty src: three attempts.
    EXPECT_EQ(r.state[2], 0);
    EXPECT_EQ(r.orbit[2], 0);
    ASSERT_EQ(r.attempts[2], 3u);
    const std::uint32_t f = r.firstAttempt[2];
    EXPECT_EQ(r.attemptReason[f], 3);
    EXPECT_EQ(r.attemptReason[f + 1], 2);
    EXPECT_EQ(r.attemptReason[f + 2], 0);
    EXPECT_EQ(r.attemptUrl[f + 2], "");
    EXPECT_EQ(r.attemptType[f + 2], "model/gltf+json");

    // The deferred model has no data.
    EXPECT_EQ(r.state[3], 1);
    EXPECT_TRUE(r.data[3].empty());
    EXPECT_EQ(r.loop[3], 1);

    struct Expected {
        std::uint8_t code;
        std::int32_t node;
        std::int32_t index;
    };
    const Expected expected[] = {
        {kModelTypeNotSupported, std::int32_t(c.Node("usdz")), 1},
        {kModelEnvironmentMap, std::int32_t(c.Node("m3")), 2},
        {kModelNotRecognised, std::int32_t(c.Node("s3")), 2},
        {kModelNotLoaded, std::int32_t(c.Node("missing")), 2},
    };
    ASSERT_EQ(c.untranslated.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(c.untranslated[i].source, kFromResource) << i;
        EXPECT_EQ(c.untranslated[i].code, expected[i].code) << i;
        EXPECT_EQ(c.untranslated[i].node, expected[i].node) << i;
        EXPECT_EQ(c.untranslated[i].index, expected[i].index) << i;
        EXPECT_EQ(c.untranslated[i].sheet, -1) << i;
        EXPECT_EQ(c.untranslated[i].offset, c.doc.page.document->views.sourceOffset.data[expected[i].node]) << i;
    }
}

TEST(ModelCollection, WithoutALoaderNothingLoads) {
    Testing::CompiledDocument doc("<model id=m src=a.glb><img src=f.png></model><div><model id=n src=b.glb></model></div>", "");
    ASSERT_TRUE(doc.status);
    PageSource source;
    source.url = "https://example.test/";
    ModelRows rows;
    std::vector<Untranslated> untranslated;
    CollectModels(doc.page, source, source.url, rows, untranslated);
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(rows.state[0], 0);
    EXPECT_EQ(rows.attemptReason[0], 2);
    ASSERT_EQ(untranslated.size(), 2u);
    EXPECT_EQ(untranslated[0].code, kModelNotLoaded);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
