/*
 * Runs the marketplace commands: a handler reads its arguments on the calling thread, defers the
 * reply and passes a task to a blocking worker, which answers when the task is done. Tasks that
 * need a pack read the catalogue afresh, find the card in it and then fetch what the card leads
 * to. A `Marketplace` without a client fails each online task before a request is made. Adding a
 * pack also takes the library, twice and briefly, so that downloads don't run while it is held.
 */
#include "app/marketplace/commands.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "app/library/frame.h"
#include "app/marketplace/answers.h"
#include "app/marketplace/marketplace.h"
#include "base/log.h"
#include "base/task_runtime.h"
#include "library/pack_exercises.h"
#include "marketplace/pack_install.h"

namespace chordova::app::marketplace {
namespace {

namespace mk = chordova::marketplace;
namespace store = chordova::library;
using mk::CatalogueRefusal;

using Work = std::function<Answer(const Marketplace&, App&)>;

// Logs a refusal under its name and answers its code.
Answer refuse(std::string_view name, const CatalogueRefusal& refusal) {
  // The three kinds of refusal differ in log level as well as in code. Unreachable is taken last
  // with a plain `std::get`, so a fourth kind added to the variant would throw there until it gets
  // a branch.
  if (std::holds_alternative<mk::NeedsNewer>(refusal)) {
    base::log_info(kLogTarget, "marketplace: {} needs a newer Chordova", name);
    return Answer::failure("needs_newer_app");
  }
  if (auto* u = std::get_if<mk::Unreadable>(&refusal)) {
    base::log_error(kLogTarget, "marketplace: {} can't be read: {}", name, u->text);
    return Answer::failure("unreadable");
  }
  base::log_warn(kLogTarget, "marketplace: {} can't be reached: {}", name, std::get<mk::Unreachable>(refusal).text);
  return Answer::failure("unreachable");
}

const CatalogueClient* fetcher_of(const Marketplace& market) { return std::get_if<CatalogueClient>(&market.client); }
// Call this only after `fetcher_of` gave null: the variant then holds the text saying why there is
// no client, and with a client in it `std::get` throws.
CatalogueRefusal no_client(const Marketplace& market) { return mk::Unreadable{std::get<std::string>(market.client)}; }

std::string pack_name(std::string_view id) { return fmt::format("pack {}", id); }

// Shared by the pack commands: the card of `pack` in a fresh
// catalogue, or the answer of the refusal.
std::variant<mk::Card, Answer> find_pack(const Marketplace& market, const std::string& pack) {
  const CatalogueClient* fetcher = fetcher_of(market);
  if (!fetcher) return refuse(mk::kCataloguePath, no_client(market));
  auto catalogue = mk::read_catalogue(*fetcher, market.version);
  if (!catalogue) return refuse(mk::kCataloguePath, catalogue.error());
  const mk::Card* card = mk::find_card(*catalogue, pack);
  if (!card) return refuse(pack_name(pack), mk::Unreadable{"not in the catalogue"});
  // A copy, because `card` points into `catalogue`, which ends with this function.
  return *card;
}

Answer catalogue_task(const Marketplace& market) {
  const CatalogueClient* fetcher = fetcher_of(market);
  if (!fetcher) return refuse(mk::kCataloguePath, no_client(market));
  auto catalogue = mk::read_catalogue(*fetcher, market.version);
  if (!catalogue) return refuse(mk::kCataloguePath, catalogue.error());
  // A faulty entry costs only itself: the rest of the catalogue is still answered, and each entry
  // dropped leaves a warning.
  for (const std::string& text : catalogue->left_out) base::log_warn(kLogTarget, "marketplace: {}, left out", text);
  return Answer::success(catalogue_json(*catalogue));
}

Answer pack_lines_task(const Marketplace& market, const std::string& pack) {
  auto found = find_pack(market, pack);
  if (auto* answer = std::get_if<Answer>(&found)) return std::move(*answer);
  // `fetcher_of` can't be null here, since `find_pack` gives a card only when there is a client.
  // The same holds in the other tasks that start with `find_pack`.
  auto lines = mk::read_pack_content(*fetcher_of(market), std::get<mk::Card>(found));
  if (!lines) return refuse(pack_name(pack), lines.error());
  Json out = Json::array();
  for (const mk::PackLine& line : *lines) out.push_back(line_json(line));
  return Answer::success(std::move(out));
}

Answer pack_page_task(const Marketplace& market, const std::string& pack) {
  auto found = find_pack(market, pack);
  if (auto* answer = std::get_if<Answer>(&found)) return std::move(*answer);
  auto page = mk::read_pack_page(*fetcher_of(market), std::get<mk::Card>(found));
  if (!page) return refuse(pack_name(pack), page.error());
  return Answer::success(pack_page_json(*page));
}

Answer kind_page_task(const Marketplace& market, mk::KindId kind) {
  // Unlike the pack tasks, this reads `kinds/<id>.json` directly and doesn't ask for the
  // catalogue, so a kind's page can be shown while the catalogue itself is refused.
  const std::string name = fmt::format("kind {}", mk::kind_id_text(kind));
  const CatalogueClient* fetcher = fetcher_of(market);
  if (!fetcher) return refuse(name, no_client(market));
  auto root =
      mk::parse_catalogue_json(*fetcher, fmt::format("kinds/{}.json", mk::kind_id_text(kind)), FetchPurpose::Plain);
  if (!root) return refuse(name, root.error());
  static const Json none = Json::array();
  // A root that isn't an object, or one without `blocks`, is read as an empty list and not
  // refused.
  auto blocks = root->is_object() && root->contains("blocks") ? (*root)["blocks"] : none;
  return Answer::success(kind_page_json(mk::read_page_blocks(blocks)));
}

Answer exercise_file_task(const Marketplace& market, const std::string& pack, const std::string& item, bool listen) {
  auto found = find_pack(market, pack);
  if (auto* answer = std::get_if<Answer>(&found)) return std::move(*answer);
  auto bytes = mk::pack_file_path(*fetcher_of(market), std::get<mk::Card>(found), item,
                                  listen ? FetchPurpose::Listen : FetchPurpose::Plain);
  if (!bytes) return refuse(pack_name(pack), bytes.error());
  return Answer::raw_bytes(std::move(*bytes));
}

bool has_image_signature(std::string_view b) {
  // Judges the leading bytes, not the name. WebP has its mark at byte 8, after `RIFF` and a
  // four-byte length, and `substr(8, 4)` throws on text shorter than 8, so the size is tested
  // first.
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return true;
  if (b.starts_with("\xFF\xD8\xFF")) return true;
  return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
}

Answer image_task(const Marketplace& market, const std::string& name) {
  // Stands in for `refuse` because a missing image is no more than a warning, and it has two codes
  // only: a NeedsNewer refusal is answered as `unreadable` too.
  auto drawn_instead = [](const CatalogueRefusal& refusal) {
    base::log_warn(kLogTarget, "marketplace: an image can't be read, drawn instead: {}", mk::refusal_text(refusal));
    return Answer::failure(std::holds_alternative<mk::Unreachable>(refusal) ? "unreachable" : "unreadable");
  };
  const CatalogueClient* fetcher = fetcher_of(market);
  if (!fetcher) return drawn_instead(no_client(market));
  // The name becomes one step of the path under `images/`. Separators and a leading dot are turned
  // away before the fetch, so `../a.png` and `a/b.png` send no request.
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos)
    return drawn_instead(mk::Unreadable{fmt::format("not an image's name: {}", name)});
  auto bytes = fetcher->fetch_catalogue_file(fmt::format("images/{}", name), mk::kImageLimit, FetchPurpose::Plain);
  if (!bytes) return drawn_instead(mk::refusal_from_fetch(bytes.error()));
  if (!has_image_signature(*bytes)) return drawn_instead(mk::Unreadable{fmt::format("{}: not PNG, JPEG or WebP", name)});
  return Answer::raw_bytes(std::move(*bytes));
}

// The library's hold as the add sees it: the items of `id` held, or the text
// that fails the add.
base::Expected<std::set<std::string>, std::string> items_held(App& app, const std::string& id) {
  auto held = library_service::hold_library(app, [](store::Library& l) { return store::list_pack_exercises(l.connection); });
  // `refused` means the library couldn't be held at all; otherwise `result` carries the listing or
  // its error. Both become text, as the add only logs them.
  if (held.refused) return base::unexpected(std::move(*held.refused));
  if (!*held.result) return base::unexpected(store::library_error_display(held.result->error()));
  std::set<std::string> items;
  for (const store::PackItems& pack : **held.result)
    if (pack.id == id) items.insert(pack.items.begin(), pack.items.end());
  return items;
}

// Takes the installed pack by value so the files' bytes and settings can be moved out rather than
// copied. The bytes of all the pack's new files are in memory at this point.
store::PackToAdd pack_to_add(mk::InstalledPack installed) {
  store::PackToAdd pack{installed.id, installed.title, installed.items, {}, installed.version};
  for (mk::NewPackExercise& e : installed.new_exercises) {
    store::ExerciseFields fields;
    fields.name = e.exercise.name;
    fields.instructions = e.exercise.instructions;
    fields.targetBpm = e.exercise.target;
    std::optional<store::BarRange> bars;
    if (e.exercise.bars) bars = store::BarRange{e.exercise.bars->first, e.exercise.bars->last};
    fields.content = store::TabContent{e.exercise.track, bars, e.exercise.along};
    fields.practice = std::move(e.practice);
    pack.items.push_back({e.exercise.file, std::move(fields), std::move(e.bytes)});
  }
  return pack;
}

Answer add_pack_task(const Marketplace& market, App& app, const std::string& id,
                     const std::map<std::string, store::ExercisePractice>& practices) {
  // Every failure that goes through here answers the same `failed`, and the reason is found in the
  // log alone.
  auto fail = [&](std::string_view text) {
    base::log_error(kLogTarget, "marketplace: pack {} couldn't be added: {}", id, text);
    return Answer::failure("failed");
  };
  const CatalogueClient* fetcher = fetcher_of(market);
  if (!fetcher) return fail(std::get<std::string>(market.client));
  // 3: the first hold, released before anything is fetched.
  auto present = items_held(app, id);
  if (!present) return fail(present.error());
  // 4 to 6: the catalogue, the card and the install, all without the lock.
  auto catalogue = mk::read_catalogue(*fetcher, market.version);
  if (!catalogue) return fail(mk::refusal_text(catalogue.error()));
  const mk::Card* card = mk::find_card(*catalogue, id);
  if (!card) return fail("not in the catalogue");
  // `*present` tells the install which items the library already has, so that a pack with one
  // exercise deleted fetches that one file and not the whole pack again.
  auto installed = mk::install_free_exercise_pack(*fetcher, *card, market.version, *present, practices);
  if (!installed) return fail(mk::refusal_text(installed.error()));
  // 7: the second hold; the event follows it whatever the add gave.
  const store::PackToAdd pack = pack_to_add(std::move(*installed));
  // The library may have changed since the first hold, so `present` can be out of date; what
  // counts is the result given here, under the lock.
  auto held = library_service::hold_library(app, [&](store::Library& l) { return store::add_pack_exercises(l, pack); });
  // Without a hold this add has changed nothing, so it returns before the event.
  if (held.refused) return fail(*held.refused);
  library_service::announce(app);
  if (*held.result) {
    base::log_info(kLogTarget, "marketplace: pack {} added, {} exercises", id, (*held.result)->added);
    return Answer::success(nullptr);
  }
  // Kept apart from `fail`: no error is logged, and the interface gets a code of its own for a
  // pack it already has.
  if (held.result->error().kind == store::LibraryErrorKind::PackInLibrary) return Answer::failure("already_added");
  return fail(store::library_error_display(held.result->error()));
}

Answer packs_in_library(App& app) {
  auto held = library_service::hold_library(app, [](store::Library& l) { return store::list_pack_exercises(l.connection); });
  if (held.refused) return Answer::failure(std::move(*held.refused));
  if (!*held.result) return Answer::failure(store::library_error_display(held.result->error()));
  Json out = Json::array();
  for (const store::PackItems& pack : **held.result) out.push_back({{"id", pack.id}, {"items", pack.items}});
  return Answer::success(std::move(out));
}

// Runs `work` on a blocking worker; a work that throws ends early.
Answer on_worker(Call& call, Work work) {
  // The worker captures the shared state, the reply and a reference to the app, but not `call`,
  // which is only a reference to the handler's argument. The app has to outlive the work.
  auto market = call.app.state<Marketplace>();
  auto reply = std::make_shared<Reply>(call.defer());
  App& app = call.app;
  base::runtime().spawn_blocking([market, work = std::move(work), reply, &app] {
    // Without the catch an exception would leave the deferred reply unanswered. The code is
    // `unreadable` whatever the task was, an add included.
    try {
      reply->answer(work(*market, app));
    } catch (const std::exception& e) {
      base::log_error(kLogTarget, "marketplace: a read ended early: {}", e.what());
      reply->answer(Answer::failure("unreadable"));
    }
  });
  return Answer::later();
}

// {"pack": id} or {"kind": kind id}, one key exactly.
std::variant<std::string, mk::KindId> read_page(const Args& args) {
  const Json& page = args.value("page");
  // Code after each `args.invalid` relies on it not returning: an empty object must not reach
  // `begin()`, and the dereferences further down assume a value.
  if (page.size() != 1) args.invalid("page", "expected an object with the one key `pack` or `kind`");
  const auto& [key, value] = *page.items().begin();
  if (key == "pack") {
    if (!value.is_string()) args.invalid("page", base::invalid_type_text(value, "a string"));
    return value.get<std::string>();
  }
  if (key != "kind") args.invalid("page", fmt::format("unknown variant `{}`, expected `pack` or `kind`", key));
  auto kind = base::json_choice(value, {"exercises", "routines", "chord-progressions", "drum-beats"});
  if (!kind) args.invalid("page", kind.error());
  // Only the four ids listed above get this far, so they have to stay ones that
  // `kind_id_from_text` knows.
  return *mk::kind_id_from_text(*kind);
}

// Each item's settings, read as the library reads them; a key given twice
// keeps its last value (the arguments object does so already).
std::map<std::string, store::ExercisePractice> read_practices(const Args& args) {
  std::map<std::string, store::ExercisePractice> out;
  for (const auto& [item, value] : args.value("practices").items()) {
    auto practice = store::read_exercise_practice(value);
    if (!practice) args.invalid("practices", practice.error());
    out[item] = std::move(*practice);
  }
  return out;
}

}  // namespace

