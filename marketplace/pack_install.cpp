/*
 * Runs an install as a chain of checks that stops at the first refusal, cheapest first: the card,
 * then pack.json, then the files. It goes over the exercises twice. The first pass proves each
 * entry usable, and the second relies on that when it fetches bytes and looks up settings.
 */
#include "marketplace/pack_install.h"

#include <fmt/format.h>

#include "library/pack_exercises.h"

namespace chordova::marketplace {
namespace {

CatalogueRefusal unreadable(std::string text) { return Unreadable{std::move(text)}; }

// Why an exercise's file refuses the install, or nothing.
std::optional<std::string_view> bad_file(const PackExercise& e, const std::set<std::string>& seen,
                                         const std::set<std::string>& present,
                                         const std::map<std::string, library::ExercisePractice>& practices) {
  // The first rule broken gives the text, so "sub/a.gp5" is reported for its name although its
  // extension is fine.
  if (!is_file_name(e.file)) return "is not a file's name";
  if (!library::guitar_pro_extension(e.file)) return "is no Guitar Pro file";
  if (seen.contains(e.file)) return "names two exercises";
  // A file the library already has needs no settings, as it will not be added again.
  if (!present.contains(e.file) && !practices.contains(e.file)) return "has no settings";
  return std::nullopt;
}

}  // namespace

Read<InstalledPack> install_free_exercise_pack(const CatalogueFetcher& fetcher, const Card& card,
                                               std::string_view app_version, const std::set<std::string>& present,
                                               const std::map<std::string, library::ExercisePractice>& practices) {
  // 1 and 2: only free exercise packs this version can use.
  if (card.kind != KindId::Exercises || !card.free)
    return base::unexpected(unreadable(fmt::format("{}: not a free exercise pack", card.id)));
  // Also refuses when either text is not a version: a min_app of "1.0" answers NeedsNewer.
  if (compare_versions(app_version, card.min_app) != VersionOrder::NotOlder)
    return base::unexpected(CatalogueRefusal(NeedsNewer{}));

  // 3 and 4: the content, every exercise checked before any file is fetched.
  auto content = parse_pack_content(fetcher, card, FetchPurpose::Add);
  if (!content) return base::unexpected(content.error());
  std::set<std::string> seen;
  for (const PackExercise& e : content->exercises) {
    if (auto why = bad_file(e, seen, present, practices))
      return base::unexpected(unreadable(fmt::format("{}: the file {} {}", card.id, e.file, *why)));
    seen.insert(e.file);
  }

  // 5: the missing files, each given what is left of the budget.
  InstalledPack pack{card.id, card.title, card.version, {}, {}};
  std::uint64_t total = 0;
  for (const PackExercise& e : content->exercises) {
    // Listed before the skip below, so items also names the files already present.
    pack.items.push_back(e.file);
    if (present.contains(e.file)) continue;
    // Cannot wrap below zero, since a fetch yields at most its limit. After 60 MiB the next file
    // may have 40.
    auto bytes = fetcher.fetch_catalogue_file(fmt::format("{}/{}", pack_folder(card), e.file), kFileLimit - total,
                                              FetchPurpose::Add);
    if (!bytes) {
      // The fetcher measured against what was left, so its text is replaced by one that names the
      // whole budget.
      if (bytes.error().kind == FetchKind::TooLarge)
        return base::unexpected(
            unreadable(fmt::format("{}: its files are larger than {} MB together", card.id, kFileLimit / 1'048'576)));
      return base::unexpected(refusal_from_fetch(bytes.error()));
    }
    total += bytes->size();
    // at() finds an entry because the first pass refused any missing file without settings.
    pack.new_exercises.push_back({e, std::move(*bytes), practices.at(e.file)});
  }
  return pack;
}

}  // namespace chordova::marketplace
