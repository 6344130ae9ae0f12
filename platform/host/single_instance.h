// One desktop program per data folder: the first launch listens on a
// user-only local socket; a later launch hands its files and its
// startup-notification token over through it and ends.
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
  using OnOpen = std::function<void(std::vector<std::string> paths, std::string activation_token)>;

  enum class Role { First, HandedOver };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance for `socket_path` (taking over a stale
  // socket), or hands `files` to the running one. None when neither works;
  // the caller then runs on its own.
  std::optional<Role> claim(const std::filesystem::path& socket_path, const std::vector<std::string>& files,
                            const std::string& activation_token, OnOpen on_open);

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  GSocketService* service_ = nullptr;
  std::filesystem::path socket_path_;
  OnOpen on_open_;
};

struct HandOver {
  std::vector<std::string> paths;
  std::string activation_token;
};

// The handed-over paths and token as one line of JSON, and back; none for a
// line that is not {"paths": [texts], "token": text}.
std::string encode_hand_over(const HandOver& hand_over);
std::optional<HandOver> decode_hand_over(std::string_view line);

// Where the socket of one data folder lives: in `runtime_folder`
// (XDG_RUNTIME_DIR) under a name taken from the data folder, else in the data
// folder itself, whichever path fits a socket address; none when neither does.
std::optional<std::filesystem::path> instance_socket_path(const std::optional<std::filesystem::path>& runtime_folder,
                                                          const std::filesystem::path& data_folder);

}  // namespace chordova::platform
