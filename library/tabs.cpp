/*
 * Stores tabs and everything attached to them: practice settings, volumes and sounds per track,
 * notes, folder and retuning. A tab is put together from its row in tabs and from two tables of
 * track rows, which are read into sorted groups and attached by tab id. Single-column setters are
 * one UPDATE each, while saving playback and deleting a tab touch more than one place and run in a
 * transaction. Setters and delete_tab treat an unknown id as success without a change.
 */
#include "library/tabs.h"

#include <algorithm>

#include "base/text.h"
#include "library/library_files.h"

namespace chordova::library {

// A new row starts as not favorite and never played, whatever the tab says. Loop bars, click
// volume, shown track, notes, retuning and the track records are not written here, so their
// columns get the table's defaults.
Status insert_tab(Connection& connection, const Tab& tab) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO tabs (id, folder_id, title, artist, file_name, favorite, "
                                        "created_at, last_played_at,\n"
                                        "speed_percent, count_in, click, loop_on)\n"
                                        "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL, ?7, ?8, ?9, ?10)"));
  LIBRARY_TRY(statement
                  .with(tab.id, tab.folder_id, tab.title, tab.artist, tab.file_name, tab.created_at,
                        tab.practice.speed_percent, tab.practice.count_in, tab.practice.click, tab.practice.loop_on)
                  .run());
  return {};
}

// In the order the row is read, so that a missing column fails as the
// first read of it would.
TabColumns::TabColumns(Row& row)
    : id(row.column("id")),
      folder_id(row.column("folder_id")),
      title(row.column("title")),
      artist(row.column("artist")),
      file_name(row.column("file_name")),
      favorite(row.column("favorite")),
      created_at(row.column("created_at")),
      last_played_at(row.column("last_played_at")),
      shown_track(row.column("shown_track")),
      speed_percent(row.column("speed_percent")),
      count_in(row.column("count_in")),
      click(row.column("click")),
      loop_on(row.column("loop_on")),
      loop_first_bar(row.column("loop_first_bar")),
      loop_last_bar(row.column("loop_last_bar")),
      click_volume(row.column("click_volume")),
      notes(row.column("notes")),
      retuning(row.column("retuning")) {}

// Looks the columns up for this one row; list_tabs uses the other overload to do it once for the
// whole list.
Tab read_tab_row(Row& row) { return read_tab_row(row, TabColumns(row)); }

// Reading does not stop at a bad column, so the caller must test row.ok() before it uses the tab.
// Track volumes and sounds stay empty until TrackRows::attach fills them.
Tab read_tab_row(Row& row, const TabColumns& at) {
  Tab tab;
  tab.id = row.text_at(at.id);
  tab.folder_id = row.opt_text_at(at.folder_id);
  tab.title = row.text_at(at.title);
  tab.artist = row.text_at(at.artist);
  tab.file_name = row.text_at(at.file_name);
  tab.favorite = row.flag_at(at.favorite);
  tab.created_at = row.i64_at(at.created_at);
  tab.last_played_at = row.opt_i64_at(at.last_played_at);
  tab.shown_track = row.opt_u32_at(at.shown_track);
  tab.practice.speed_percent = row.u32_at(at.speed_percent);
  tab.practice.count_in = row.flag_at(at.count_in);
  tab.practice.click = row.flag_at(at.click);
  tab.practice.loop_on = row.flag_at(at.loop_on);
  // The two ends are separate nullable columns, and a loop exists only when both are set.
  auto first = row.opt_u32_at(at.loop_first_bar);
  auto last = row.opt_u32_at(at.loop_last_bar);
  if (first && last) tab.practice.loop_bars = std::pair{*first, *last};
  tab.practice.click_volume = row.u32_at(at.click_volume);
  tab.notes = row.text_at(at.notes);
  tab.retuning = parse_retuning(row, at.retuning);
  return tab;
}

namespace {

// Track rows of one kind, kept in the order their statement gives them:
// grouped by tab id, ids ascending in byte order (ORDER BY tab_id compares
// as string_view does). The ids share one text and the records one list, so
// gathering a large library allocates next to nothing per tab.
template <class Record>
class TrackGroups {
 public:
  // Compares with the last group only, so the rows of a tab must arrive together and ids in
  // ascending order. Rows for a, a and b leave ids_ as "ab" and the groups as {1, 2} and {2, 3}.
  void add(std::string_view tab_id, const Record& record) {
    if (groups_.empty() || id(groups_.size() - 1) != tab_id) {
      ids_.append(tab_id);
      // The end of the rows is provisional here; it moves past the new record below.
      groups_.push_back({ids_.size(), rows_.size()});
    }
    rows_.push_back(record);
    groups_.back().rows_end = rows_.size();
  }

