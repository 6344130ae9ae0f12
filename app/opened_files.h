// Files the system asked the program to open, waiting for the interface to
// take them, in the order they were handed over.
#pragma once

#include <filesystem>
#include <vector>

#include "base/guarded.h"

namespace chordova::app {

class OpenedFiles {
 public:
  // Appends; dropped when the lock is poisoned.
  void push(const std::vector<std::filesystem::path>& paths) noexcept;
  // The whole list, leaving it empty; throws base::PoisonedLock.
  std::vector<std::filesystem::path> take();

 private:
  base::Guarded<std::vector<std::filesystem::path>> paths_;
};

}  // namespace chordova::app
