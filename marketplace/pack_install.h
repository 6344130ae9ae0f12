// The catalogue side of adding a free exercise pack: checks the card and
// every exercise, then fetches the files the library lacks within one 100 MiB
// budget. It writes nothing; a refusal keeps nothing of what was fetched.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/exercise_practice.h"
#include "marketplace/pack_files.h"

namespace chordova::marketplace {

struct NewPackExercise {
  PackExercise exercise;
  std::string bytes;
  library::ExercisePractice practice;
};

struct InstalledPack {
  std::string id;
  std::string title;
  std::uint32_t version = 0;
  std::vector<std::string> items;  // every file, in pack.json's order
  std::vector<NewPackExercise> new_exercises;
};

Read<InstalledPack> install_free_exercise_pack(const CatalogueFetcher& fetcher, const Card& card,
                                               std::string_view app_version, const std::set<std::string>& present,
                                               const std::map<std::string, library::ExercisePractice>& practices);

}  // namespace chordova::marketplace