  // The records of `tab_id`, in track order. Tabs are listed newest first and
  // ids are time-ordered, so the group sought is almost always the one just
  // before the last found, or no group at all: both are tried before a
  // binary search.
  std::vector<Record> of(std::string_view tab_id) {
    std::size_t at = lower_bound(tab_id);
    // The place is kept even when the tab has no group, so the search for the next older tab still
    // starts close by.
    hint_ = at;
    if (at == groups_.size() || id(at) != tab_id) return {};
    // A group's records begin where the previous group's end. With groups {1, 2} and {2, 3}, b
    // gets the one record at index 2.
    const std::size_t first = at == 0 ? 0 : groups_[at - 1].rows_end;
    return std::vector<Record>(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                               rows_.begin() + static_cast<std::ptrdiff_t>(groups_[at].rows_end));
  }

 private:
  // Only ends are stored, as offsets into ids_ and rows_; a start is the end of the group before,
  // or 0 for the first.
  struct Group {
    std::size_t id_end;
    std::size_t rows_end;
  };

  // The view points into ids_, so it must not be kept across an add, which may reallocate the
  // text.
  std::string_view id(std::size_t at) const {
    const std::size_t begin = at == 0 ? 0 : groups_[at - 1].id_end;
    return std::string_view(ids_).substr(begin, groups_[at].id_end - begin);
  }

  // True when `at` is where `tab_id` belongs: after every smaller id.
  bool is_place(std::size_t at, std::string_view tab_id) const {
    // Both neighbours are checked, so a true result is the same index the binary search would
    // give, whether or not the id itself is present.
    return (at == 0 || id(at - 1) < tab_id) && (at == groups_.size() || !(id(at) < tab_id));
  }

  // With ids a, b, c the hint starts clamped to 3. Looking for c finds place 2 just before it, and
  // then b finds place 1. An id between b and c, sought after c, fails at place 1 and fits at the
  // hint, 2, with no binary search.
  std::size_t lower_bound(std::string_view tab_id) const {
    const std::size_t hint = std::min(hint_, groups_.size());
    if (hint > 0 && is_place(hint - 1, tab_id)) return hint - 1;
    if (is_place(hint, tab_id)) return hint;
    // The place lies between low and high inclusive; each round halves that range, and low ends as
    // the first group whose id is not smaller.
    std::size_t low = 0, high = groups_.size();
    while (low < high) {
      std::size_t middle = low + (high - low) / 2;
      if (id(middle) < tab_id) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  std::string ids_;
  std::vector<Group> groups_;
  std::vector<Record> rows_;
  // Where the last search ended; the first starts from the newest id.
  std::size_t hint_ = static_cast<std::size_t>(-1);
};

// Both lists are looked up by tab.id, so the id must be read before attach. Attaching moves the
// search hints, which is why it cannot be const.
struct TrackRows {
  TrackGroups<TrackVolume> volumes;
  TrackGroups<TrackSound> sounds;

  void attach(Tab& tab) {
    tab.practice.track_volumes = volumes.of(tab.id);
    tab.track_sounds = sounds.of(tab.id);
  }
};

// Each row of `sql` (bound to `tab_id`) read by `read(row, tab_id)`, with the
// tab id of its first column.
template <class Read>
Status for_each_track_row(Connection& connection, std::string_view sql, std::optional<std::string_view> tab_id,
                          Read read) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
  // An absent tab id is bound as NULL, which the "?1 IS NULL" in both queries turns into every
  // tab.
  statement.with(tab_id);
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    // The id is passed as a view of the current row, so the reader has to copy it before the next
    // step; TrackGroups::add does.
    LIBRARY_TRY(read(row, row.text_view_at(0)));
  }
  return {};
}

// The track rows of every tab, or of the one tab `tab_id`: volumes first,
// then sounds.
Result<TrackRows> read_track_rows(Connection& connection, std::optional<std::string_view> tab_id) {
  // The ORDER BY in both queries is required, not cosmetic: TrackGroups depends on it for grouping
  // and for its search.
  TrackRows rows;
  LIBRARY_TRY(for_each_track_row(connection,
                                 "SELECT tab_id, track, percent FROM tab_track_volumes WHERE ?1 IS NULL OR "
                                 "tab_id = ?1\nORDER BY tab_id, track",
                                 tab_id, [&](Row& row, std::string_view id) -> Status {
                                   TrackVolume volume{row.u32_at(1), row.u32_at(2)};
                                   // Tested before the add, so a row that failed to read never
                                   // enters the groups.
                                   if (!row.ok()) return fail(*row.error());
                                   rows.volumes.add(id, volume);
                                   return {};
                                 }));
  LIBRARY_TRY(for_each_track_row(
      connection,
      "SELECT tab_id, track, sound, program FROM tab_track_sounds\n"
      "WHERE ?1 IS NULL OR tab_id = ?1 ORDER BY tab_id, track",
      tab_id, [&](Row& row, std::string_view id) -> Status {
        TrackSound sound;
        sound.track = row.u32_at(1);
        std::optional<std::string_view> name = row.opt_text_view_at(2);
        std::optional<std::int64_t> program = row.opt_i64_at(3);
        if (!row.ok()) return fail(*row.error());
        // The column can hold any 64-bit integer, so the range is checked before the cast, which
        // would otherwise turn 256 into 0. This is the width of the field, wider than the limit of
        // 127 in set_track_sound.
        if (program && (*program < 0 || *program > 255))
          return fail(LibraryError::database("Integer " + std::to_string(*program) + " out of range at index 3"));
        if (program) sound.program = static_cast<std::uint8_t>(*program);
        if (name) {
          auto kind = track_sound_from_name(*name);
          if (kind) sound.sound = *kind;  // an unknown name reads as no sound
        }
        rows.sounds.add(id, sound);
        return {};
      }));
  return rows;
}

}  // namespace

