// The player's consent answer, kept in sharing.json and in the shared state
// `Sharing`: may error reports and usage statistics be sent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace chordova::app::usage {

struct Answer {
  std::optional<std::string> id;  // 32 hexadecimal digits
  bool asked = false;
  bool error_reports = false;
  bool usage_statistics = false;
};

// Keeps `id` only when it is 32 hexadecimal digits; without one both
// switches are off.
Answer check_answer_id(Answer answer);

// The answer in `path`; the default for a missing, unreadable or invalid
// file (a key given twice included). Logs nothing.
Answer read_sharing_answer(const std::filesystem::path& path);

struct Sharing {
  Sharing(std::optional<std::filesystem::path> file, Answer answer)
      : answer_file(std::move(file)), answer(std::move(answer)) {}
  const std::optional<std::filesystem::path> answer_file;
  base::Guarded<Answer> answer;
};

// A copy taken under the lock; the default when it is poisoned.
Answer sharing_snapshot(Sharing& sharing);

}  // namespace chordova::app::usage
