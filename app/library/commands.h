// The library commands, grouped as the files that hold them; each group puts
// its handlers into the dispatcher.
#pragma once

#include <memory>

#include "app/dispatcher.h"
#include "app/library/frame.h"
#include "library/folders.h"

namespace chordova::app::library_service {

using Queue = std::shared_ptr<LibraryQueue>;

// The queue comes as a shared pointer, so a handler that copies it keeps the queue alive after the
// installer has returned. A reference to this parameter would not.
void install_folder_and_preset_commands(Dispatcher& dispatcher, const Queue& queue);
void install_tab_commands(Dispatcher& dispatcher, const Queue& queue);
// Gets no queue, and neither does the folder listing, so these two cannot pass the shared one on
// to their handlers.
void install_tab_import_and_reading(Dispatcher& dispatcher);
void install_folder_listing(Dispatcher& dispatcher);
void install_exercise_commands(Dispatcher& dispatcher, const Queue& queue);
void install_progress_commands(Dispatcher& dispatcher, const Queue& queue);
void install_routine_commands(Dispatcher& dispatcher, const Queue& queue);
void install_progression_commands(Dispatcher& dispatcher, const Queue& queue);
void install_tuning_commands(Dispatcher& dispatcher, const Queue& queue);
void install_opened_files_command(Dispatcher& dispatcher, const Queue& queue);

// Writes into the caller's output instead of returning text, so a larger answer can be built in
// one piece.
void write_folder(JsonOut& out, const store::Folder& folder);
void write_folders(JsonOut& out, const std::vector<store::Folder>& folders);

}  // namespace chordova::app::library_service
