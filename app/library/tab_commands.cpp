// The tab commands: listing, editing, moving, deleting, marking as played and
// the settings a tab remembers.
#include <fmt/format.h>

#include "app/library/commands.h"
#include "app/library/practice_settings.h"
#include "app/library/tab_records.h"
#include "base/text.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;
using store::Connection;

// Accepts an array of exactly two u32 values: [2,5] gives first 2 and second 5, and [2,5,7] is
// refused with "invalid length 3, expected a tuple of size 2".
Read<std::pair<std::uint32_t, std::uint32_t>> read_loop_bars(const Json& value) {
  if (!value.is_array()) return base::unexpected(base::invalid_type_text(value, "a tuple of size 2"));
  // The length has to be settled before value[0] and value[1] are used, since indexing a constant
  // array past its end is not checked.
  if (value.size() != 2)
    return base::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
  std::pair<std::uint32_t, std::uint32_t> bars;
  SERVICE_READ(bars.first, base::json_u32(value[0]));
  SERVICE_READ(bars.second, base::json_u32(value[1]));
  return bars;
}

// Reuses the shared volume reader, then moves its result into the type that tab settings store,
// where the second number is called percent: [0,80] becomes track 0 at 80.
Read<store::TrackVolume> read_tab_track_volume(const Json& value) {
  auto volume = read_track_volume(value);
  if (!volume) return base::unexpected(volume.error());
  return store::TrackVolume{volume->track, volume->volume};
}

// Holds everything one listing needs in a single object, so it can be moved as a whole into the
// answer.
struct TabList {
  std::deque<store::Tab> tabs;
  std::vector<store::Folder> folders;
};

// Reads tabs and folders within the same library operation, so the answer pairs lists taken
// together. If either query fails, no partial list is returned.
store::Result<TabList> list_tab_collection(Connection& connection) {
  TabList list;
  LIBRARY_TRY_ASSIGN(list.tabs, store::list_tabs(connection));
  LIBRARY_TRY_ASSIGN(list.folders, store::list_folders(connection, store::Collection::Tabs));
  return list;
}

// Only the title must be non-blank; an artist of spaces is stored as an empty text. An id that
// matches no row changes nothing and still succeeds.
store::Status edit_tab(Connection& connection, std::string_view id, std::string_view title, std::string_view artist) {
  // This view points into the caller's title, which must stay alive until the statement has run.
  std::string_view trimmed = base::trim_white_space(title);
  if (trimmed.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET title = ?2, artist = ?3 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, trimmed, base::trim_white_space(artist)).run());
  return {};
}

store::Status mark_tab_played(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET last_played_at = ?2 WHERE id = ?1"));
  // Takes the clock here, at the time of the update. The row count is ignored, so an unknown id is
  // no error.
  LIBRARY_TRY(statement.with(id, store::now_ms()).run());
  return {};
}

// A job that changes one tab through `op(connection)`.
template <class Op>
Job tab_change(Op op) {
  // The job keeps its own copy of `op` and passes it the whole Library, not just the connection,
  // because deleting a tab needs more than the database.
  return [op](App& app) { return change(app, [&](Library& l) { return op(l); }); };
}

}  // namespace

// Reads the settings the interface sends back. All keys are required except `loopBars`, and values
// are read in the order below, so the first bad one is the one reported.
Read<store::PracticeSettings> read_tab_practice(const Json& value) {
  // The order of this table is also the order of the array form:
  // [100,false,false,false,[2,5],[[0,80]],100] fills speedPercent through clickVolume. Moving an
  // entry changes what such an array means.
  auto r = RecordReader::open(value, "struct PracticeSettings",
                              {{"speedPercent"}, {"countIn"}, {"click"}, {"loopOn"}, {"loopBars", false, true},
                               {"trackVolumes"}, {"clickVolume"}});
  if (!r) return base::unexpected(r.error());
  store::PracticeSettings s;
  SERVICE_READ(s.speed_percent, base::json_u32((*r)["speedPercent"]));
  SERVICE_READ(s.count_in, base::json_bool((*r)["countIn"]));
  SERVICE_READ(s.click, base::json_bool((*r)["click"]));
  SERVICE_READ(s.loop_on, base::json_bool((*r)["loopOn"]));
  // Without the key, loop_bars stays empty, which write_tab writes as null. The unbraced if is
  // sound because SERVICE_READ expands to a single do-while statement.
  if (r->has("loopBars")) SERVICE_READ(s.loop_bars, read_loop_bars((*r)["loopBars"]));
  SERVICE_READ(s.track_volumes, read_list((*r)["trackVolumes"], read_tab_track_volume));
  SERVICE_READ(s.click_volume, base::json_u32((*r)["clickVolume"]));
  return s;
}

