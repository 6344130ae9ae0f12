/*
 * Loads the stored consent answer and hands out copies of the shared one. A file that can't be
 * read or parsed, a value of the wrong type and a poisoned lock all yield the default answer, with
 * both switches off. A malformed id costs only the id and the switches; `asked` survives.
 */
#include "app/usage/sharing.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "base/strict_json.h"

namespace chordova::app::usage {

Answer check_answer_id(Answer answer) {
  if (answer.id) {
    const std::string& id = *answer.id;
    bool hex = id.size() == 32;
    for (char c : id) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) answer.id.reset();
  }
  if (!answer.id) {
    answer.error_reports = false;
    answer.usage_statistics = false;
  }
  return answer;
}

Answer read_sharing_answer(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto doc = base::parse_strict_json(text);
  if (!doc || !doc->is_object()) return {};
  Answer answer;
  const base::Json& j = *doc;
  // An absent key passes and leaves the default in place; a value that is not a boolean, null
  // included, rejects the whole file.
  auto flag = [&](const char* key, bool& slot) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    slot = it->get<bool>();
    return true;
  };
  if (!flag("asked", answer.asked) || !flag("errorReports", answer.error_reports) ||
      !flag("usageStatistics", answer.usage_statistics))
    return {};
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    answer.id = it->get<std::string>();
  }
  return check_answer_id(std::move(answer));
}

Answer sharing_snapshot(Sharing& sharing) {
  try {
    return *sharing.answer.lock();
  } catch (const base::PoisonedLock&) {
    return {};
  }
}

}  // namespace chordova::app::usage
