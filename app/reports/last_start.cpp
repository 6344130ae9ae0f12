/*
 * Keeps one small JSON record on disk and changes it by reading the whole file, altering a field
 * and writing it whole again. The three changing functions all go through read_last_start and
 * write_last_start, and they do nothing when no valid record can be read, so only a direct
 * write_last_start creates the file. Whether a version is present decides if the end of a run may
 * be marked.
 */
#include "app/reports/last_start.h"

#include <fstream>
#include <iterator>

#include "base/file_write.h"
#include "base/strict_json.h"

namespace chordova::app::reports {
namespace {

constexpr const char* kFile = "last-start.json";

}  // namespace

base::Expected<LastStart, std::string> parse_last_start(std::string_view text) {
  auto doc = base::parse_strict_json(text);
  if (!doc) return base::unexpected(doc.error());
  // Only `at` must be present; the keys marked false may be missing.
  auto reader = base::RecordReader::open(*doc, "struct LastStart",
                                         {{"at"}, {"language", false}, {"version", false}, {"ended", false}});
  if (!reader) return base::unexpected(reader.error());
  LastStart record;
  auto at = reader->read("at", base::json_u64);
  if (!at) return base::unexpected(at.error());
  record.at = *at;
  auto language = reader->read_optional("language", base::json_string);
  if (!language) return base::unexpected(language.error());
  record.language = *language;
  auto version = reader->read_optional("version", base::json_string);
  if (!version) return base::unexpected(version.error());
  record.version = *version;
  auto ended = reader->read_optional("ended", base::json_bool);
  if (!ended) return base::unexpected(ended.error());
  // A record without `ended` counts as not ended.
  record.ended = ended->value_or(false);
  return record;
}

// Absent options are left out instead of written as null. Bytes that are not valid UTF-8 are
// replaced, since dump would otherwise throw.
std::string last_start_json(const LastStart& record) {
  base::Json j = base::Json::object();
  j["at"] = record.at;
  if (record.language) j["language"] = *record.language;
  if (record.version) j["version"] = *record.version;
  j["ended"] = record.ended;
  return j.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::optional<LastStart> read_last_start(const std::filesystem::path& data_folder) {
  std::ifstream in(data_folder / kFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto record = parse_last_start(text);
  if (!record) return std::nullopt;
  return *record;
}

void write_last_start(const std::filesystem::path& data_folder, const LastStart& record) {
  std::error_code ignored;
  // The folder has to exist before the file can be written into it.
  std::filesystem::create_directories(data_folder, ignored);
  (void)base::write_file_whole(data_folder / kFile, last_start_json(record));
}

void mark_start_ended(const std::filesystem::path& data_folder) {
  auto record = read_last_start(data_folder);
  if (!record || !record->version) return;
  record->ended = true;
  write_last_start(data_folder, *record);
}

void set_last_start_language(const std::filesystem::path& data_folder, const std::string& tag) {
  auto record = read_last_start(data_folder);
  if (!record) return;
  record->language = tag;
  write_last_start(data_folder, *record);
}

void set_last_start_consent(const std::filesystem::path& data_folder, bool usage_statistics,
                            const std::string& version) {
  auto record = read_last_start(data_folder);
  if (!record) return;
  // Withdrawing consent turns a record with version "0.9.0" and ended true into one with no
  // version and ended false, and mark_start_ended then leaves it alone. Agreeing again sets the
  // version, but `ended` stays false until it is marked.
  record->version = usage_statistics ? std::optional<std::string>(version) : std::nullopt;
  record->ended = record->ended && usage_statistics;
  write_last_start(data_folder, *record);
}

}  // namespace chordova::app::reports
