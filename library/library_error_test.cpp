/*
 * Pins the display texts and the fields that file errors carry. The first test builds an error of
 * every kind through the factories and compares its text in full, so a changed wording fails here.
 * The second looks at the error number and the not-found flag, which the texts alone do not prove.
 */
#include "library/library_error.h"

#include <gtest/gtest.h>

namespace chordova::library {
namespace {

TEST(LibraryError, DisplayTexts) {
  using K = LibraryErrorKind;
  struct Case {
    LibraryError error;
    const char* text;
  };
  // The limits are spelled out as 100 MB and 10000 characters, not built from the constants, so
  // changing a constant shows up as a changed text. The schema number 4294967295 is the largest
  // 32-bit value and would print as -1 if it were handled as signed.
  const Case cases[] = {
      {LibraryError::database("FOREIGN KEY constraint failed"), "library database: FOREIGN KEY constraint failed"},
      {LibraryError::file_errno(ENOENT), "library file: No such file or directory (os error 2)"},
      {LibraryError::file_not_found(), "library file: entity not found"},
      {LibraryError::of(K::BlankName), "a name can't be blank"},
      {LibraryError::of(K::NotAFile), "it\u2019s a folder, not a file"},
      {LibraryError::of(K::FileTooLarge), "it\u2019s over 100 MB, larger than any Guitar Pro file"},
      {LibraryError::newer_schema(30), "the library was written by a newer Chordova (schema 30)"},
      {LibraryError::newer_schema(4294967295u), "the library was written by a newer Chordova (schema 4294967295)"},
      {LibraryError::of(K::PracticeOutOfRange), "practice settings out of range"},
      {LibraryError::of(K::NotesTooLong), "notes can be up to 10000 characters long"},
      {LibraryError::of(K::TrackSoundOutOfRange), "a track's sound out of range"},
      {LibraryError::of(K::ExerciseOutOfRange), "an exercise out of range"},
      {LibraryError::of(K::LogOutOfRange), "a rating or practice log out of range"},
      {LibraryError::of(K::RoutineOutOfRange), "a routine out of range"},
      {LibraryError::of(K::ProgressionOutOfRange), "a chord progression out of range"},
      {LibraryError::of(K::PackInLibrary), "the pack is in the library already"},
      {LibraryError::of(K::FolderNotInLibrary), "the folder is not in this library"},
      {LibraryError::of(K::TuningOutOfRange), "a tuning out of range"},
      {LibraryError::of(K::RetuningOutOfRange), "a tuning to play in out of range"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(library_error_display(c.error), c.text);
}

TEST(LibraryError, FileErrorsKeepTheirCause) {
  EXPECT_TRUE(LibraryError::file_errno(ENOENT).not_found);
  EXPECT_TRUE(LibraryError::file_not_found().not_found);
  EXPECT_FALSE(LibraryError::file_errno(EACCES).not_found);
  // A generic code must pass through `file_errno`; the fallback branch would leave the number at
  // 0.
  EXPECT_EQ(LibraryError::file(std::make_error_code(std::errc::permission_denied)).os_error, EACCES);
}

}  // namespace
}  // namespace chordova::library
