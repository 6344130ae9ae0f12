// The seven marketplace commands: six read the online catalogue on blocking
// workers and answer data or a short refusal code; the seventh lists the
// library's pack exercises.
#pragma once

#include <map>
#include <string>

#include "app/dispatcher.h"
#include "library/exercise_practice.h"
#include "app/startup.h"

namespace chordova::app::marketplace {

inline constexpr std::string_view kLogTarget = "chordova_lib::marketplace";

void install_marketplace_commands(Dispatcher& dispatcher);

struct Marketplace;
// The work of `marketplace_add` on the calling thread, for tools.
Answer add_free_pack(const Marketplace& market, App& app, const std::string& id,
                     const std::map<std::string, chordova::library::ExercisePractice>& practices);
void install_marketplace(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app::marketplace