void install_marketplace_commands(Dispatcher& d) {
  const std::vector<StateParam> market = {state_param<Marketplace>("state")};
  d.set_handler("marketplace_catalogue", [](Call& call) {
    return on_worker(call, [](const Marketplace& m, App&) { return catalogue_task(m); });
  }, market);
  d.set_handler("marketplace_page", [](Call& call) {
    // Arguments are read before `on_worker` defers, so a bad page fails the call at once, and the
    // values are captured by copy for the worker.
    auto page = read_page(call.args);
    return on_worker(call, [page](const Marketplace& m, App&) {
      if (auto* pack = std::get_if<std::string>(&page)) return pack_page_task(m, *pack);
      return kind_page_task(m, std::get<mk::KindId>(page));
    });
  }, market);
  d.set_handler("marketplace_image", [](Call& call) {
    std::string name = call.args.text("name");
    return on_worker(call, [name](const Marketplace& m, App&) { return image_task(m, name); });
  }, market);
  d.set_handler("marketplace_pack_lines", [](Call& call) {
    std::string pack = call.args.text("pack");
    return on_worker(call, [pack](const Marketplace& m, App&) { return pack_lines_task(m, pack); });
  }, market);
  d.set_handler("marketplace_exercise_file", [](Call& call) {
    std::string pack = call.args.text("pack"), item = call.args.text("item");
    bool listen = call.args.text("why") == "listen";
    return on_worker(call, [=](const Marketplace& m, App&) { return exercise_file_task(m, pack, item, listen); });
  }, market);
  d.set_handler("marketplace_add", [](Call& call) {
    std::string id = call.args.text("id");
    auto practices = read_practices(call.args);
    return on_worker(call, [id, practices](const Marketplace& m, App& app) { return add_pack_task(m, app, id, practices); });
  }, market);
  // The library lock may be held for long by an add or an import: never wait
  // for it on the delivering thread.
  d.set_handler("marketplace_packs_in_library", [](Call& call) {
    // Written out instead of using `on_worker`, since it needs no `Marketplace` and answers an
    // exception's own text.
    auto reply = std::make_shared<Reply>(call.defer());
    App& app = call.app;
    base::runtime().spawn_blocking([reply, &app] {
      try {
        reply->answer(packs_in_library(app));
      } catch (const std::exception& e) {
        reply->answer(Answer::failure(e.what()));
      }
    });
    return Answer::later();
  });
}

void install_marketplace(Dispatcher& dispatcher, StartupHooks&) { install_marketplace_commands(dispatcher); }

Answer add_free_pack(const Marketplace& market, App& app, const std::string& id,
                     const std::map<std::string, store::ExercisePractice>& practices) {
  return add_pack_task(market, app, id, practices);
}

}  // namespace chordova::app::marketplace