// An unknown id is a success holding nullopt; errors are kept for failed reads.
Result<std::optional<Tab>> get_tab(Connection& connection, std::string_view id) {
  std::optional<Tab> found;
  {
    // The scope ends this statement before the track queries run.
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM tabs WHERE id = ?1"));
    statement.with(id);
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) return found;
    Row row = statement.row();
    found = read_tab_row(row);
    if (!row.ok()) return fail(*row.error());
  }
  LIBRARY_TRY_ASSIGN(TrackRows rows, read_track_rows(connection, id));
  rows.attach(*found);
  return found;
}

Result<std::deque<Tab>> list_tabs(Connection& connection) {
  // The track rows of all tabs are gathered first, so the list takes three queries however many
  // tabs there are.
  LIBRARY_TRY_ASSIGN(TrackRows rows, read_track_rows(connection, std::nullopt));
  // Ids break ties between equal creation times, which keeps the order stable.
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM tabs ORDER BY created_at DESC, id DESC"));
  // A deque: a large library's tabs are never moved as the list grows.
  std::deque<Tab> tabs;
  std::optional<TabColumns> columns;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    // The columns are looked up at the first row and hold for the rest, as the statement stays the
    // same; an empty table never needs them.
    if (!columns) columns.emplace(row);
    Tab& tab = tabs.emplace_back(read_tab_row(row, *columns));
    // One unreadable row fails the whole list rather than being left out.
    if (!row.ok()) return fail(*row.error());
    rows.attach(tab);
  }
  return tabs;
}

// The tab is taken by value, so moving the retuning out leaves a caller's own copy as it was.
std::optional<Retuning> tab_into_parts(Tab tab) { return std::move(tab.retuning); }

// An unknown tab and a stored name that is not a plain file name give the same error. The name is
// checked before it is joined to the folder; whether the file exists is not looked at.
Result<std::filesystem::path> tab_file_path(Library& library, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto tab, get_tab(library.connection, id));
  if (!tab || !is_plain_file_name(tab->file_name)) return fail(LibraryError::file_not_found());
  return library.tabs_folder / tab->file_name;
}

Status delete_tab(Library& library, std::string_view id) {
  // The tab is read first because its file name is gone once the row is deleted.
  LIBRARY_TRY_ASSIGN(auto tab, get_tab(library.connection, id));
  if (!tab) return {};
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(library.connection));
  {
    LIBRARY_TRY_ASSIGN(auto statement, library.connection.prepare("DELETE FROM tabs WHERE id = ?1"));
    LIBRARY_TRY(statement.with(id).run());
  }
  // The file is only moved aside until the commit holds, so a failed commit
  // puts it back beside its row.
  std::optional<FileAside> aside;
  // With a name that is not plain, no file is touched and only the row goes.
  if (is_plain_file_name(tab->file_name)) {
    LIBRARY_TRY_ASSIGN(aside, FileAside::move(library.tabs_folder, tab->file_name));
  }
  LIBRARY_TRY(transaction.commit());
  // Reached only after the commit, when nothing can bring the row back.
  if (aside) aside->remove();
  return {};
}

Status set_tab_notes(Connection& connection, std::string_view id, std::string_view notes) {
  // Counts characters rather than bytes, so an accented letter of two UTF-8 bytes counts once.
  // Notes of exactly the maximum length are accepted.
  if (base::scalar_count(notes) > kMaxNotesChars) return fail(LibraryErrorKind::NotesTooLong);
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET notes = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, notes).run());
  return {};
}

Status set_tab_favorite(Connection& connection, std::string_view id, bool favorite) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET favorite = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, favorite).run());
  return {};
}