// Writes one tab, for the listing and for the answer to an import. The records test compares the
// text exactly, so the order of keys is fixed.
void write_tab(JsonOut& out, const store::Tab& t) {
  out.begin_object().key("id").text(t.id).key("folderId").optional_text(t.folder_id);
  out.key("title").text(t.title).key("artist").text(t.artist).key("fileName").text(t.file_name);
  out.key("favorite").flag(t.favorite).key("createdAt").number(t.created_at);
  out.key("lastPlayedAt").optional_number(t.last_played_at).key("shownTrack").optional_number(t.shown_track);
  const store::PracticeSettings& p = t.practice;
  out.key("practice").begin_object().key("speedPercent").number(p.speed_percent).key("countIn").flag(p.count_in);
  // The chain ends on the `loopBars` key, so both branches below must write exactly one value: a
  // pair such as [2,5], or null.
  out.key("click").flag(p.click).key("loopOn").flag(p.loop_on).key("loopBars");
  if (p.loop_bars) {
    out.begin_array().number(p.loop_bars->first).number(p.loop_bars->second).end_array();
  } else {
    out.null();
  }
  out.key("trackVolumes").begin_array();
  // Each volume is a bare pair of track and percent, the same form read_tab_practice accepts.
  for (const auto& v : p.track_volumes) out.begin_array().number(v.track).number(v.percent).end_array();
  out.end_array().key("clickVolume").number(p.click_volume).end_object();
  out.key("notes").text(t.notes).key("trackSounds").begin_array();
  for (const auto& sound : t.track_sounds) write_track_sound(out, sound);
  out.end_array().key("retuning");
  // Called whether or not the tab has a retuning, because the key is already written and needs a
  // value; an empty one becomes null.
  write_retuning(out, t.retuning);
  out.end_object();
}

// The argument stage of each command copies what it needs out of Args, and tab_change wraps the
// remaining work into a job. Only the listing builds an answer of its own, since the edits report
// just success or failure.
void install_tab_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_tabs", [](const Args&) -> Job {
    return [](App& app) {
      return look(app, [](Library& l) { return list_tab_collection(l.connection); },
                  [](TabList& list) {
                    // An estimate of 640 bytes per tab plus 64 for the frame, so 10 tabs reserve
                    // 6464 bytes. It only spares the buffer from growing; a longer answer is still
                    // written in full.
                    JsonOut out(list.tabs.size() * 640 + 64);
                    out.begin_object().key("tabs").begin_array();
                    for (const auto& tab : list.tabs) write_tab(out, tab);
                    out.end_array().key("folders");
                    write_folders(out, list.folders);
                    out.end_object();
                    // The text must be complete before the next line moves the list away, as
                    // write_tab and write_folders read from it.
                    Answer answer = text_answer(out);
                    // Hands the records over along with the text written from them, moving them
                    // instead of copying every tab.
                    answer.source = std::make_shared<TabList>(std::move(list));
                    return answer;
                  });
    };
  });
  set_sync(d, q, "library_edit_tab", [](const Args& args) -> Job {
    std::string id = args.text("id"), title = args.text("title"), artist = args.text("artist");
    return tab_change([=](Library& l) { return edit_tab(l.connection, id, title, artist); });
  });
  set_sync(d, q, "library_move_tab", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // An absent folder stays an empty optional and is passed on to move_tab as such.
    std::optional<std::string> folder = args.opt_text("folderId");
    return tab_change([=](Library& l) { return store::move_tab(l.connection, id, folder); });
  });
  set_sync(d, q, "library_delete_tab", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // Takes the library itself where its neighbours take only the connection.
    return tab_change([=](Library& l) { return store::delete_tab(l, id); });
  });
  set_sync(d, q, "library_mark_tab_played", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return tab_change([=](Library& l) { return mark_tab_played(l.connection, id); });
  });
  set_sync(d, q, "library_set_tab_favorite", [](const Args& args) -> Job {
    std::string id = args.text("id");
    bool favorite = args.flag("favorite");
    return tab_change([=](Library& l) { return store::set_tab_favorite(l.connection, id, favorite); });
  });
  set_sync(d, q, "library_set_tab_shown_track", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::uint32_t track = args.u32("track");
    return tab_change([=](Library& l) { return store::set_tab_shown_track(l.connection, id, track); });
  });
  set_sync(d, q, "library_set_tab_practice", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // The settings are read as one record, so a refusal inside them is reported under the argument
    // name `practice`, and saving replaces them together.
    store::PracticeSettings practice = read_argument(args, "practice", read_tab_practice);
    return tab_change([=](Library& l) { return store::save_tab_playback(l.connection, id, practice); });
  });
  set_sync(d, q, "library_set_tab_notes", [](const Args& args) -> Job {
    std::string id = args.text("id"), notes = args.text("notes");
    return tab_change([=](Library& l) { return store::set_tab_notes(l.connection, id, notes); });
  });
  set_sync(d, q, "library_set_tab_track_sound", [](const Args& args) -> Job {
    std::string id = args.text("id");
    store::TrackSound sound = read_argument(args, "sound", read_track_sound);
    return tab_change([=](Library& l) { return store::set_track_sound(l.connection, id, sound); });
  });
  set_sync(d, q, "library_set_tab_retuning", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // Here the value read is itself an optional, so an empty retuning is a valid result and
    // reaches the store, distinct from a refusal.
    std::optional<store::Retuning> retuning = read_argument(args, "retuning", read_optional_retuning);
    return tab_change([=](Library& l) { return store::set_tab_retuning(l.connection, id, retuning); });
  });
}

}  // namespace chordova::app::library_service
