#pragma once
// Result shapes that carry a Core::Error.
//
//   Status          two bytes {code, ok} for operations that yield no value.
//   Expected<T, E>  a value or an error, with the has-value flag after them. It follows
//                   the interface of the standard expected type (value(), error(),
//                   has_value(), value_or(), and_then(), ...) so that code written against
//                   it reads the same; the toolchain's C++20 library has no <expected>.
//   Result<T>       Expected<T, Core::Error>, what parsers, codecs and stores return.
//
// Reading value() of a holder that carries an error throws BadExpectedAccess<E>.
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Core/Error.h"

namespace Oskeldar::Brevanta::Core {

struct Status {
    Error code = Error::NoError;  // meaningful only when ok is 0
    std::uint8_t ok = 1;

    static constexpr Status Ok() noexcept { return Status{Error::NoError, 1}; }
    static constexpr Status Fail(Error e) noexcept { return Status{e, 0}; }

    constexpr bool IsOk() const noexcept { return ok != 0; }
    constexpr explicit operator bool() const noexcept { return ok != 0; }
    constexpr Error Code() const noexcept { return code; }

    friend constexpr bool operator==(Status a, Status b) noexcept {
        return a.ok == b.ok && (a.ok != 0 || a.code == b.code);
    }
};
static_assert(sizeof(Status) == 2, "Status travels as two bytes");

// A composed failure text: the context followed by the code's name ("cookie jar: " +
// "ArenaFull"). A value that is no code leaves the context alone.
inline std::string ErrorText(std::string_view context, Error code) {
    std::string out(context);
    out += ErrorName(code);
    return out;
}

template <class E>
class Unexpected {
public:
    constexpr Unexpected(const Unexpected&) = default;
    constexpr Unexpected(Unexpected&&) = default;
    template <class Err = E,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Err>, Unexpected> &&
                                       !std::is_same_v<std::remove_cvref_t<Err>, std::in_place_t> &&
                                       std::is_constructible_v<E, Err>>>
    constexpr explicit Unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
    template <class... Args>
    constexpr explicit Unexpected(std::in_place_t, Args&&... args) : error_(std::forward<Args>(args)...) {}

    constexpr Unexpected& operator=(const Unexpected&) = default;
    constexpr Unexpected& operator=(Unexpected&&) = default;

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

    template <class E2>
    friend constexpr bool operator==(const Unexpected& a, const Unexpected<E2>& b) {
        return a.error() == b.error();
    }

private:
    E error_;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

// Shorthand for the common case: return Fail(Error::Truncated);
constexpr Unexpected<Error> Fail(Error e) noexcept { return Unexpected<Error>(e); }

template <class E>
class BadExpectedAccess;

template <>
class BadExpectedAccess<void> : public std::exception {
public:
    const char* what() const noexcept override { return "bad access to Expected without a value"; }

protected:
    BadExpectedAccess() noexcept = default;
    BadExpectedAccess(const BadExpectedAccess&) = default;
    BadExpectedAccess& operator=(const BadExpectedAccess&) = default;
};

template <class E>
class BadExpectedAccess : public BadExpectedAccess<void> {
public:
    explicit BadExpectedAccess(E e) : error_(std::move(e)) {}
    const E& error() const& noexcept { return error_; }
    E& error() & noexcept { return error_; }
    E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class Expected;

namespace detail {
template <class X>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<Expected<T, E>> : std::true_type {};
template <class X>
struct IsUnexpected : std::false_type {};
template <class E>
struct IsUnexpected<Unexpected<E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class Expected {
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);
    static_assert(!detail::IsUnexpected<std::remove_cv_t<T>>::value);

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = Unexpected<E>;
    template <class U>
    using rebind = Expected<U, E>;

    template <class U = T, class = std::enable_if_t<std::is_default_constructible_v<U>>>
    constexpr Expected() : has_(true) {
        std::construct_at(std::addressof(val_));
    }

    Expected(const Expected& o) : has_(o.has_) {
        if (has_)
            std::construct_at(std::addressof(val_), o.val_);
        else
            std::construct_at(std::addressof(err_), o.err_);
    }
    Expected(Expected&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                    std::is_nothrow_move_constructible_v<E>)
        : has_(o.has_) {
        if (has_)
            std::construct_at(std::addressof(val_), std::move(o.val_));
        else
            std::construct_at(std::addressof(err_), std::move(o.err_));
    }

    template <class U = T,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                                       !detail::IsUnexpected<std::remove_cvref_t<U>>::value &&
                                       std::is_constructible_v<T, U>>>
    constexpr Expected(U&& v) : has_(true) {
        std::construct_at(std::addressof(val_), std::forward<U>(v));
    }

