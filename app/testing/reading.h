// What a command's reader makes of one argument: the body {"x": value} read
// with its repeats kept, as the commands see it.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/command_args.h"

namespace chordova::app::testing {

// "accepted", or the reader's refusal of `value`.
template <class Reader>
std::string reading(Reader reader, const std::string& value) {
  auto doc = parse_args_document(R"({"x":)" + value + "}");
  EXPECT_TRUE(doc.has_value()) << value;
  Args args("c", std::move(*doc), "", false);
  auto read = reader(args.value_with_repeats("x"));
  return read ? std::string("accepted") : read.error();
}

}  // namespace chordova::app::testing
