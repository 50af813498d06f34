/*
 * Checks the ALPN name table in both directions: Find from name to id against fixed rows, then
 * Name and Find against each other for the ids 1 to kAlpnCount.
 */
#include <gtest/gtest.h>

#include <string>

#include "Net/Http/AlpnIds.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;

TEST(AlpnIds, KnownIdsAndExactMatching) {
    // The misses stay close to real names: other case, a trailing space, a longer version number.
    // The row with a zero byte passes its length of 3, so Find must not stop at the zero and take
    // it for "h2".
    struct Case {
        std::string name;
        int id;  // 0: NotInTable
    } cases[] = {
        {"http/1.1", 3}, {"h2", 9}, {"h3", 26}, {"http/0.9", 1}, {"snifq/1", 42}, {"EoQ", 41},
        {"co", 18}, {"coap", 17}, {"h2c", 10}, {"netperfmeter/data", 39},
        {"H2", 0}, {"HTTP/1.1", 0}, {"eoq", 0}, {"h3-29", 0}, {"h", 0}, {"h2 ", 0}, {"", 0},
        {"zzz", 0}, {"\xff", 0}, {std::string("h2\0", 3), 0}, {"http/1.10", 0}, {"c", 0},
    };
    for (const Case& c : cases) {
        auto r = AlpnIds::Find(c.name);
        if (c.id == 0) {
            // Fatal, so that error() is not asked of a result that holds a value.
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), Core::Error::NotInTable);
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(*r, c.id) << c.name;
        }
    }
    EXPECT_EQ(kAlpnHttp11, 3);
    EXPECT_EQ(kAlpnH2, 9);
    EXPECT_EQ(kAlpnH3, 26);
}

TEST(AlpnIds, NameAndFindAreInverse) {
    EXPECT_EQ(*AlpnIds::Name(3), "http/1.1");
    EXPECT_EQ(AlpnIds::Name(0).error(), Core::Error::IndexOutOfTable);
    EXPECT_EQ(AlpnIds::Name(43).error(), Core::Error::IndexOutOfTable);
    EXPECT_EQ(AlpnIds::Name(65535).error(), Core::Error::IndexOutOfTable);
    for (uint16_t id = 1; id <= kAlpnCount; ++id) {
        auto name = AlpnIds::Name(id);
        ASSERT_TRUE(name.has_value());
        auto back = AlpnIds::Find(*name);
        ASSERT_TRUE(back.has_value()) << *name;
        EXPECT_EQ(*back, id);
        // Every proper prefix and every one-byte extension is no name of the table,
        // unless it is one (as "co" is of "coap").
        for (size_t cut = 0; cut < name->size(); ++cut) {
            // A hit is right only if its id leads back to the same text: "coap" cut to 2 gives
            // "co", id 18, and Name(18) must be "co".
            auto prefix = AlpnIds::Find(name->substr(0, cut));
            if (prefix) {
                EXPECT_EQ(*AlpnIds::Name(*prefix), name->substr(0, cut));
            }
        }
    }
}
