// The start-up step of the practice library: make the data folder, open the
// library there, and keep the open library or the failure's text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/guarded.h"
#include "library/library.h"

namespace chordova::library {

// The open library, or the text of the failure that kept it from opening.
using LibraryOrError = std::variant<Library, std::string>;
using LibraryState = base::Guarded<std::optional<LibraryOrError>>;

// Creates `data_folder` with its parents and opens the library in it. Absent
// data folder: the failure is `no_folder_text`. A failure is logged under
// "chordova_lib::library" as "the library could not be opened: {}".
LibraryOrError open_library_at_startup(const std::optional<std::filesystem::path>& data_folder,
                                       const std::string& no_folder_text = "no data folder");

// The same, ready to register: `registry.manage(make_library_state(...))`.
std::shared_ptr<LibraryState> make_library_state(const std::optional<std::filesystem::path>& data_folder,
                                                 const std::string& no_folder_text = "no data folder");

}  // namespace chordova::library
