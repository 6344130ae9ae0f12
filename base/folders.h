// Where the program keeps its files, derived from HOME and the XDG variables.
#pragma once

#include <filesystem>
#include <optional>

namespace chordova::base {

inline constexpr const char* kBundleId = "com.kelvory.chordova.desktop";

struct Folders {
  std::optional<std::filesystem::path> log;   // log, panic.json, crash-reports/
  std::optional<std::filesystem::path> data;  // library, state files, Sound Packs, webview
};

// Absent folders when HOME is unset or not valid UTF-8.
Folders folders_from_environment();

// <folder of the executable>/../share/chordova
std::filesystem::path resource_folder();

// HOME as text when set and valid UTF-8.
std::optional<std::string> home_text();

}  // namespace chordova::base
