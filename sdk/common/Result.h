/*
 * Holds what a fallible call answers: `T` or `E` in a variant, or, for `void`, just an optional
 * error. Callers test it with `ok()` or `if (!result)` before they read either side.
 */
#pragma once

#include "Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace Kelvra {

// The outcome of an operation that can fail: a value or an error (a
// platform `Error` unless said otherwise).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when the result holds an error, as `error()` does when it
    // holds a value.
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }

    const E &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    // A default-constructed result is a success; `error()` is undefined on it, since it
    // dereferences an empty optional.
    Result() = default;
    Result(E error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const E &error() const { return *m_error; }

private:
    std::optional<E> m_error;
};

} // namespace Kelvra
