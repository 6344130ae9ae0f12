// The program finds, installs and restarts into a newer version served by a
// loopback HTTPS server, signed with a key made for the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"
#include "testing/signer/minisign_signer.h"

// Handed to posix_spawnp so that the server inherits the test's environment; POSIX leaves this
// declaration to the program.
extern char** environ;

namespace chordova::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, which lets await_log poll before the log
// exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads it back. The
// socket is closed again so that the program can bind the number itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// folder_ holds the server's side: certificates, the staged package, the served root and
// servers.json. home_ is the home folder of the program under test and outlives its single runs,
// so a later start in the same test finds what an earlier one installed.
class UpdateRunTest : public ::testing::Test {
 protected:
  // The order matters: the signature covers the finished archive and the feed's URLs contain the
  // server's port, so packing and starting the server both come before latest.json is written.
  void SetUp() override {
    const std::string f = folder_.path().string();
    fs::create_directories(folder_ / "root");
    // The client connects to an IP address, which TLS matches against an IP entry among the
    // certificate's alternative names.
    base::write_test_file(folder_ / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    const std::string ca =
        "cd '" + f + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Chordova Test CA' && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
        "-extfile san.ext";
    // The parentheses put the redirection around the whole chain, and && lets the first failing
    // openssl call decide the exit status.
    ASSERT_EQ(std::system(("(" + ca + ") >/dev/null 2>&1").c_str()), 0);
    // The package: the second link of the program as bin/chordova, with the resources.
    fs::create_directories(folder_ / "stage/bin");
    // create_symlink makes no parent folders, so the place for the link below has to exist first.
    fs::create_directories(folder_ / "stage/share");
    // Without its debug sections, to keep the package small.
    ASSERT_EQ(std::system(("strip -g -o '" + f + "/stage/bin/chordova' '" CHORDOVA_NEXT_PROGRAM "'").c_str()), 0);
    // Two parent steps lead from <prefix>/bin/<program> to <prefix>, so the link points at
    // <prefix>/share/chordova.
    fs::create_symlink(fs::path(CHORDOVA_PROGRAM).parent_path().parent_path() / "share/chordova",
                       folder_ / "stage/share/chordova");
    // The h flag makes tar follow the link and pack the resource files themselves; otherwise the
    // package would hold a link to a path outside it.
    ASSERT_EQ(std::system(("tar -czhf '" + f + "/root/p.tar.gz' -C '" + f + "/stage' bin share").c_str()), 0);
    start_server();
    const std::string package = read_file(folder_ / "root/p.tar.gz");
    const std::string host = "https://127.0.0.1:" + std::to_string(port_);
    // The version stands in the feed and again in the signed text. The two have to agree:
    // feed_check_test.cpp expects a refusal when the signed one is absent or differs.
    base::write_test_file(folder_ / "root/latest.json",
                          R"({"version":"1.4.0","notes":"New things","pub_date":"2026-12-01T00:00:00Z",)"
                          R"("platforms":{"linux-x86_64":{"url":")" + host + R"(/p.tar.gz","signature":")" +
                              chordova::testing::sign_minisign(key_, package, "timestamp:1 file:p.tar.gz version:1.4.0") +
                              R"("}}})");
    // The program reads this file through the first variable set below, and the second makes TLS
    // accept the CA made above. Both have to be set before a program is started, since it takes
    // its environment at that moment.
    base::write_test_file(folder_ / "servers.json",
                          R"({"updateHost":")" + host + R"(","updaterPubkey":")" + key_.pubkey + R"("})");
    ::setenv("CHORDOVA_TEST_SERVERS", (folder_ / "servers.json").c_str(), 1);
    ::setenv("SSL_CERT_FILE", (folder_ / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    // pid_ is -1 until a server was spawned, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("CHORDOVA_TEST_SERVERS");
    ::unsetenv("SSL_CERT_FILE");
  }

  // Runs the Python server with its stdout on a pipe and takes the first line as the port. Reading
  // that line also makes the caller wait until the server has announced itself.
  void start_server() {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // posix_spawnp wants pointers to mutable characters, so the arguments live in named strings
    // that stay in place for the call.
    std::string python = "python3", server = CHORDOVA_SOURCE_DIR "/testing/update_server.py";
    std::string cert = (folder_ / "server.pem").string(), key = (folder_ / "server.key").string();
    std::string root = (folder_ / "root").string();
    char* argv[] = {python.data(), server.data(), cert.data(), key.data(), root.data(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now. With it open, a server that died early would leave
    // the read waiting instead of giving end of file.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // An empty line gives 0, so a server that ended without printing a port fails the assertion.
    port_ = std::atoi(line.c_str());
    ASSERT_GT(port_, 0);
  }

  fs::path log_file(const fs::path& home) const {
    return home / ".local/state/com.kelvory.chordova.desktop/Chordova.log";
  }

  // Waits for the state the program answers, for at most 60 s.
  std::string await_state(testing::IpcClient& client, std::string_view kind) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      last = client.invoke("update_state").body;
      if (last.find(std::string("\"kind\":\"") + std::string(kind) + "\"") != std::string::npos) break;
    }
    // After a timeout this is the last answer received, so the caller's comparison shows which
    // state the program was stuck in.
    return last;
  }

  // The log once it holds `text` at or after `from`, for at most 30 s.
  std::string await_log(std::string_view text, std::size_t from = 0) {
    std::string log;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      // The whole log is read anew on each round. While it has not grown past `from`, find has
      // nothing to match and the polling goes on.
      log = read_file(log_file(home_.path()));
      if (log.find(text, from) != std::string::npos) break;
    }
    return log;
  }

  base::TestTempFolder folder_;
  base::TestTempFolder home_;
  chordova::testing::SigningKey key_ = chordova::testing::make_signing_key();
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(UpdateRunTest, InstallsRestartsIntoTheNewVersionAndLaterStartsHandOver) {
  // Choosing the port beforehand fixes the listen address, so the test can check that the
  // restarted program comes back on the same one.
  const int port = free_port();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::string error;
  auto program = testing::HeadlessProgram::start_in(CHORDOVA_PROGRAM, home_.path(), 30s, &error, {}, listen);
  ASSERT_TRUE(program) << error;
  const std::string first_token = program->token();
  {
    testing::IpcClient client(program->base_url(), program->token());
    EXPECT_EQ(client.invoke("restart_to_update").body, "null");  // nothing installed: nothing happens
    EXPECT_EQ(client.invoke("check_for_updates").body, R"({"kind":"checking"})");
    EXPECT_EQ(await_state(client, "installed"), R"({"kind":"installed","version":"1.4.0"})");
    // In a fresh home there is no marker yet, so the flags for first, week and month are all due
    // at once; 0.9.0 is the version that asks.
    EXPECT_EQ(read_file(folder_ / "root/last-query"), "first&week&month&os=linux&arch=x86_64&v=0.9.0");
    // The program may end for the restart before its answer is written.
    const testing::HttpAnswer restarting = client.invoke("restart_to_update");
    EXPECT_TRUE(restarting.body == "null" || restarting.status == 0) << restarting.status << " " << restarting.body;
  }
  // The restarted program announces its address and token anew; base_url() and token() have to be
  // read again after this.
  ASSERT_TRUE(program->await_address_line(30s, &error)) << error;
  EXPECT_EQ(program->base_url(), "http://" + listen);
  EXPECT_NE(program->token(), first_token);
  const fs::path data = home_ / ".local/share/com.kelvory.chordova.desktop";
  // The link is relative and holds just the name of the version folder beside it.
  EXPECT_EQ(fs::read_symlink(data / "versions/current"), "1.4.0");
  EXPECT_TRUE(fs::exists(data / "update-checked.json"));
  // The new version's start line comes after the install and restart lines, so waiting for it
  // gives a text in which those can be checked too.
  const std::string log = await_log("chordova_lib: Chordova 1.4.0 on Linux");
  EXPECT_NE(log.find("Update 1.4.0 installed ("), std::string::npos) << log;
  EXPECT_NE(log.find("Restarting to update"), std::string::npos);
  EXPECT_NE(log.find("chordova_lib: Chordova 1.4.0 on Linux"), std::string::npos) << log;
  {
    testing::IpcClient client(program->base_url(), program->token());
    EXPECT_EQ(client.invoke("update_state").body, R"({"kind":"idle"})");
  }
  program->terminate();

  // The old binary, started again, hands over to the installed one.
  auto again = testing::HeadlessProgram::start_in(CHORDOVA_PROGRAM, home_.path(), 30s, &error);
  ASSERT_TRUE(again) << error;
  // The log goes on across runs, so the search starts where the earlier text ended; from 0 the
  // first run's line would match at once.
  const std::string later = await_log("chordova_lib: Chordova 1.4.0 on Linux", log.size());
  again->terminate();
  // The earlier log is the beginning of the later one, so positions can be compared. An unchanged
  // last 0.9.0 line means the old binary logged no start of its own, and a later 1.4.0 line means
  // the new version started once more.
  EXPECT_EQ(later.rfind("chordova_lib: Chordova 0.9.0 on Linux"), log.rfind("chordova_lib: Chordova 0.9.0 on Linux"));
  EXPECT_GT(later.rfind("chordova_lib: Chordova 1.4.0 on Linux"), log.rfind("chordova_lib: Chordova 1.4.0 on Linux"));
}