    template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
    constexpr Expected(const Unexpected<G>& u) : has_(false) {
        std::construct_at(std::addressof(err_), u.error());
    }
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    constexpr Expected(Unexpected<G>&& u) : has_(false) {
        std::construct_at(std::addressof(err_), std::move(u).error());
    }

    template <class... Args>
    constexpr explicit Expected(std::in_place_t, Args&&... args) : has_(true) {
        std::construct_at(std::addressof(val_), std::forward<Args>(args)...);
    }
    template <class... Args>
    constexpr explicit Expected(unexpect_t, Args&&... args) : has_(false) {
        std::construct_at(std::addressof(err_), std::forward<Args>(args)...);
    }

    ~Expected() { Destroy(); }

    Expected& operator=(const Expected& o) {
        if (this == &o) return *this;
        if (has_ && o.has_) {
            val_ = o.val_;
        } else if (!has_ && !o.has_) {
            err_ = o.err_;
        } else {
            Expected tmp(o);
            Destroy();
            MoveFrom(std::move(tmp));
        }
        return *this;
    }
    Expected& operator=(Expected&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                               std::is_nothrow_move_constructible_v<E> &&
                                               std::is_nothrow_move_assignable_v<T> &&
                                               std::is_nothrow_move_assignable_v<E>) {
        if (this == &o) return *this;
        if (has_ && o.has_) {
            val_ = std::move(o.val_);
        } else if (!has_ && !o.has_) {
            err_ = std::move(o.err_);
        } else {
            Destroy();
            MoveFrom(std::move(o));
        }
        return *this;
    }
    template <class U = T,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                                       !detail::IsUnexpected<std::remove_cvref_t<U>>::value &&
                                       std::is_constructible_v<T, U> && std::is_assignable_v<T&, U>>>
    Expected& operator=(U&& v) {
        if (has_) {
            val_ = std::forward<U>(v);
        } else {
            T tmp(std::forward<U>(v));
            std::destroy_at(std::addressof(err_));
            std::construct_at(std::addressof(val_), std::move(tmp));
            has_ = true;
        }
        return *this;
    }
    template <class G>
    Expected& operator=(Unexpected<G> u) {
        if (!has_) {
            err_ = std::move(u).error();
        } else {
            E tmp(std::move(u).error());
            std::destroy_at(std::addressof(val_));
            std::construct_at(std::addressof(err_), std::move(tmp));
            has_ = false;
        }
        return *this;
    }

    template <class... Args>
    T& emplace(Args&&... args) {
        T tmp(std::forward<Args>(args)...);
        Destroy();
        std::construct_at(std::addressof(val_), std::move(tmp));
        has_ = true;
        return val_;
    }

    constexpr bool has_value() const noexcept { return has_; }
    constexpr explicit operator bool() const noexcept { return has_; }

    constexpr const T* operator->() const noexcept { return std::addressof(val_); }
    constexpr T* operator->() noexcept { return std::addressof(val_); }
    constexpr const T& operator*() const& noexcept { return val_; }
    constexpr T& operator*() & noexcept { return val_; }
    constexpr T&& operator*() && noexcept { return std::move(val_); }

    constexpr const T& value() const& {
        if (!has_) throw BadExpectedAccess<E>(err_);
        return val_;
    }
    constexpr T& value() & {
        if (!has_) throw BadExpectedAccess<E>(std::as_const(err_));
        return val_;
    }
    constexpr T&& value() && {
        if (!has_) throw BadExpectedAccess<E>(std::move(err_));
        return std::move(val_);
    }

    constexpr const E& error() const& noexcept { return err_; }
    constexpr E& error() & noexcept { return err_; }
    constexpr E&& error() && noexcept { return std::move(err_); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_ ? val_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_ ? std::move(val_) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(value) -> Expected<U, E>; an error passes through unchanged.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const T&>>;
        static_assert(detail::IsExpected<R>::value);
        if (has_) return std::invoke(std::forward<F>(f), val_);
        return R(unexpect, err_);
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        using R = std::remove_cvref_t<std::invoke_result_t<F, T&&>>;
        static_assert(detail::IsExpected<R>::value);
        if (has_) return std::invoke(std::forward<F>(f), std::move(val_));
        return R(unexpect, std::move(err_));
    }
    // f(value) -> U; gives Expected<U, E>.
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = std::remove_cv_t<std::invoke_result_t<F, const T&>>;
        if (has_) {
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f), val_);
                return Expected<void, E>();
            } else {
                return Expected<U, E>(std::invoke(std::forward<F>(f), val_));
            }
        }
        return Expected<U, E>(unexpect, err_);
    }
    // f(error) -> G; gives Expected<T, G>.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cv_t<std::invoke_result_t<F, const E&>>;
        if (has_) return Expected<T, G>(std::in_place, val_);
        return Expected<T, G>(unexpect, std::invoke(std::forward<F>(f), err_));
    }

    template <class T2, class E2>
    friend constexpr bool operator==(const Expected& a, const Expected<T2, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() ? *a == *b : a.error() == b.error();
    }
    template <class U, class = std::enable_if_t<!detail::IsExpected<U>::value && !detail::IsUnexpected<U>::value>>
    friend constexpr bool operator==(const Expected& a, const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    void Destroy() noexcept {
        if (has_)
            std::destroy_at(std::addressof(val_));
        else
            std::destroy_at(std::addressof(err_));
    }
    void MoveFrom(Expected&& o) {
        if (o.has_)
            std::construct_at(std::addressof(val_), std::move(o.val_));
        else
            std::construct_at(std::addressof(err_), std::move(o.err_));
        has_ = o.has_;
    }

    union {
        T val_;
        E err_;
    };
    bool has_;
};

