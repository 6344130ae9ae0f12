/*
 * Builds the library's error values and turns them into display text. Each factory sets the kind
 * and only the fields that kind uses, and the rest keep their defaults. System errors go through
 * `file_errno`, so that number, not-found flag and text agree. `library_error_display` then picks
 * the text by kind alone and adds the message or schema number where the kind has one.
 */
#include "library/library_error.h"

#include <cstring>

#include <fmt/format.h>

namespace chordova::library {

LibraryError LibraryError::database(std::string message) {
  LibraryError e;
  e.kind = LibraryErrorKind::Database;
  e.message = std::move(message);
  return e;
}

LibraryError LibraryError::file(std::error_code code) {
  // On POSIX both categories carry errno values. A number from another category would be misread
  // as errno, so such a code keeps only its text and `os_error` stays 0.
  if (code.category() == std::generic_category() || code.category() == std::system_category())
    return file_errno(code.value());
  LibraryError e;
  e.kind = LibraryErrorKind::File;
  e.message = code.message();
  return e;
}

LibraryError LibraryError::file_errno(int error_number) {
  LibraryError e;
  e.kind = LibraryErrorKind::File;
  e.os_error = error_number;
  e.not_found = error_number == ENOENT;
  e.message = fmt::format("{} (os error {})", std::strerror(error_number), error_number);
  return e;
}

LibraryError LibraryError::file_not_found() {
  LibraryError e;
  e.kind = LibraryErrorKind::File;
  e.not_found = true;
  e.message = "entity not found";
  return e;
}

LibraryError LibraryError::newer_schema(std::uint32_t version) {
  LibraryError e;
  e.kind = LibraryErrorKind::NewerSchema;
  e.schema = version;
  return e;
}

// Meant for kinds whose text is fixed. A Database or File error made here has an empty message, so
// its text would end after the colon.
LibraryError LibraryError::of(LibraryErrorKind kind) {
  LibraryError e;
  e.kind = kind;
  return e;
}

std::string library_error_display(const LibraryError& error) {
  using K = LibraryErrorKind;
  // Without a default label, a compiler that checks enum switches can report a kind that has no
  // text. The return below the switch covers a value outside the enum.
  switch (error.kind) {
    case K::Database: return "library database: " + error.message;
    case K::File: return "library file: " + error.message;
    case K::BlankName: return "a name can't be blank";
    case K::NotAFile: return "it\u2019s a folder, not a file";
    case K::FileTooLarge:
      // Whole-number division: 104'857'600 / 1'048'576 = 100.
      return fmt::format("it\u2019s over {} MB, larger than any Guitar Pro file", kMaxFileBytes / 1'048'576);
    case K::NewerSchema:
      return fmt::format("the library was written by a newer Chordova (schema {})", error.schema);
    case K::PracticeOutOfRange: return "practice settings out of range";
    case K::NotesTooLong: return fmt::format("notes can be up to {} characters long", kMaxNotesChars);
    case K::TrackSoundOutOfRange: return "a track's sound out of range";
    case K::ExerciseOutOfRange: return "an exercise out of range";
    case K::LogOutOfRange: return "a rating or practice log out of range";
    case K::RoutineOutOfRange: return "a routine out of range";
    case K::ProgressionOutOfRange: return "a chord progression out of range";
    case K::PackInLibrary: return "the pack is in the library already";
    case K::FolderNotInLibrary: return "the folder is not in this library";
    case K::TuningOutOfRange: return "a tuning out of range";
    case K::RetuningOutOfRange: return "a tuning to play in out of range";
  }
  return "library database: unknown error";
}

}  // namespace chordova::library
