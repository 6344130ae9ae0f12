// Shared pieces of the readers of the records the interface sends: the value
// of one argument read by a record reader (its refusal is the dispatcher's
// argument error naming the key), and the propagation macro.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_args.h"
#include "base/strict_json.h"

namespace chordova::app::library_service {

template <class T>
using Read = base::Expected<T, std::string>;

// Assigns the value of a Read expression, or returns its refusal.
#define SERVICE_READ(out, expr)                                      \
  do {                                                               \
    auto service_read = (expr);                                      \
    if (!service_read) return base::unexpected(service_read.error()); \
    out = std::move(*service_read);                                  \
  } while (false)

using base::read_list;

// The argument `key` read with `reader`, every repeat inside it kept, or the
// argument error naming the key.
template <class Reader>
auto read_argument(const Args& args, std::string_view key, Reader reader)
    -> std::decay_t<decltype(*reader(std::declval<const Json&>()))> {
  auto read = reader(args.value_with_repeats(key));
  if (!read) args.invalid(key, read.error());
  return std::move(*read);
}

}  // namespace chordova::app::library_service
