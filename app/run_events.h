// Run events: the exit steps as the loop ends (the last statistics of the
// run, a bounded wait for the usage queue, the start record marked ended),
// files handed over by the system, and a relaunch without files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/usage/usage.h"

namespace chordova::app {

inline constexpr std::chrono::seconds kUsageFlushWait{2};

// Window "main"'s inner size in logical pixels; none without the window.
std::optional<usage::WindowSize> main_window_size(App& app);

// Runs once, on the main thread, with the window still there.
void run_exit_steps(App& app, const std::optional<std::filesystem::path>& data_folder);

// "file:///a/b%20c" → "/a/b c". None for an address without a path starting
// with "/", with a host other than localhost, or whose decoded segment holds
// a NUL or a "/".
std::optional<std::filesystem::path> file_address_to_path(std::string_view address);

// Appends to OpenedFiles, shows and focuses window "main" (with the launch's
// token), sends one "files-opened". Nothing for an empty list.
void push_opened_files(App& app, std::vector<std::filesystem::path> paths, const std::string& activation_token = {});

// What a later launch handed over: its files, or, without any, the reopen
// that shows window "main" again.
void handle_hand_over(App& app, const std::vector<std::string>& paths, const std::string& activation_token);

}  // namespace chordova::app
