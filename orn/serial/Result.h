#pragma once

// orn::Result: a value or an error code, for operations that report failures as values.

#include <type_traits>
#include <utility>
#include <variant>

namespace orn
{

/** The error alternative of a Result. */
template <typename E> struct ErrorResult
{
    E error;
};

/** Holds exactly one of a value (alternative 0) or an ErrorResult (alternative 1). Reading the
    alternative that is not held throws std::bad_variant_access: test with hasValue() first. */
template <typename T, typename E> class Result
{
public:
    using Variant = std::variant<T, ErrorResult<E>>;

    Result (T value) : data (std::in_place_index<0>, std::move (value)) {}
    Result (ErrorResult<E> failure) : data (std::in_place_index<1>, std::move (failure)) {}

    bool hasValue() const noexcept { return data.index() == 0; }
    bool hasError() const noexcept { return data.index() == 1; }
    explicit operator bool() const noexcept { return hasValue(); }

    const T& value() const& { return std::get<0> (data); }
    T& value() & { return std::get<0> (data); }
    T&& value() && { return std::get<0> (std::move (data)); }

    const E& error() const { return std::get<1> (data).error; }

    const Variant& variant() const noexcept { return data; }

private:
    Variant data;
};

} // namespace orn
