// The optional features switched on in this build; the interface shows an
// optional screen only when its name is listed. Empty in this build.
#pragma once

#include <string>
#include <vector>

namespace chordova::app {

struct Features {
  std::vector<std::string> names;
};

}  // namespace chordova::app
