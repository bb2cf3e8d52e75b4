// Compile-time checks that a list of a record's fields (pointers to its
// members) names each of them exactly once, so that whatever walks a record
// by its list (to keep it on disk, say) cannot leave out a field added later.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace record_fields {

// Stands for a value of any type; never made, only brace-initialised from.
struct AnyValue {
  template <typename T>
  operator T() const;  // NOLINT: implicit on purpose
};

template <typename T, typename Indices, typename = void>
struct TakesValues : std::false_type {};
template <typename T, std::size_t... I>
struct TakesValues<T, std::index_sequence<I...>, std::void_t<decltype(T{(static_cast<void>(I), AnyValue{})...})>>
    : std::true_type {};

// The elements an aggregate is initialised from: its direct members, and each
// base class as one. An aggregate takes at most that many initialisers.
template <typename T, std::size_t N = 0>
constexpr std::size_t aggregate_elements() {
  static_assert(std::is_aggregate_v<T>, "only an aggregate's elements can be counted");
  if constexpr (TakesValues<T, std::make_index_sequence<N + 1>>::value) {
    return aggregate_elements<T, N + 1>();
  } else {
    return N;
  }
}

template <typename A, typename B>
constexpr bool same_member(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

template <std::size_t I, typename Fields, std::size_t... J>
constexpr std::size_t times_listed(const Fields& fields, std::index_sequence<J...>) {
  return (std::size_t{0} + ... + (same_member(std::get<I>(fields), std::get<J>(fields)) ? 1 : 0));
}

template <typename Fields, std::size_t... I>
constexpr bool each_once(const Fields& fields, std::index_sequence<I...> all) {
  return ((times_listed<I>(fields, all) == 1) && ...);
}

// Whether `fields`, a tuple of pointers to members, lists no member twice.
template <typename... Members>
constexpr bool listed_once_each(const std::tuple<Members...>& fields) {
  return each_once(fields, std::index_sequence_for<Members...>{});
}

// Calls fn(record.*field) for each field listed, in the list's order.
template <typename Record, typename... Members, typename Fn>
void for_each(Record& record, const std::tuple<Members...>& fields, Fn&& fn) {
  std::apply([&](auto... field) { (fn(record.*field), ...); }, fields);
}

}  // namespace record_fields
