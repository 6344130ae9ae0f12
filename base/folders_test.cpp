/*
 * These tests check how the data and log folders follow from HOME and the XDG variables, and where
 * the resource folder lies. Each table case sets the three variables through a guard that restores
 * them, asks for the folders and compares them as text.
 */
#include "base/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace chordova::base {
namespace {

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its value; a second would otherwise store the test's
    // own value as the one to restore.
    if (!saved_.count(name)) {
      const char* old = getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // An empty optional means the variable was unset before, so the destructor unsets it again
  // rather than setting it to empty text.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Folders, FollowHomeAndXdg) {
  struct Case {
    const char* name;
    const char* home;
    const char* data_home;
    const char* state_home;
    std::optional<std::string> data;
    std::optional<std::string> log;
  };
  const std::string id = "/com.kelvory.chordova.desktop";
  const Case cases[] = {
      {"defaults", "/tmp/h", nullptr, nullptr, "/tmp/h/.local/share" + id, "/tmp/h/.local/state" + id},
      {"xdg values", "/tmp/h", "/x/data", "/x/state", "/x/data" + id, "/x/state" + id},
      {"relative xdg ignored", "/tmp/h", "rel/data", "", "/tmp/h/.local/share" + id, "/tmp/h/.local/state" + id},
      {"no home", nullptr, "/x/data", "/x/state", std::nullopt, std::nullopt},
      {"home not UTF-8", "/tmp/\xFF", nullptr, nullptr, std::nullopt, std::nullopt},
      {"empty home", "", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so one case's variables are put back before the next case starts.
    ScopedEnv env;
    env.set("HOME", c.home);
    // A null value unsets the variable, which keeps the settings of whoever runs the tests out of
    // the result.
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("XDG_STATE_HOME", c.state_home);
    Folders f = folders_from_environment();
    auto text = [](const std::optional<std::filesystem::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    EXPECT_EQ(text(f.data), c.data) << c.name;
    EXPECT_EQ(text(f.log), c.log) << c.name;
    // The folders hang on HOME alone: in "no home" both XDG values are good, yet neither folder is
    // given.
    EXPECT_EQ(home_text().has_value(), c.data.has_value()) << c.name;
  }
}

TEST(Folders, ResourceFolderSitsBesideTheExecutablesFolder) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(resource_folder(), exe.parent_path().parent_path() / "share" / "chordova");
}

}  // namespace
}  // namespace chordova::base