TEST_F(UpdateRunTest, AFullDiskFailsLeavingNothingAndALaterCheckInstalls) {
  // Tries the same unshare flags the test needs, so a system that denies them skips the test
  // instead of failing it.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespaces of our own here";
  const fs::path versions = home_ / ".local/share/com.kelvory.chordova.desktop/versions";
  // mount needs an existing target.
  fs::create_directories(versions);
  // The versions folder on a 4 MiB tmpfs of the program's own mount namespace:
  // the package does not fit.
  const std::vector<std::string> on_small_disk = {
      "/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=4m tmpfs '" + versions.string() + "' && exec \"$0\" \"$@\""};
  std::string error;
  // The shell gets the program as $0 and its arguments as $@, mounts the tmpfs and replaces itself
  // through exec. The process id therefore stays that of the program, which the /proc path below
  // relies on.
  auto program = testing::HeadlessProgram::start_in(CHORDOVA_PROGRAM, home_.path(), 30s, &error, on_small_disk);
  ASSERT_TRUE(program) << error;
  {
    testing::IpcClient client(program->base_url(), program->token());
    EXPECT_EQ(client.invoke("check_for_updates").body, R"({"kind":"checking"})");
    EXPECT_EQ(await_state(client, "failed"), R"({"kind":"failed"})");
  }
  const std::string log = await_log("Update 1.4.0 could not be installed: ");
  EXPECT_NE(log.find("ERROR chordova_lib::updates::run: Update 1.4.0 could not be installed: "), std::string::npos) << log;
  // Nothing is left on the full disk, as the program itself sees it.
  const fs::path seen = fs::path("/proc") / std::to_string(program->pid()) / "root" / versions.relative_path();
  EXPECT_TRUE(fs::exists(seen));
  // The streamed part is evaluated on failure alone, when the folder has a first entry to name.
  EXPECT_TRUE(fs::is_empty(seen)) << fs::directory_iterator(seen)->path();
  program->terminate();

  // With room, the next check installs.
  auto again = testing::HeadlessProgram::start_in(CHORDOVA_PROGRAM, home_.path(), 30s, &error);
  ASSERT_TRUE(again) << error;
  testing::IpcClient client(again->base_url(), again->token());
  client.invoke("check_for_updates");
  EXPECT_EQ(await_state(client, "installed"), R"({"kind":"installed","version":"1.4.0"})");
  EXPECT_EQ(fs::read_symlink(versions / "current"), "1.4.0");
  again->terminate();
}

}  // namespace
}  // namespace chordova::app
