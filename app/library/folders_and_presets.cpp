// Folders of the three collections and metronome presets.
#include <string>
#include <vector>

#include "app/library/commands.h"
#include "app/library/reading.h"
#include "base/text.h"
#include "library/exercises.h"
#include "library/presets.h"
#include "library/tabs.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;
using store::Collection;
using store::Connection;
using store::Preset;

// Holds what the save and update commands accept from the caller. The name, folder, favorite mark
// and times are left out because they travel as separate arguments or are set by the store.
struct PresetSettings {
  std::uint32_t bpm = 0;
  std::uint32_t beats = 0;
  std::vector<bool> accents;
  std::string subdivision;
  std::string sound;
  bool ramp_on = false;
  store::Ramp ramp;
  bool count_in = false;
};

// Reads the nested "ramp" object on its own, so that read_preset_settings can treat it as one
// field. The open result is checked before the first lookup because `*r` has a value only on
// success.
Read<store::Ramp> read_ramp(const Json& value) {
  auto r = RecordReader::open(value, "struct Ramp", {{"start"}, {"target"}, {"increase"}, {"every"}});
  if (!r) return base::unexpected(r.error());
  store::Ramp ramp;
  SERVICE_READ(ramp.start, base::json_u32((*r)["start"]));
  SERVICE_READ(ramp.target, base::json_u32((*r)["target"]));
  SERVICE_READ(ramp.increase, base::json_u32((*r)["increase"]));
  SERVICE_READ(ramp.every, base::json_u32((*r)["every"]));
  return ramp;
}

// Turns the JSON settings into typed fields for save_preset and update_preset. The key names are
// the camelCase ones that write_preset emits, so both sides must change together: "rampOn" here
// fills `ramp_on`, and write_preset writes it back as "rampOn".
Read<PresetSettings> read_preset_settings(const Json& value) {
  auto r = RecordReader::open(value, "struct PresetSettings",
                              {{"bpm"}, {"beats"}, {"accents"}, {"subdivision"}, {"sound"}, {"rampOn"}, {"ramp"},
                               {"countIn"}});
  if (!r) return base::unexpected(r.error());
  PresetSettings s;
  SERVICE_READ(s.bpm, base::json_u32((*r)["bpm"]));
  SERVICE_READ(s.beats, base::json_u32((*r)["beats"]));
  SERVICE_READ(s.accents, read_list((*r)["accents"], base::json_bool));
  SERVICE_READ(s.subdivision, base::json_string((*r)["subdivision"]));
  SERVICE_READ(s.sound, base::json_string((*r)["sound"]));
  SERVICE_READ(s.ramp_on, base::json_bool((*r)["rampOn"]));
  // The ramp is read whatever "rampOn" says, so its four numbers are kept while the ramp is
  // switched off.
  SERVICE_READ(s.ramp, read_ramp((*r)["ramp"]));
  SERVICE_READ(s.count_in, base::json_bool((*r)["countIn"]));
  return s;
}

// Writes one preset as a JSON object. The table keeps the ramp in flat columns, but here it
// becomes a nested object again, the same shape read_ramp takes. Each begin call needs its
// matching end, since the one builder is passed on to callers that write inside a larger array.
void write_preset(JsonOut& out, const Preset& p) {
  out.begin_object().key("id").text(p.id).key("folderId").optional_text(p.folder_id).key("name").text(p.name);
  out.key("bpm").number(p.bpm).key("beats").number(p.beats).key("accents").begin_array();
  // The order of the flags is the order of the beats: accents {true, false, false} come out as
  // [true,false,false], and an empty list as [].
  for (bool accent : p.accents) out.flag(accent);
  out.end_array().key("subdivision").text(p.subdivision).key("sound").text(p.sound);
  out.key("rampOn").flag(p.ramp_on).key("ramp").begin_object().key("start").number(p.ramp.start);
  out.key("target").number(p.ramp.target).key("increase").number(p.ramp.increase);
  out.key("every").number(p.ramp.every).end_object();
  out.key("countIn").flag(p.count_in).key("favorite").flag(p.favorite).key("createdAt").number(p.created_at);
  out.key("lastPlayedAt").optional_number(p.last_played_at).end_object();
}

// Given to change_to as its writer, so it runs after the library lock is released and must work
// from the Preset alone, without the connection.
Answer preset_answer(const Preset& preset) {
  JsonOut out;
  write_preset(out, preset);
  return text_answer(out);
}

// Fetches one preset through the same row reader as the full list, so a saved preset and a listed
// one are built alike.
store::Result<Preset> read_preset(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM metronome_presets WHERE id = ?1"));
  statement.with(id);
  LIBRARY_TRY_ASSIGN(auto rows, store::collect_rows(statement, store::read_preset_row));
  // An unknown id gives no rows rather than a failed query, so it is turned into an error here;
  // front() on an empty vector would be undefined.
  if (rows.empty()) return store::fail(store::LibraryError::database("Query returned no rows"));
  return std::move(rows.front());
}

