// A loopback HTTPS server for tests: a CA and a certificate for 127.0.0.1
// made at test time, a Python server started with them, and SSL_CERT_FILE
// pointed at the CA, so that verification stays on.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/test_temp_folder.h"

extern char** environ;

namespace chordova::testing {

// Writes ca.pem, ca.key, server.pem and server.key into `folder`; false when
// openssl fails.
inline bool make_test_certificates(const std::filesystem::path& folder, const std::string& ca_name = "Chordova Test CA") {
  base::write_test_file(folder / "san.ext", "subjectAltName=IP:127.0.0.1\n");
  const std::string script =
      "cd '" + folder.string() + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=" + ca_name + "' && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
      "-extfile san.ext";
  return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

// Starts `python3 script server.pem server.key args...` with the certificates
// of `folder`; the script prints its port as its first line. Answers the
// port, or 0 when the server did not start (`pid` is -1 when nothing was
// started).
inline int start_tls_server(const std::filesystem::path& folder, const std::string& script,
                            const std::vector<std::string>& args, pid_t* pid) {
  *pid = -1;
  int out[2];
  if (::pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words = {"python3", script, (folder / "server.pem").string(),
                                    (folder / "server.key").string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) *pid = -1;
  ::close(out[1]);
  std::string line;
  char c;
  while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  return spawned == 0 ? std::atoi(line.c_str()) : 0;
}

inline void stop_tls_server(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

inline void trust_test_ca(const std::filesystem::path& folder) {
  ::setenv("SSL_CERT_FILE", (folder / "ca.pem").c_str(), 1);
}

}  // namespace chordova::testing
