#include "testing/signer/update_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

namespace chordova::testing {

UpdateServer::UpdateServer(const std::filesystem::path& folder) : root_(folder / "root") {
  std::filesystem::create_directories(root_);
  std::ofstream(folder / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::string f = folder.string();
  const std::string ca =
      "(cd '" + f + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Chordova Test CA' && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
      "-extfile san.ext) >/dev/null 2>&1";
  if (std::system(ca.c_str()) != 0) return;
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string python = "python3", server = CHORDOVA_SOURCE_DIR "/testing/update_server.py";
  std::string cert = (folder / "server.pem").string(), key = (folder / "server.key").string();
  std::string root = root_.string();
  char* argv[] = {python.data(), server.data(), cert.data(), key.data(), root.data(), nullptr};
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  ::setenv("SSL_CERT_FILE", (folder / "ca.pem").c_str(), 1);
}

UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace chordova::testing
