// Fetch rows and request composition against nginx on 127.0.0.1: handles and their
// generations, the URL budget, HSTS and the policy checks StepRow makes, the origin,
// referer and client-hint fields, and the request field slots as nginx logs them.
#include <gtest/gtest.h>

#include "FetchTestSupport.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Policy/Csp.h"

using namespace FetchTest;
using Core::Error;

namespace {

const Nginx& Server() {
    static Nginx n;
    return n;
}

bool g_filesWritten = false;
void Files() {
    if (g_filesWritten) return;
    g_filesWritten = true;
    const Nginx& s = Server();
    s.Put("page.html", "<p>page</p>\n");
    s.Put("style.css", "p { color: red }\n");
    s.Put("img.png", "not really a png\n");
    s.Put("model.bin", "model\n");
}

#define NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(Server().Ready()) << Server().process->Failure();                \
    Files()

}  // namespace

TEST(FetchRows, ADocumentComesBackWithItsBodyAndTheDocumentSlot) {
    NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    // Nothing in flight: done at once, even with no budget.
    EXPECT_TRUE(e->RunFor(0).IsOk());
    const std::string url = Server().Http("/page.html");
    Fetched f = RunFetch(*e, url);
    ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
    ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
    EXPECT_EQ(e->Status(f.handle), 200);
    EXPECT_EQ(Text(e->Body(f.handle)), "<p>page</p>\n");
    EXPECT_EQ(e->Url(f.handle), url);
    EXPECT_EQ(e->ReceivedBytes(f.handle), 12u);
    char head[4096];
    auto text = e->ResponseHead(f.handle, head);
    ASSERT_TRUE(text.has_value()) << Core::ErrorName(text.error());
    EXPECT_EQ(text->substr(0, 13), "HTTP/1.1 200 ");
    EXPECT_NE(text->find("text/html"), std::string_view::npos) << *text;

    const std::string_view slot = e->FieldSlotText(0);
    EXPECT_NE(slot.find("sec-fetch-site: none\r\n"), std::string_view::npos) << slot;
    EXPECT_NE(slot.find("sec-fetch-user: ?1\r\n"), std::string_view::npos) << slot;
    EXPECT_NE(slot.find("sec-fetch-dest: document\r\n"), std::string_view::npos) << slot;
    const auto log = Server().Last("/page.html");
    EXPECT_EQ(log[kLogDest], "document");
    EXPECT_EQ(log[kLogMode], "navigate");
    EXPECT_EQ(log[kLogSite], "none");
    EXPECT_EQ(log[kLogUser], "?1");
    e->Cancel(f.handle);
    EXPECT_EQ(e->State(f.handle), FetchRowState::Free);
    EXPECT_EQ(e->Error(f.handle), Error::IndexOutOfTable);
}
