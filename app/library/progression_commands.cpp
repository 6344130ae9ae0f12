// The player's chord progressions.
#include "app/library/commands.h"
#include "app/library/exercise_records.h"
#include "base/text.h"
#include "library/progressions.h"

namespace chordova::app::library_service {
namespace {

using store::ChordProgression;
using store::Connection;

// Gives read_argument a single function for the whole list, applying read_block to the elements.
Read<std::vector<store::Block>> read_blocks(const Json& value) { return read_list(value, read_block); }

// Bars are written from the record, not worked out from the chords, and the blocks keep their
// stored order.
void write_progression(JsonOut& out, const ChordProgression& p) {
  out.begin_object().key("id").text(p.id).key("name").text(p.name).key("chords").begin_array();
  for (const auto& block : p.chords) write_block(out, block);
  out.end_array().key("bars").number(p.bars).key("createdAt").number(p.created_at).end_object();
}

// Nothing is inserted until the name and the chords have both been accepted. The result holds the
// name as stored, so "  Blues " comes back as "Blues".
store::Result<ChordProgression> create_progression(Connection& connection, std::string_view name,
                                                   const std::vector<store::Block>& blocks, std::uint32_t bars) {
  std::string trimmed(base::trim_white_space(name));
  if (trimmed.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  // The chords are stored as text. Turning them into that text can fail, and it takes bars along
  // with the blocks, so it has to come before the insert.
  LIBRARY_TRY_ASSIGN(std::string chords, store::write_progression_chords(blocks, bars));
  ChordProgression progression{store::new_id(), trimmed, blocks, bars, store::now_ms()};
  LIBRARY_TRY(store::insert_progression(connection, progression, chords));
  return progression;
}

// Applies the same name and chord checks as create_progression, so an update cannot store what a
// create would refuse. No creation time is passed on.
store::Status update_checked_progression(Connection& connection, std::string_view id, std::string_view name,
                                 const std::vector<store::Block>& blocks, std::uint32_t bars) {
  // This is a view into the caller's name, not a copy, so name must stay alive until
  // update_progression returns.
  std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  LIBRARY_TRY_ASSIGN(std::string chords, store::write_progression_chords(blocks, bars));
  return store::update_progression(connection, id, trimmed, chords, bars);
}

}  // namespace

// Arguments are decoded before the job is made, and the job keeps its own copies. Creating answers
// with the full record, while updating, renaming and deleting report just success or failure.
void install_progression_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_progressions", [](const Args&) -> Job {
    return [](App& app) {
      return look(app, [](Library& l) { return store::list_progressions(l.connection); },
                  [](std::vector<ChordProgression>& progressions) {
                    JsonOut out;
                    out.begin_array();
                    // Without progressions the loop writes nothing and the answer is [].
                    for (const auto& progression : progressions) write_progression(out, progression);
                    out.end_array();
                    return text_answer(out);
                  });
    };
  });
  set_sync(d, q, "library_create_progression", [](const Args& args) -> Job {
    std::string name = args.text("name");
    auto blocks = read_argument(args, "chords", read_blocks);
    std::uint32_t bars = args.u32("bars");
    return [=](App& app) {
      // The answer is built from the record create_progression returns, which is how the caller
      // learns the new id and creation time.
      return change_to(app, [&](Library& l) { return create_progression(l.connection, name, blocks, bars); },
                       [](ChordProgression& progression) {
                         JsonOut out;
                         write_progression(out, progression);
                         return text_answer(out);
                       });
    };
  });
  set_sync(d, q, "library_update_progression", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::string name = args.text("name");
    auto blocks = read_argument(args, "chords", read_blocks);
    std::uint32_t bars = args.u32("bars");
    return [=](App& app) {
      return change(app, [&](Library& l) { return update_checked_progression(l.connection, id, name, blocks, bars); });
    };
  });
  set_sync(d, q, "library_rename_progression", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::string name = args.text("name");
    return [=](App& app) {
      // The name is passed on as received, without the trimming that create and update do here, so
      // how blanks are treated is up to rename_progression.
      return change(app, [&](Library& l) { return store::rename_progression(l.connection, id, name); });
    };
  });
  set_sync(d, q, "library_delete_progression", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [=](App& app) {
      return change(app, [&](Library& l) { return store::delete_progression(l.connection, id); });
    };
  });
}

}  // namespace chordova::app::library_service
