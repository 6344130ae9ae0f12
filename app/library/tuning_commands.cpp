// The player's custom tunings, within the limits of the shipped table.
#include "app/library/commands.h"
#include "app/library/reading.h"
#include "library/tunings.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;
using store::Connection;
using store::Tuning;

// Opens the value as a record with the listed fields, then converts them one by one into
// TuningFields. A record that does not open returns its error before a field is touched.
Read<store::TuningFields> read_tuning_fields(const Json& value) {
  auto r = RecordReader::open(value, "struct TuningFields",
                              {{"name"}, {"instrument"}, {"strings"}, {"short", false, true}, {"flats"}});
  if (!r) return base::unexpected(r.error());
  store::TuningFields f;
  SERVICE_READ(f.name, base::json_string((*r)["name"]));
  SERVICE_READ(f.instrument, base::json_string((*r)["instrument"]));
  SERVICE_READ(f.strings, read_list((*r)["strings"], base::json_u8));
  // The short string is optional: without it, short_string keeps its default and the later fields
  // are still read.
  if (r->has("short")) SERVICE_READ(f.short_string, base::json_u8((*r)["short"]));
  SERVICE_READ(f.flats, base::json_bool((*r)["flats"]));
  return f;
}

// Writes the keys in a fixed order, "short" included even when the tuning has none. id and
// createdAt go out here but are not among the fields read_tuning_fields takes, because
// create_custom_tuning sets them.
void write_tuning(JsonOut& out, const Tuning& t) {
  out.begin_object().key("id").text(t.id).key("name").text(t.name).key("instrument").text(t.instrument);
  out.key("strings").begin_array();
  for (auto pitch : t.strings) out.number(pitch);
  out.end_array().key("short").optional_number(t.short_string).key("flats").flag(t.flats);
  out.key("createdAt").number(t.created_at).end_object();
}

// Both checks come before the insert, so a refused tuning stores nothing. The row takes the name
// handed back by check_tuning_fields, not the one in the request. The finished record is returned
// so that the command can answer with its new id and time.
store::Result<Tuning> create_custom_tuning(Connection& connection, const store::TuningFields& fields) {
  LIBRARY_TRY_ASSIGN(std::string name, store::check_tuning_fields(connection, fields, std::nullopt));
  LIBRARY_TRY(store::check_tuning_room(connection));
  Tuning tuning{"custom-" + store::new_id(), name,         fields.instrument, fields.strings,
                fields.short_string,          fields.flats, store::now_ms()};
  LIBRARY_TRY(store::insert_tuning(connection, tuning));
  return tuning;
}

// Takes the fields by value because the checked name replaces the one sent before the row is
// updated. The check gets the tuning's own id, where a new tuning passes none.
store::Status update_custom_tuning(Connection& connection, std::string_view id, store::TuningFields fields) {
  LIBRARY_TRY_ASSIGN(fields.name, store::check_tuning_fields(connection, fields, id));
  return store::update_tuning(connection, id, fields);
}

}  // namespace

// Each command works in two steps: the outer function reads the arguments, and the job it returns
// does the library work once it is given the app. Jobs capture id and fields by copy because they
// outlive the outer call and its args reference.
void install_tuning_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_tunings", [](const Args&) -> Job {
    return [](App& app) {
      return look(app, [](Library& l) { return store::list_custom_tunings(l.connection); },
                  [](std::vector<Tuning>& tunings) {
                    JsonOut out;
                    out.begin_array();
                    for (const auto& tuning : tunings) write_tuning(out, tuning);
                    out.end_array();
                    return text_answer(out);
                  });
    };
  });
  set_sync(d, q, "library_create_tuning", [](const Args& args) -> Job {
    auto fields = read_argument(args, "fields", read_tuning_fields);
    return [=](App& app) {
      // change_to takes a second function that turns the created tuning into the answer; update
      // and delete use change, which is given none.
      return change_to(app, [&](Library& l) { return create_custom_tuning(l.connection, fields); },
                       [](Tuning& tuning) {
                         JsonOut out;
                         write_tuning(out, tuning);
                         return text_answer(out);
                       });
    };
  });
  set_sync(d, q, "library_update_tuning", [](const Args& args) -> Job {
    std::string id = args.text("id");
    auto fields = read_argument(args, "fields", read_tuning_fields);
    return [=](App& app) { return change(app, [&](Library& l) { return update_custom_tuning(l.connection, id, fields); }); };
  });
  set_sync(d, q, "library_delete_tuning", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [=](App& app) { return change(app, [&](Library& l) { return store::delete_tuning(l.connection, id); }); };
  });
}

}  // namespace chordova::app::library_service
