/*
 * Finds the release notes a user has not seen yet and turns them into the answer for the window.
 * whats_new reads what is owed from the shared state, fetches the index, narrows it to the owed
 * versions and fetches each note. The debt is cleared by mark_notes_seen, not by showing the
 * notes, so asking again gives them again. whats_new_running skips all of this and fetches the
 * running version's note alone.
 */
#include "app/updates/notes.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"

namespace chordova::app::updates {
namespace {

constexpr const char* kTarget = "chordova_lib::whats_new";

}  // namespace

// Only a body that is not a JSON array fails. Elements that are no strings or no versions, and
// versions with a pre-release or build part, are passed over silently.
base::Expected<std::vector<SemVer>, std::string> read_notes_index(std::string_view body) {
  auto doc = base::parse_strict_json(body);
  if (!doc) return base::unexpected(doc.error());
  if (!doc->is_array()) return base::unexpected(std::string("invalid type: ") + doc->type_name() + ", expected a sequence");
  std::vector<SemVer> versions;
  for (const auto& element : *doc) {
    if (!element.is_string()) continue;
    auto v = parse_semver(element.get<std::string>());
    if (v && v->pre.empty() && v->build.empty()) versions.push_back(*v);
  }
  return versions;
}

// Keeps versions above since and up to running, both compared as full versions: running
// 1.4.0-beta.2 leaves out 1.4.0, which sorts after it. Without since there is no lower bound.
std::vector<SemVer> owed_versions(std::vector<SemVer> listed, const std::optional<SemVer>& since, const SemVer& running) {
  std::vector<SemVer> kept;
  for (auto& v : listed)
    if (!(running < v) && (!since || *since < v)) kept.push_back(std::move(v));
  if (kept.size() >= 2) {
    std::stable_sort(kept.begin(), kept.end(), [](const SemVer& a, const SemVer& b) { return a < b; });
    // unique drops only neighbours that are equal, so it depends on the sort before it.
    kept.erase(std::unique(kept.begin(), kept.end(), [](const SemVer& a, const SemVer& b) { return a == b; }),
               kept.end());
  }
  return kept;
}

base::Expected<std::string, std::string> fetch_notes(const Feed& feed, const SemVer& version) {
  auto answer = get_capped(feed, fmt::format("notes/{}.md", version.text()));
  if (!answer) return base::unexpected(answer.error());
  if (std::holds_alternative<NotThere>(*answer)) return base::unexpected(std::string("they are not in the feed"));
  std::string& body = std::get<std::string>(*answer);
  if (!base::is_valid_utf8(body)) return base::unexpected(std::string("they are not text"));
  return std::move(body);
}

base::Json show_notes(const WhatsNew& state, const std::vector<std::pair<SemVer, std::string>>& shown) {
  std::string versions;
  base::Json notes = base::Json::array();
  for (const auto& [version, text] : shown) {
    if (!versions.empty()) versions += ", ";
    versions += version.text();
    notes.push_back(text);
  }
  base::log_info(kTarget, "What's New: shows {}", versions);
  base::Json out = base::Json::object();
  // This is the running version, even when the newest note shown belongs to an older one.
  out["version"] = state.running.text();
  out["notes"] = std::move(notes);
  return out;
}

// Takes the debt and clears it under one lock, so of two callers only one goes on to remember the
// version. The lock is released before that step. On a poisoned lock nothing is cleared or
// remembered.
void mark_notes_seen(WhatsNew& state) {
  NotesOwed taken = NothingOwed{};
  try {
    auto owed = state.owed.lock();
    taken = *owed;
    *owed = NothingOwed{};
  } catch (const base::PoisonedLock&) {
    return;
  }
  if (!std::holds_alternative<NothingOwed>(taken)) remember_seen_version(state);
}

base::Expected<base::Json, std::string> whats_new(WhatsNew& state, const Feed& feed) {
  std::optional<SemVer> since;
  // The lock covers only the reading of the debt and is gone before the network work starts. A
  // poisoned lock answers null, like no debt at all.
  try {
    auto owed = state.owed.lock();
    if (std::holds_alternative<NothingOwed>(*owed)) return base::Json();
    if (auto* after = std::get_if<OwedAfter>(&*owed)) since = after->seen;
  } catch (const base::PoisonedLock&) {
    return base::Json();
  }
  if (!feed.client) return base::unexpected(std::string("no HTTPS client could be made"));
  auto index = get_capped(feed, "notes/index.json");
  if (!index) return base::unexpected(fmt::format("the list of notes could not be read: {}", index.error()));
  std::vector<SemVer> listed;
  // An index that is not in the feed is no error: the list stays empty and the call ends as if
  // nothing were owed.
  if (auto* body = std::get_if<std::string>(&*index)) {
    auto read = read_notes_index(*body);
    if (!read) return base::unexpected(fmt::format("the list of notes could not be read: {}", read.error()));
    listed = std::move(*read);
  }
  const std::vector<SemVer> owed = owed_versions(std::move(listed), since, state.running);
  std::vector<std::pair<SemVer, std::string>> shown;
  std::vector<std::pair<SemVer, std::string>> failed;
  for (const SemVer& v : owed) {
    auto text = fetch_notes(feed, v);
    if (text) shown.emplace_back(v, std::move(*text));
    else failed.emplace_back(v, text.error());
  }
  for (const auto& [v, why] : failed) base::log_warn(kTarget, "What's New: the notes of {} could not be read: {}", v.text(), why);
  // One readable note is enough for an answer; the failures are then only logged. It becomes an
  // error when every owed note failed.
  if (!shown.empty()) return show_notes(state, shown);
  if (!failed.empty()) return base::unexpected(std::string("none of the notes could be read"));
  // Reached only when no listed version is owed. There is nothing for the user to look at, so the
  // debt is cleared here.
  mark_notes_seen(state);
  return base::Json();
}

base::Expected<base::Json, std::string> whats_new_running(const WhatsNew& state, const Feed& feed) {
  if (!feed.client) return base::unexpected(std::string("no HTTPS client could be made"));
  auto text = fetch_notes(feed, state.running);
  if (!text) return base::unexpected(fmt::format("the notes of {} could not be read: {}", state.running.text(), text.error()));
  return show_notes(state, {{state.running, std::move(*text)}});
}

}  // namespace chordova::app::updates
