#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Status.h"

namespace {
using namespace Oskeldar::Brevanta::Core;

TEST(Status, TwoBytesCodeThenOkFlag) {
    Status s = Status::Fail(Error::Truncated);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.Code(), Error::Truncated);
    Status ok = Status::Ok();
    EXPECT_TRUE(ok.IsOk());
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&ok)[1], 1);
    EXPECT_TRUE(Status{}.IsOk());
    EXPECT_EQ(Status::Fail(Error::ArenaFull), Status::Fail(Error::ArenaFull));
    EXPECT_FALSE(Status::Fail(Error::ArenaFull) == Status::Fail(Error::Truncated));
    EXPECT_FALSE(Status::Fail(Error::NoError) == Status::Ok());
}

TEST(Status, ConvertsToAndFromVoidResult) {
    EXPECT_TRUE(ToResult(Status::Ok()).has_value());
    Result<void> r = ToResult(Status::Fail(Error::TimedOut));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::TimedOut);
    EXPECT_EQ(ToStatus(r), Status::Fail(Error::TimedOut));
    EXPECT_EQ(ToStatus(Result<void>{}), Status::Ok());
}

Result<int> ParseDigit(char c) {
    if (c < '0' || c > '9') return Fail(Error::InvalidDecimal);
    return c - '0';
}

TEST(Expected, ValueOrCode) {
    Result<int> a = ParseDigit('7');
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, 7);
    EXPECT_EQ(a.value(), 7);
    Result<int> b = ParseDigit('x');
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), Error::InvalidDecimal);
    EXPECT_EQ(b.value_or(-1), -1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, Fail(Error::InvalidDecimal));
    EXPECT_FALSE(a == b);
}

TEST(Expected, ReadingTheValueOfAnErrorThrowsWithTheCode) {
    Result<std::string> r = Fail(Error::ArenaFull);
    try {
        (void)r.value();
        FAIL() << "no exception";
    } catch (const BadExpectedAccess<Error>& e) {
        EXPECT_EQ(e.error(), Error::ArenaFull);
    }
    Result<void> v = Fail(Error::Truncated);
    EXPECT_THROW(v.value(), BadExpectedAccess<Error>);
    EXPECT_THROW(v.value(), BadExpectedAccess<void>);
}

TEST(Expected, Chaining) {
    auto twice = [](int x) -> Result<int> {
        if (x > 4) return Fail(Error::IntegerOutOfRange);
        return x * 2;
    };
    EXPECT_EQ(ParseDigit('3').and_then(twice), 6);
    EXPECT_EQ(ParseDigit('8').and_then(twice), Fail(Error::IntegerOutOfRange));
    EXPECT_EQ(ParseDigit('q').and_then(twice), Fail(Error::InvalidDecimal));
    auto text = ParseDigit('5').transform([](int x) { return std::to_string(x); });
    static_assert(std::is_same_v<decltype(text), Result<std::string>>);
    EXPECT_EQ(*text, "5");
    TextResult<int> msg = ParseDigit('z').transform_error([](Error e) { return ErrorText("digit: ", e); });
    EXPECT_EQ(msg.error(), "digit: InvalidDecimal");
}

// Counts live objects so that every construction is matched by one destruction.
struct Tracked {
    static inline int live = 0;
    int v;
    explicit Tracked(int x) : v(x) { ++live; }
    Tracked(const Tracked& o) : v(o.v) { ++live; }
    Tracked(Tracked&& o) noexcept : v(o.v) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked& o) const { return v == o.v; }
};

// Random assignments between value and error states against a naive model that keeps
// the state in a plain pair.
TEST(Expected, AssignmentsKeepObjectsBalanced) {
    std::mt19937 rng(42);
    {
        std::vector<Expected<Tracked, std::string>> slots;
        std::vector<std::pair<bool, int>> model;  // {has value, value or error length}
        for (int i = 0; i < 8; ++i) {
            slots.emplace_back(Tracked(i));
            model.push_back({true, i});
        }
        for (int step = 0; step < 5000; ++step) {
            size_t a = rng() % slots.size(), b = rng() % slots.size();
            switch (rng() % 6) {
                case 0: slots[a] = slots[b]; model[a] = model[b]; break;
                case 1: slots[a] = std::move(Expected<Tracked, std::string>(slots[b])); model[a] = model[b]; break;
                case 2: { int n = static_cast<int>(rng() % 40); slots[a] = Unexpected(std::string(n, 'e')); model[a] = {false, n}; break; }
                case 3: { int n = static_cast<int>(rng() % 100); slots[a] = Tracked(n); model[a] = {true, n}; break; }
                case 4: { int n = static_cast<int>(rng() % 100); slots[a].emplace(n); model[a] = {true, n}; break; }
                case 5: std::swap(slots[a], slots[b]); std::swap(model[a], model[b]); break;
            }
            for (size_t k = 0; k < slots.size(); ++k) {
                ASSERT_EQ(slots[k].has_value(), model[k].first);
                if (model[k].first)
                    ASSERT_EQ(slots[k]->v, model[k].second);
                else
                    ASSERT_EQ(static_cast<int>(slots[k].error().size()), model[k].second);
            }
        }
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Expected, MoveOnlyValues) {
    Result<std::unique_ptr<int>> p = std::make_unique<int>(9);
    Result<std::unique_ptr<int>> q = std::move(p);
    ASSERT_TRUE(q);
    EXPECT_EQ(**q, 9);
    std::unique_ptr<int> taken = std::move(q).value();
    EXPECT_EQ(*taken, 9);
    Result<std::unique_ptr<int>> e = Fail(Error::NotInTable);
    q = std::move(e);
    EXPECT_EQ(q.error(), Error::NotInTable);
}

}  // namespace
