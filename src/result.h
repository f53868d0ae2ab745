// Result<T, E>: a value or an error, for the front end's file and parser steps. Shaped like
// std::expected (has_value, value, error, unexpected), so a later switch is a rename.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrix {

// An error value, wrapped so that Result's constructors tell it from a value.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class G>
    Result(Unexpected<G> u) : e_(std::move(u.error)) {}

    bool has_value() const { return !e_; }
    explicit operator bool() const { return has_value(); }
    void value() const {}
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }

private:
    std::optional<E> e_;
};

}  // namespace tavrix
