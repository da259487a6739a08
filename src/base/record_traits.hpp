#pragma once
// Which standard wrapper a record member is: the generic record readers and writers branch on it.
#include <optional>
#include <type_traits>
#include <vector>

namespace ostrel::base {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

}  // namespace ostrel::base
