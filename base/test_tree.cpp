/*
 * Compares the path of the running executable with the build tree path compiled in, once per
 * process, and answers false when no such path was compiled in.
 */
#include "base/test_tree.h"

#include <filesystem>
#include <string>

namespace chordova::base {

bool runs_from_test_tree() {
#ifdef CHORDOVA_TEST_TREE
  static const bool from_tree = [] {
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return !error && self.starts_with(CHORDOVA_TEST_TREE);
  }();
  return from_tree;
#else
  return false;
#endif
}

}  // namespace chordova::base
