// Small strict readers shared by the command arguments of playback: lists
// (base::read_list), fixed-size tuples and unit variants, with the texts the
// argument errors carry ("invalid length 3, expected a tuple of size 5").
#pragma once

#include <cstddef>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::playback {

using base::Json;
template <class T>
using Read = base::Expected<T, std::string>;

using base::read_list;

// An array of exactly `size` values, or the refusal naming "a tuple of size N".
Read<const Json*> open_tuple(const Json& value, std::size_t size);

template <class ReaderA, class ReaderB>
auto read_pair(const Json& value, ReaderA a, ReaderB b)
    -> Read<std::pair<std::decay_t<decltype(*a(value))>, std::decay_t<decltype(*b(value))>>> {
  auto tuple = open_tuple(value, 2);
  if (!tuple) return base::unexpected(tuple.error());
  auto first = a(value[0]);
  if (!first) return base::unexpected(first.error());
  auto second = b(value[1]);
  if (!second) return base::unexpected(second.error());
  return std::pair{std::move(*first), std::move(*second)};
}

// A unit variant given as its name, or as an object whose single key is the
// name and whose value is null; answers the name's position in `names`.
Read<std::size_t> read_unit_variant(const Json& value, std::initializer_list<std::string_view> names);

// The "duplicate field `x`" refusal for a repeat the argument reader noted,
// when `field` is one of the record fields in `known`.
using FieldNames = std::span<const std::string_view>;
std::optional<std::string> repeated_field_text(const std::optional<std::string>& field, FieldNames known);

}  // namespace chordova::app::playback
