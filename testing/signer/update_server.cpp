/*
 * Makes the certificates, starts the Python server with them and sets SSL_CERT_FILE once a port
 * has come; a failure before that leaves ok() false.
 */
#include "testing/signer/update_server.h"

#include <cstdlib>

#include "testing/tls_server.h"

namespace chordova::testing {

UpdateServer::UpdateServer(const std::filesystem::path& folder) : root_(folder / "root") {
  std::filesystem::create_directories(root_);
  if (!make_test_certificates(folder)) return;
  port_ = start_tls_server(folder, CHORDOVA_SOURCE_DIR "/testing/update_server.py", {root_.string()}, &pid_);
  if (port_ <= 0) {
    stop_tls_server(pid_);
    // Keeps the destructor from signalling a process already waited for.
    pid_ = -1;
    return;
  }
  trust_test_ca(folder);
}

UpdateServer::~UpdateServer() {
  stop_tls_server(pid_);
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace chordova::testing
