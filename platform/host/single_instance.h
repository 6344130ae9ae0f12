// One desktop program per data folder: the first launch listens on a local
// socket in that folder; a later launch hands its files over through it and
// ends.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chordova::platform {

class SingleInstance {
 public:
  using OnOpen = std::function<void(std::vector<std::string> paths)>;

  enum class Role { First, HandedOver };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance for `socket_path` (taking over a stale
  // socket), or hands `files` to the running one. None when neither works;
  // the caller then runs on its own.
  std::optional<Role> claim(const std::filesystem::path& socket_path, const std::vector<std::string>& files,
                            OnOpen on_open);

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  GSocketService* service_ = nullptr;
  std::filesystem::path socket_path_;
  OnOpen on_open_;
};

// The handed-over paths as one line of JSON, and back; none for a line that
// is not a JSON list of texts.
std::string encode_paths(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> decode_paths(std::string_view line);

}  // namespace chordova::platform
