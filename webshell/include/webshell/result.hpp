/*
 * Holds either a value or an Error in one variant, with index 0 meaning success; the void form
 * keeps a default error and a failure flag instead. Test ok() or the explicit bool before reading
 * value() or error().
 */
#pragma once
// A value or an error carrying one message text.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace webshell {

struct Error {
    std::string message;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The assert checks only debug builds; without it, std::get throws std::bad_variant_access on
    // a failed result.
    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const E& error() const { assert(!ok()); return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Only construction from an error marks failure; a default-built result is success.
    Result() = default;
    Result(E error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(!ok()); return m_error; }

private:
    E m_error{};
    bool m_failed = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace webshell
