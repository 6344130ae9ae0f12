// Imported tabs with what the library remembers about playing them: title,
// folder, playback settings, per-track volumes and sounds, retuning, notes.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database.h"
#include "library/exercise_practice.h"
#include "library/library.h"
#include "library/retuning.h"

namespace chordova::library {

struct TrackVolume {
  std::uint32_t track = 0;
  std::uint32_t percent = 100;
  bool operator==(const TrackVolume&) const = default;
};

struct PracticeSettings {
  std::uint32_t speed_percent = 100;
  bool count_in = false;
  bool click = false;
  bool loop_on = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;
  std::uint32_t click_volume = 100;
  std::vector<TrackVolume> track_volumes;
  bool operator==(const PracticeSettings&) const = default;
};

struct Tab {
  std::string id;
  std::optional<std::string> folder_id;
  std::string title;
  std::string artist;
  std::string file_name;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played_at;
  std::optional<std::uint32_t> shown_track;
  PracticeSettings practice;
  std::string notes;
  std::optional<Retuning> retuning;
  std::vector<TrackSound> track_sounds;
  bool operator==(const Tab&) const = default;
};

// Where the columns of a tab row are, found by name in a statement's first
// row (a missing one fails that row) and used for all its rows.
struct TabColumns {
  explicit TabColumns(Row& row);
  int id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, shown_track, speed_percent,
      count_in, click, loop_on, loop_first_bar, loop_last_bar, click_volume, notes, retuning;
};

Status insert_tab(Connection& connection, const Tab& tab);
Tab read_tab_row(Row& row);
Tab read_tab_row(Row& row, const TabColumns& at);
Result<std::optional<Tab>> get_tab(Connection& connection, std::string_view id);
// Every tab, newest first, with its track lists attached.
Result<std::deque<Tab>> list_tabs(Connection& connection);
std::optional<Retuning> tab_into_parts(Tab tab);
Result<std::filesystem::path> tab_file_path(Library& library, std::string_view id);
Status delete_tab(Library& library, std::string_view id);
Status set_tab_notes(Connection& connection, std::string_view id, std::string_view notes);
Status set_tab_favorite(Connection& connection, std::string_view id, bool favorite);
Status set_tab_shown_track(Connection& connection, std::string_view id, std::uint32_t track);
Status move_tab(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id);
Status save_tab_playback(Connection& connection, std::string_view id, const PracticeSettings& settings);
Status set_tab_retuning(Connection& connection, std::string_view id, const std::optional<Retuning>& retuning);
Status set_track_sound(Connection& connection, std::string_view tab_id, const TrackSound& sound);

}  // namespace chordova::library