// Carries both lists out of the locked part of the command, so that the JSON can be written once
// the lock is free.
struct PresetList {
  std::vector<Preset> presets;
  std::vector<store::Folder> folders;
};

// Reads presets and folders in one operation under one lock, so no other command can move a preset
// or delete a folder between the two queries.
store::Result<PresetList> list_presets(Connection& connection) {
  PresetList list;
  // Newest first, with the id settling ties so that the order is the same on each call: of two
  // presets created at 1000 with ids "a" and "b", "b" comes first.
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("SELECT * FROM metronome_presets ORDER BY created_at DESC, id DESC"));
  LIBRARY_TRY_ASSIGN(list.presets, store::collect_rows(statement, store::read_preset_row));
  LIBRARY_TRY_ASSIGN(list.folders, store::list_folders(connection, Collection::Presets));
  return list;
}

// Inserts a new preset at the top level, not a favorite, and answers the stored row. The name is
// trimmed first: "  Waltz " is saved as "Waltz", while "   " ends as BlankName before an id is
// made or the database is touched.
store::Result<Preset> save_preset(Connection& connection, std::string_view name, const PresetSettings& s) {
  std::string trimmed(base::trim_white_space(name));
  if (trimmed.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  std::string id = store::new_id();
  std::int64_t now = store::now_ms();
  // Seventeen columns are filled from fourteen parameters: folder_id is a literal NULL, favorite a
  // literal 0, and ?14 serves twice, so a new preset's last-played time equals its creation time.
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO metronome_presets (id, folder_id, name, bpm, beats, accents, "
                                        "subdivision, sound, ramp_on, ramp_start, ramp_target, ramp_increase, "
                                        "ramp_every, count_in, favorite, created_at, last_played_at) VALUES (?1, "
                                        "NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14, ?14)"));
  // The values are bound by position and must follow ?1 to ?14. Several neighbours are plain
  // integers, so swapping two of them would still compile and would store them in the wrong
  // columns.
  statement.with(id, trimmed, s.bpm, s.beats, store::accents_to_bits(s.accents), s.subdivision, s.sound, s.ramp_on,
                 s.ramp.start, s.ramp.target, s.ramp.increase, s.ramp.every, s.count_in, now);
  LIBRARY_TRY(statement.run());
  // Reads the row back instead of assembling a Preset here, so the answer shows what the table
  // holds.
  return read_preset(connection, id);
}

// Overwrites all the settings at once; there is no partial update. Name, folder, favorite mark and
// both times keep their values because the statement doesn't mention them. An id that matches no
// row changes nothing.
store::Status update_preset(Connection& connection, std::string_view id, const PresetSettings& s) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("UPDATE metronome_presets SET bpm = ?2, beats = ?3, accents = ?4, "
                                        "subdivision = ?5, sound = ?6, ramp_on = ?7, ramp_start = ?8, ramp_target = "
                                        "?9, ramp_increase = ?10, ramp_every = ?11, count_in = ?12 WHERE id = ?1"));
  // Here ?1 is the id of the WHERE clause and the settings start at ?2, one place earlier than in
  // save_preset, where ?2 is the name.
  statement.with(id, s.bpm, s.beats, store::accents_to_bits(s.accents), s.subdivision, s.sound, s.ramp_on,
                 s.ramp.start, s.ramp.target, s.ramp.increase, s.ramp.every, s.count_in);
  LIBRARY_TRY(statement.run());
  return {};
}

// Used both by the delete command and by delete_folder_with_items. A preset is a table row alone,
// so the connection is enough.
store::Status delete_preset(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM metronome_presets WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id).run());
  return {};
}

// Deletes the listed items of this folder, collection by collection, then
// moves the rest to the top level and removes the folder.
store::Status delete_folder_with_items(Library& library, std::string_view id,
                                       const std::optional<std::vector<std::string>>& items) {
  // An absent list and an empty one both delete no listed items, but only the absent one skips the
  // queries altogether.
  if (items) {
    // The ids to delete come from list_folder_items, not straight from the request, and the folder
    // id is part of that lookup. An error returns at once, before delete_folder is reached, so the
    // folder itself remains.
    for (Collection collection : {Collection::Presets, Collection::Tabs, Collection::Exercises}) {
      LIBRARY_TRY_ASSIGN(auto ids, store::list_folder_items(library.connection, id, collection, *items));
      for (const std::string& item : ids) {
        // Tabs and exercises need the whole library, not just its connection, because the library
        // also holds the folders where their files are kept.
        switch (collection) {
          case Collection::Presets: LIBRARY_TRY(delete_preset(library.connection, item)); break;
          case Collection::Tabs: LIBRARY_TRY(store::delete_tab(library, item)); break;
          case Collection::Exercises: LIBRARY_TRY(store::delete_exercise(library, item)); break;
        }
      }
    }
  }
  return store::delete_folder(library.connection, id);
}

