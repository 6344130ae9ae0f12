// The one error of the practice library store. Its display text is what a
// failing library command answers, so the texts are part of the interface.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "base/expected.h"

namespace chordova::library {

enum class LibraryErrorKind {
  Database,
  File,
  BlankName,
  NotAFile,
  FileTooLarge,
  NewerSchema,
  PracticeOutOfRange,
  NotesTooLong,
  TrackSoundOutOfRange,
  ExerciseOutOfRange,
  LogOutOfRange,
  RoutineOutOfRange,
  ProgressionOutOfRange,
  PackInLibrary,
  FolderNotInLibrary,
  TuningOutOfRange,
  RetuningOutOfRange,
};

struct LibraryError {
  LibraryErrorKind kind = LibraryErrorKind::Database;
  // Database: the database layer's message. File: the system's description.
  std::string message;
  // File: the system's error number, 0 when the library raised it itself.
  int os_error = 0;
  // File: true for the not-found condition (by the system or the library).
  bool not_found = false;
  // NewerSchema: the stored version.
  std::uint32_t schema = 0;

  static LibraryError database(std::string message);
  static LibraryError file(std::error_code code);
  static LibraryError file_errno(int error_number);
  // The "not found" condition the library raises itself.
  static LibraryError file_not_found();
  static LibraryError newer_schema(std::uint32_t version);
  static LibraryError of(LibraryErrorKind kind);

  bool operator==(const LibraryError&) const = default;
};

inline constexpr std::uint64_t kMaxFileBytes = 104'857'600;
inline constexpr std::size_t kMaxNotesChars = 10'000;

std::string library_error_display(const LibraryError& error);

template <class T>
using Result = base::Expected<T, LibraryError>;
using Status = base::Expected<void, LibraryError>;

inline base::Unexpected<LibraryError> fail(LibraryErrorKind kind) {
  return base::unexpected(LibraryError::of(kind));
}
inline base::Unexpected<LibraryError> fail(LibraryError error) { return base::unexpected(std::move(error)); }

}  // namespace chordova::library
