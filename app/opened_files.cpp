/*
 * Keeps a locked list that push extends and take empties by swapping, so each pushed path is
 * handed out at most once.
 */
#include "app/opened_files.h"

namespace chordova::app {

void OpenedFiles::push(const std::vector<std::filesystem::path>& paths) noexcept {
  try {
    auto list = paths_.lock();
    list->insert(list->end(), paths.begin(), paths.end());
  } catch (...) {
  }
}

std::vector<std::filesystem::path> OpenedFiles::take() {
  auto list = paths_.lock();
  std::vector<std::filesystem::path> out;
  out.swap(*list);
  return out;
}

}  // namespace chordova::app
