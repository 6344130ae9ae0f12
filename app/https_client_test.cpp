// The HTTPS client against servers of the test's own on 127.0.0.1, with a
// certificate authority made for the run.
#include "app/https_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/test_temp_folder.h"
#include "testing/tls_server.h"


namespace chordova::app {
namespace {

// A listening socket nobody accepts on: TCP connects, nothing answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    // The zeroed address asks for port 0, so bind lets the kernel choose a free port. getsockname
    // reads the choice back, in network byte order, hence ntohs.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
  bool connection_waiting() const {
    pollfd p{fd, POLLIN, 0};
    // A listening socket polls readable as soon as a finished connection sits in its backlog. With
    // a time-out of 0 this answers at once and accepts nothing, so it can be asked after the
    // client has given up.
    return ::poll(&p, 1, 0) > 0;
  }
};

class HttpsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path())) << "openssl could not make the test CA";
    // Has to exist before the server starts, because its port is part of the redirect target
    // passed on the server's command line.
    plain_ = new SilentListener();
    start_server("http://127.0.0.1:" + std::to_string(plain_->port) + "/");
  }
  static void TearDownTestSuite() {
    // The server goes first: it was started on the folder that is deleted two lines below.
    chordova::testing::stop_tls_server(server_pid_);
    delete plain_;
    delete folder_;
  }

  static void start_server(const std::string& redirect_target) {
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/app/testing/https_server.py",
                                                {redirect_target}, &server_pid_);
    ASSERT_GT(port_, 0) << "the HTTPS server did not start";
  }

  static std::string url(const char* path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  std::shared_ptr<HttpsClient> trusting_client(std::uint64_t timeout = 10) {
    ::setenv("SSL_CERT_FILE", (*folder_ / "ca.pem").c_str(), 1);
    // The variable is set only while the client is built, so the client has to take the authority
    // file at that moment and keep it for later requests. Unsetting it afterwards lets a test
    // build a client that does not know the run's authority.
    auto client = build_https_client(timeout);
    ::unsetenv("SSL_CERT_FILE");
    return client;
  }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline SilentListener* plain_ = nullptr;
  static inline pid_t server_pid_ = -1;
  static inline int port_ = 0;
};

TEST_F(HttpsClientTest, TrustedServerAnswersWithoutAUserAgent) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  auto answer = client->send({"GET", url("/"), {}, {}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "none");
  // A caller's own user agent goes with its request; the pool is reused.
  auto with_agent = client->send({"GET", url("/"), {{"User-Agent", "Chordova/0.9.0 (Linux)"}}, {}});
  ASSERT_TRUE(with_agent) << with_agent.error();
  EXPECT_EQ(with_agent->body, "Chordova/0.9.0 (Linux)");
  EXPECT_TRUE(build_https_client(30));  // a second client, the library set up once
}

TEST_F(HttpsClientTest, BodyPastTheCallersLimitIsNotRead) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  HttpsRequest request{"GET", url("/long"), {}, {}};
  // The limit is 1 MiB and the body 2 MiB. Passing the limit is no error: the answer keeps its
  // status 201 and only its body is empty.
  request.max_body_bytes = 1 << 20;
  auto bounded = client->send(request);
  ASSERT_TRUE(bounded) << bounded.error();
  EXPECT_EQ(bounded->status, 201);
  EXPECT_TRUE(bounded->body.empty());
  // Back to the default, no limit, on the same request and client, so the bounded answer must not
  // spoil the next one.
  request.max_body_bytes = SIZE_MAX;
  auto whole = client->send(request);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), std::size_t{2} << 20);
}

TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
  // Built without trusting_client, so the run's own authority is unknown to it and the server's
  // certificate cannot be verified.
  auto client = build_https_client(10);
  ASSERT_TRUE(client);
  auto answer = client->send({"GET", url("/"), {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

TEST_F(HttpsClientTest, PlainHttpIsRefusedBeforeAnyConnection) {
  auto client = trusting_client();
  auto direct = client->send({"GET", "http://127.0.0.1:" + std::to_string(plain_->port) + "/", {}, {}});
  EXPECT_FALSE(direct);
  auto redirected = client->send({"GET", url("/redirect"), {}, {}});
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().find("Protocol"), std::string::npos) << redirected.error();
  // Both the direct address and the redirect target point at this listener, so one look covers
  // both requests: a connection made by either would still wait in the backlog.
  EXPECT_FALSE(plain_->connection_waiting());
}

TEST_F(HttpsClientTest, SilentServerFailsAtTheRequestTimeOut) {
  // A listener of its own, since a connection left waiting on the shared one would upset the plain
  // HTTP test. The kernel completes the TCP connection, then the TLS handshake gets no reply, and
  // the client's 1 s runs out well before the 10 s allowed for connecting.
  SilentListener silent;
  auto client = trusting_client(1);
  auto answer = client->send({"GET", "https://127.0.0.1:" + std::to_string(silent.port) + "/", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("Timeout"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace chordova::app
