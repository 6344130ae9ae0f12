// A loopback HTTPS server of update files (testing/update_server.py) with a
// certificate authority made for the run; SSL_CERT_FILE names it while the
// server lives.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace chordova::testing {

class UpdateServer {
 public:
  // Files are served from `folder`/root; the CA and keys lie in `folder`.
  explicit UpdateServer(const std::filesystem::path& folder);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace chordova::testing