Status set_tab_shown_track(Connection& connection, std::string_view id, std::uint32_t track) {
  // The track number is stored as given, without a check against the tab's file.
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET shown_track = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, track).run());
  return {};
}

Status move_tab(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET folder_id = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, folder_id).run());
  return {};
}

namespace {

bool playback_in_range(const PracticeSettings& s) {
  if (s.speed_percent < 5 || s.speed_percent > 100) return false;
  if (s.click_volume > 110) return false;
  // With loop bars set, the first may not come after the last: (4, 4) loops one bar, (5, 4) is
  // refused. Without them looping must be off, while bars may be kept with looping off.
  if (s.loop_bars ? s.loop_bars->first > s.loop_bars->second : s.loop_on) return false;
  std::vector<std::uint32_t> tracks;
  for (const auto& v : s.track_volumes) {
    if (v.percent > 110) return false;
    tracks.push_back(v.track);
  }
  // Sorting brings equal tracks together, so one look at neighbours finds a repeat: 3, 1, 3
  // becomes 1, 3, 3. A repeat would give one track two volumes.
  std::sort(tracks.begin(), tracks.end());
  return std::adjacent_find(tracks.begin(), tracks.end()) == tracks.end();
}

}  // namespace

// Replaces the settings and the whole set of track volumes in one transaction, so a failure
// between the steps does not commit half of them. Track sounds are not part of it.
Status save_tab_playback(Connection& connection, std::string_view id, const PracticeSettings& s) {
  if (!playback_in_range(s)) return fail(LibraryErrorKind::PracticeOutOfRange);
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection));
  {
    LIBRARY_TRY_ASSIGN(auto update,
                       connection.prepare("UPDATE tabs SET speed_percent = ?2, count_in = ?3, click = ?4, loop_on = "
                                          "?5, loop_first_bar = ?6,\nloop_last_bar = ?7, click_volume = ?8 WHERE id "
                                          "= ?1"));
    // Both ends stay NULL without a loop, the form read_tab_row takes as none.
    std::optional<std::uint32_t> first, last;
    if (s.loop_bars) {
      first = s.loop_bars->first;
      last = s.loop_bars->second;
    }
    LIBRARY_TRY_ASSIGN(int changed,
                       update.with(id, s.speed_percent, s.count_in, s.click, s.loop_on, first, last, s.click_volume)
                           .run());
    // No row changed means there is no such tab; leaving here keeps volumes from being inserted
    // for it.
    if (changed == 0) {
      transaction.rollback();
      return {};
    }
  }
  {
    // The old volumes are cleared first, so a track missing from the new settings loses its row.
    LIBRARY_TRY_ASSIGN(auto clear, connection.prepare("DELETE FROM tab_track_volumes WHERE tab_id = ?1"));
    LIBRARY_TRY(clear.with(id).run());
  }
  for (const auto& volume : s.track_volumes) {
    LIBRARY_TRY_ASSIGN(auto insert,
                       connection.prepare("INSERT INTO tab_track_volumes (tab_id, track, percent) VALUES (?1, ?2, ?3)"));
    LIBRARY_TRY(insert.with(id, volume.track, volume.percent).run());
  }
  return transaction.commit();
}

// Only a present retuning is checked; nullopt clears the column.
Status set_tab_retuning(Connection& connection, std::string_view id, const std::optional<Retuning>& retuning) {
  if (retuning && !check_retuning(*retuning)) return fail(LibraryErrorKind::RetuningOutOfRange);
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET retuning = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, write_retuning(retuning)).run());
  return {};
}

Status set_track_sound(Connection& connection, std::string_view tab_id, const TrackSound& sound) {
  // A track has a named sound or a program, not both, and 127 is the highest program. Neither is
  // allowed too, and stores a row with both columns NULL.
  if ((sound.sound && sound.program) || (sound.program && *sound.program >= 128))
    return fail(LibraryErrorKind::TrackSoundOutOfRange);
  // The EXISTS test makes an unknown tab insert nothing instead of failing, and the conflict
  // clause overwrites both columns, so setting a program clears an earlier named sound.
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO tab_track_sounds (tab_id, track, sound, program)\n"
                                        "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM tabs WHERE id = ?1)\n"
                                        "ON CONFLICT (tab_id, track) DO UPDATE SET sound = excluded.sound, program = "
                                        "excluded.program"));
  std::optional<std::string_view> name;
  if (sound.sound) name = track_sound_name(*sound.sound);
  std::optional<std::int64_t> program;
  if (sound.program) program = *sound.program;
  LIBRARY_TRY(statement.with(tab_id, sound.track, name, program).run());
  return {};
}

}  // namespace chordova::library