// Presets is the fallback, so a new collection needs its own line here; without one its name would
// be taken for presets.
Collection collection_of(const std::string& name) {
  if (name == "tabs") return Collection::Tabs;
  if (name == "exercises") return Collection::Exercises;
  return Collection::Presets;
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it.
void write_folder(JsonOut& out, const store::Folder& folder) {
  out.begin_object().key("id").text(folder.id).key("name").text(folder.name);
  out.key("createdAt").number(folder.created_at).end_object();
}

// Writes the array only; a caller building an object must write the key first, as the preset list
// does with "folders". No folders gives [].
void write_folders(JsonOut& out, const std::vector<store::Folder>& folders) {
  out.begin_array();
  for (const auto& folder : folders) write_folder(out, folder);
  out.end_array();
}

// Registers each command in the same two stages. The outer function reads the arguments at once
// and copies them into the job, because the job runs later on the queue's thread when `args` may
// be gone. Inside the job the operation can capture by reference, since it is called before the
// job returns.
void install_folder_and_preset_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_presets", [](const Args&) -> Job {
    return [](App& app) {
      return look(app, [](Library& l) { return list_presets(l.connection); },
                  [](PresetList& list) {
                    JsonOut out;
                    out.begin_object().key("presets").begin_array();
                    for (const auto& preset : list.presets) write_preset(out, preset);
                    out.end_array().key("folders");
                    write_folders(out, list.folders);
                    out.end_object();
                    return text_answer(out);
                  });
    };
  });
  set_sync(d, q, "library_save_preset", [](const Args& args) -> Job {
    std::string name = args.text("name");
    // Read before the job exists, so bad settings are refused without queueing anything or taking
    // the lock.
    PresetSettings settings = read_argument(args, "settings", read_preset_settings);
    return [name, settings](App& app) {
      return change_to(app, [&](Library& l) { return save_preset(l.connection, name, settings); }, preset_answer);
    };
  });
  set_sync(d, q, "library_update_preset", [](const Args& args) -> Job {
    std::string id = args.text("id");
    PresetSettings settings = read_argument(args, "settings", read_preset_settings);
    return [id, settings](App& app) {
      return change(app, [&](Library& l) { return update_preset(l.connection, id, settings); });
    };
  });
  set_sync(d, q, "library_rename_preset", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::string name = args.text("name");
    return [id, name](App& app) {
      return change(app, [&](Library& l) { return store::rename_preset(l.connection, id, name); });
    };
  });
  set_sync(d, q, "library_set_preset_favorite", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // The caller sends the wanted state rather than asking for a toggle, so repeating the command
    // gives the same result.
    bool favorite = args.flag("favorite");
    return [id, favorite](App& app) {
      return change(app, [&](Library& l) { return store::set_preset_favorite(l.connection, id, favorite); });
    };
  });
  set_sync(d, q, "library_move_preset", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // Stays empty when no folder is given, and is passed on that way instead of as an empty
    // string.
    std::optional<std::string> folder = args.opt_text("folderId");
    return [id, folder](App& app) {
      return change(app, [&](Library& l) { return store::move_preset(l.connection, id, folder); });
    };
  });
  set_sync(d, q, "library_delete_preset", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) { return change(app, [&](Library& l) { return delete_preset(l.connection, id); }); };
  });
  set_sync(d, q, "library_mark_preset_played", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) {
      return change(app, [&](Library& l) { return store::mark_preset_played(l.connection, id); });
    };
  });
  set_sync(d, q, "library_create_folder", [](const Args& args) -> Job {
    // The name is translated while the arguments are read, so the job carries the enum value and
    // not the text.
    Collection collection = collection_of(args.text("collection"));
    std::string name = args.text("name");
    return [collection, name](App& app) {
      return change_to(
          app, [&](Library& l) { return store::create_folder(l.connection, collection, name); },
          [](store::Folder& folder) {
            JsonOut out;
            write_folder(out, folder);
            return text_answer(out);
          });
    };
  });
  set_sync(d, q, "library_rename_folder", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::string name = args.text("name");
    return [id, name](App& app) {
      return change(app, [&](Library& l) { return store::rename_folder(l.connection, id, name); });
    };
  });
  set_sync(d, q, "library_delete_folder", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::optional<std::vector<std::string>> items;
    // Keeps a missing "items" key apart from an empty list: without the key, `items` stays nullopt
    // and the folder's contents are not looked up.
    if (args.has("items")) items = args.text_list("items");
    return [id, items](App& app) {
      return change(app, [&](Library& l) { return delete_folder_with_items(l, id, items); });
    };
  });
}

}  // namespace chordova::app::library_service
