/*
 * Runs the start-up step against temporary folders, once to success and then through three
 * failures. The failures compare the exact text, since that text is all the caller gets.
 */
#include "library/startup.h"

#include <gtest/gtest.h>

#include "library/test_library.h"

namespace chordova::library {
namespace {

TEST(Startup, MakesTheDataFolderAndOpensTheLibrary) {
  testing::TempFolder home;
  // Neither of the two nested folders exists yet, so the parents have to be created too.
  auto data = home.path() / "share" / "com.kelvory.chordova.desktop";
  LibraryState state(open_library_at_startup(data));
  auto locked = state.lock();
  // One dereference gives the optional, two give the variant inside it.
  ASSERT_TRUE(*locked);
  ASSERT_TRUE(std::holds_alternative<Library>(**locked));
  EXPECT_TRUE(std::filesystem::exists(data / "library.sqlite"));
}

TEST(Startup, KeepsTheFailuresText) {
  testing::TempFolder home;
  // Gives the file a schema number above the one this code knows.
  testing::run_sql(home.path() / "library.sqlite", "PRAGMA user_version = 23");
  LibraryOrError newer = open_library_at_startup(home.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(newer));
  EXPECT_EQ(std::get<std::string>(newer), "the library was written by a newer Chordova (schema 23)");

  testing::write_file(home.path() / "file", "x");
  // A path below a regular file cannot be created, which Linux reports as error 20.
  LibraryOrError not_a_folder = open_library_at_startup(home.path() / "file" / "data");
  ASSERT_TRUE(std::holds_alternative<std::string>(not_a_folder));
  EXPECT_EQ(std::get<std::string>(not_a_folder), "Not a directory (os error 20)");

  LibraryOrError no_folder = open_library_at_startup(std::nullopt, "no home folder");
  EXPECT_EQ(std::get<std::string>(no_folder), "no home folder");
}

}  // namespace
}  // namespace chordova::library
