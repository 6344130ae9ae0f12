// Stands in for the run while the build has no host library.
#include <cstdio>

#include "app/run.h"

namespace chordova::app {

int run(const RunOptions&) {
  std::fprintf(stderr, "chordova: this build has no host to run in\n");
  return 1;
}

}  // namespace chordova::app
