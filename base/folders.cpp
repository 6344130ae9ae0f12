#include "base/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/text.h"

namespace chordova::base {
namespace {

// An XDG variable counts only when set to an absolute path in valid UTF-8.
std::optional<std::filesystem::path> xdg_folder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/' || !is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  // An empty HOME names no folder; paths made from it would land in the
  // working folder.
  if (!home || !*home || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

Folders folders_from_environment() {
  Folders folders;
  auto home = home_text();
  if (!home) return folders;
  std::filesystem::path home_path(*home);
  auto data = xdg_folder("XDG_DATA_HOME").value_or(home_path / ".local" / "share");
  auto state = xdg_folder("XDG_STATE_HOME").value_or(home_path / ".local" / "state");
  folders.data = data / kBundleId;
  folders.log = state / kBundleId;
  return folders;
}

std::filesystem::path resource_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path("share") / "chordova";
  return exe.parent_path().parent_path() / "share" / "chordova";
}

}  // namespace chordova::base