template <class E>
class Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    using unexpected_type = Unexpected<E>;

    constexpr Expected() noexcept : has_(true) {}
    Expected(const Expected& o) : has_(o.has_) {
        if (!has_) std::construct_at(std::addressof(err_), o.err_);
    }
    Expected(Expected&& o) noexcept(std::is_nothrow_move_constructible_v<E>) : has_(o.has_) {
        if (!has_) std::construct_at(std::addressof(err_), std::move(o.err_));
    }
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
    constexpr Expected(const Unexpected<G>& u) : has_(false) {
        std::construct_at(std::addressof(err_), u.error());
    }
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    constexpr Expected(Unexpected<G>&& u) : has_(false) {
        std::construct_at(std::addressof(err_), std::move(u).error());
    }
    constexpr explicit Expected(std::in_place_t) noexcept : has_(true) {}
    template <class... Args>
    constexpr explicit Expected(unexpect_t, Args&&... args) : has_(false) {
        std::construct_at(std::addressof(err_), std::forward<Args>(args)...);
    }
    ~Expected() {
        if (!has_) std::destroy_at(std::addressof(err_));
    }

    Expected& operator=(const Expected& o) {
        if (this == &o) return *this;
        Assign(o.has_, o.err_);
        return *this;
    }
    Expected& operator=(Expected&& o) noexcept(std::is_nothrow_move_constructible_v<E> &&
                                               std::is_nothrow_move_assignable_v<E>) {
        if (this == &o) return *this;
        if (o.has_) {
            Reset();
        } else if (!has_) {
            err_ = std::move(o.err_);
        } else {
            std::construct_at(std::addressof(err_), std::move(o.err_));
            has_ = false;
        }
        return *this;
    }
    template <class G>
    Expected& operator=(Unexpected<G> u) {
        if (!has_) {
            err_ = std::move(u).error();
        } else {
            std::construct_at(std::addressof(err_), std::move(u).error());
            has_ = false;
        }
        return *this;
    }

    void emplace() noexcept { Reset(); }

    constexpr bool has_value() const noexcept { return has_; }
    constexpr explicit operator bool() const noexcept { return has_; }
    constexpr void operator*() const noexcept {}
    void value() const& {
        if (!has_) throw BadExpectedAccess<E>(err_);
    }
    void value() && {
        if (!has_) throw BadExpectedAccess<E>(std::move(err_));
    }
    constexpr const E& error() const& noexcept { return err_; }
    constexpr E& error() & noexcept { return err_; }
    constexpr E&& error() && noexcept { return std::move(err_); }

    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::IsExpected<R>::value);
        if (has_) return std::invoke(std::forward<F>(f));
        return R(unexpect, err_);
    }

    template <class E2>
    friend constexpr bool operator==(const Expected& a, const Expected<void, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() || a.error() == b.error();
    }
    template <class G>
    friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    void Reset() noexcept {
        if (!has_) {
            std::destroy_at(std::addressof(err_));
            has_ = true;
        }
    }
    void Assign(bool has, const E& e) {
        if (has) {
            Reset();
        } else if (!has_) {
            err_ = e;
        } else {
            std::construct_at(std::addressof(err_), e);
            has_ = false;
        }
    }

    union {
        E err_;
    };
    bool has_;
};

template <class T>
using Result = Expected<T, Error>;

// Page-level steps (fetch, compile, page store) fail with a message text instead.
template <class T>
using TextResult = Expected<T, std::string>;

// A Status as a void result, and back.
inline Result<void> ToResult(Status s) {
    if (s.IsOk()) return {};
    return Fail(s.code);
}
inline Status ToStatus(const Result<void>& r) {
    return r.has_value() ? Status::Ok() : Status::Fail(r.error());
}

}  // namespace Oskeldar::Brevanta::Core
