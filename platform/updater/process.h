// Starting the installed version: the hand-over at start and the restart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::platform::updater {

// Kept by main for the restart, which runs the program with the same arguments.
void keep_arguments(int argc, char** argv);

// When <versions>/current holds a version above the running one, and this
// process was not handed over already, runs it in place of this process with
// the same arguments. Returns when there is nothing to hand over or the exec
// failed (the failure written to standard error).
void hand_over_to_installed(const std::optional<std::filesystem::path>& versions_folder,
                            std::string_view running_version);

// Set before the event loop is asked to end, read after it has: the program
// then starts again as the installed version.
void mark_restart();
bool restart_marked();

// Every descriptor above 2 closed on exec (sockets, locks, the log).
void close_descriptors_on_exec();

// Runs the installed version, or this program again when none is newer, with
// the kept arguments. Returns only when the exec failed, with its text.
std::string restart_process(const std::optional<std::filesystem::path>& versions_folder,
                            std::string_view running_version);

}  // namespace chordova::platform::updater
