/*
 * Turns the steps of opening the library into one value: the open library, or the text of the
 * first failure. The folder must exist before open_library is called on it, so a failure to create
 * it ends the attempt.
 */
#include "library/startup.h"

#include "base/log.h"

namespace chordova::library {

LibraryOrError open_library_at_startup(const std::optional<std::filesystem::path>& data_folder,
                                       const std::string& no_folder_text) {
  // Every failure leaves through this lambda, so each one is both logged and returned with the
  // same text.
  auto failed = [](std::string text) -> LibraryOrError {
    base::log_error("chordova_lib::library", "the library could not be opened: {}", text);
    return text;
  };
  if (!data_folder) return failed(no_folder_text);
  std::error_code code;
  // With an error code the call reports failure instead of throwing, and a folder that already
  // exists is no error.
  std::filesystem::create_directories(*data_folder, code);
  if (code) return failed(LibraryError::file(code).message);
  auto library = open_library(*data_folder);
  if (!library) return failed(library_error_display(library.error()));
  return std::move(*library);
}

std::shared_ptr<LibraryState> make_library_state(const std::optional<std::filesystem::path>& data_folder,
                                                 const std::string& no_folder_text) {
  return std::make_shared<LibraryState>(open_library_at_startup(data_folder, no_folder_text));
}

}  // namespace chordova::library
