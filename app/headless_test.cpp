// The built program, started headless, answering commands over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"

#include "app/testing/headless_program.h"
#include "base/strict_json.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessProgram;
using testing::HttpAnswer;
using testing::IpcClient;

// One running program serves a whole suite through the static members, while each test gets its
// own client. Whatever a test leaves in the program, such as uploaded files, is still there for
// the next test of the suite, so a test must not assume a fresh program.
class Headless : public ::testing::Test {
 protected:
  // gtest calls this once per suite that uses it. HeadlessUploads inherits it, so that suite
  // starts a program of its own. A failed start is only recorded here, and SetUp turns it into a
  // failure of each test.
  static void SetUpTestSuite() {
#ifndef CHORDOVA_HAS_HOST
    skip_reason_ = "this build has no host library";
    return;
#else
    std::string error;
    // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes. The
    // program thus ends with its suite and not at static destruction.
    program_ = HeadlessProgram::start(CHORDOVA_BINARY_DIR "/bin/chordova", 10s, &error).release();
    if (!program_) start_error_ = error;
#endif
  }
  static void TearDownTestSuite() {
    delete program_;
    // The static outlives the suite, so it must not keep pointing at the deleted program when
    // another suite starts.
    program_ = nullptr;
  }

  void SetUp() override {
    // The skip has to come first: without the host library program_ is null too, and the assertion
    // would fail the test instead of skipping it.
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_NE(program_, nullptr) << start_error_;
    client_ = std::make_unique<IpcClient>(program_->base_url(), program_->token());
  }

  // The answer's JSON text when it is a string, else the body as it came.
  static std::string text_of(const HttpAnswer& a) {
    // With the last argument false, text that does not parse gives a discarded value instead of an
    // exception, and the body is then returned unchanged.
    auto v = base::Json::parse(a.body, nullptr, false);
    return !v.is_discarded() && v.is_string() ? v.get<std::string>() : a.body;
  }

  static inline HeadlessProgram* program_ = nullptr;
  static inline std::string start_error_;
  static inline std::string skip_reason_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(Headless, AnswersPlatformAndFeatures) {
  HttpAnswer platform = client_->invoke("platform");
  EXPECT_EQ(platform.status, 200);
  // The body is compared as raw JSON, so a string answer keeps its quotes.
  EXPECT_EQ(platform.body, "\"linux\"");
  HttpAnswer features = client_->invoke("features");
  EXPECT_EQ(features.status, 200);
  EXPECT_EQ(features.body, "[]");
}

// Each case pairs the name as written in the request with the name the refusal must repeat.
// "platform%20" must come back as "platform " with its space kept, so it does not match
// "platform", and "Platform" shows that case counts.
TEST_F(Headless, EveryUnknownNameReachesTheDispatcher) {
  struct Case {
    std::string sent, name;
  } cases[] = {
      {"Platform", "Platform"},
      {"library_set_exercise_current_bpmx", "library_set_exercise_current_bpmx"},
      {"platfor", "platfor"},
      {"platform%20", "platform "},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"a/b", "a/b"},
      {"", ""},
      {std::string(129, 'n'), std::string(129, 'n')},
  };
  for (const Case& c : cases) {
    HttpAnswer a = client_->invoke(c.sent);
    EXPECT_EQ(a.status, 400) << c.sent;
    EXPECT_EQ(text_of(a), "Command " + c.name + " not found") << c.sent;
  }
}

// The three cases fail at different points: valid JSON that lacks a required key, JSON cut off
// after "tick":, and a body whose content type marks it as bytes, so that it is not read as JSON
// arguments at all.
TEST_F(Headless, ArgumentErrorsReachTheCaller) {
  struct Case {
    const char* command;
    std::string body;
    std::string content_type;
    std::string answer;
  };
  const Case cases[] = {
      {"library_set_tab_favorite", R"({"id":"t1"})", "application/json",
       "command library_set_tab_favorite missing required key favorite"},
      {"engine_seek", R"({"tick":)", "application/json", "invalid args `tick` for command `engine_seek`: "},
      {"engine_seek", "\x01\x02\x03", "application/octet-stream",
       "command engine_seek expected a value for key tick but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = client_->invoke(c.command, c.body, c.content_type);
    EXPECT_NE(a.status, 200) << c.command;
    // Only the start is compared, because the expected text for the cut-off JSON stops after the
    // colon and leaves the rest of the message open.
    EXPECT_TRUE(text_of(a).starts_with(c.answer)) << c.command << ": " << a.body;
  }
}

TEST_F(Headless, EngineNowMsNeverGoesBackBetweenTwoCalls) {
  HttpAnswer first = client_->invoke("engine_now_ms");
  HttpAnswer second = client_->invoke("engine_now_ms");
  // Both statuses are asserted before parsing, since the parse calls below throw on a body that is
  // not JSON.
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  double a = base::Json::parse(first.body).get<double>();
  double b = base::Json::parse(second.body).get<double>();
  EXPECT_GT(a, 1.6e12);
  // Equal values pass, as two quick calls may read the same time.
  EXPECT_LE(a, b);
}

TEST_F(Headless, LogsTheStartUpLineAndTheFeatures) {
  std::ifstream in(program_->home() / ".local/state/com.kelvory.chordova.desktop/Chordova.log");
  ASSERT_TRUE(in) << "no log file";
  std::stringstream log;
  log << in.rdbuf();
  // The version comes from kVersion, so the expected line follows the build. The text stops after
  // "Linux " because what comes next is not checked.
  EXPECT_NE(log.str().find(std::string("INFO  chordova_lib: Chordova ") + kVersion + " on Linux "), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("INFO  chordova_lib::features: features: none\n"), std::string::npos) << log.str();
}

TEST_F(Headless, RefusesCallsWithoutTheToken) {
  HttpAnswer a = client_->invoke_without_token("platform");
  EXPECT_GE(a.status, 400);
  // The status alone would not show whether the command's answer was sent along with the refusal,
  // so the body is checked as well.
  EXPECT_NE(a.body, "\"linux\"");
}

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, not an error, so callers that
// need real content must check for that.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every regular file under `folder`, which may be absent.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep an absent folder from throwing: ec is set, the loop never starts
  // and the list is empty. An error later in the walk ends it with the files found so far.
  for (fs::recursive_directory_iterator at(folder, ec), end; !ec && at != end; at.increment(ec))
    if (at->is_regular_file()) files.push_back(at->path());
  return files;
}

// The first line of the answer to a request head sent on its own, and what follows the head.
std::pair<std::string, std::string> answer_to_head(const std::string& base_url, const std::string& head) {
  // The port is what follows the last colon, so a base URL ending in ":4321" gives 4321.
  const int port = std::stoi(base_url.substr(base_url.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If the server keeps the connection open, recv gives up after ten seconds without data, which
  // ends the read loop instead of hanging the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string got;
  // A failed connect or a short send leaves got empty, so the caller sees the failure as a status
  // line that does not match.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // For "HTTP/1.1 413 X\r\nA: b\r\n\r\nbody" the result is "HTTP/1.1 413 X" and "body". The 4
  // added below skips the blank line's "\r\n\r\n".
  const std::size_t line_end = got.find("\r\n");
  const std::size_t head_end = got.find("\r\n\r\n");
  return {got.substr(0, line_end), head_end == std::string::npos ? "" : got.substr(head_end + 4)};
}

class HeadlessUploads : public Headless {
 protected:
  fs::path uploads() const { return program_->home() / ".local/share/com.kelvory.chordova.desktop/.uploads"; }
};

// Sends requests that must be refused, each with its exact status and text, and compares the
// upload folder's files before and after. A final good upload shows that the refusals did not stop
// the host from working.
TEST_F(HeadlessUploads, RefusesWhatItMustBeforeWritingAnything) {
  const std::string origin = program_->base_url();
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> headers;
    bool with_token;
    long status;
    std::string text;
  };
  // Other tests of the suite may have uploaded already, so the checks compare with this list and
  // do not expect an empty folder.
  const std::vector<fs::path> before = files_under(uploads());
  const Case cases[] = {
      {"no token", "/upload?name=Song.gp5", {}, false, 401, "missing or wrong token"},
      {"a page elsewhere", "/upload?name=Song.gp5", {"Origin: http://example.com"}, true, 403,
       "requests from other origins are refused"},
      {"a name that is only a way up", "/upload?name=..", {}, true, 400, "an upload needs a plain file name"},
      {"a name ending in a separator", "/upload?name=a%2F", {}, true, 400, "an upload needs a plain file name"},
      {"no name", "/upload", {}, true, 400, "an upload needs a plain file name"},
      {"a folder that climbs", "/upload?name=a.gp5&folder=..%2Fout", {}, true, 400,
       "an upload's folder must be a relative path of plain names"},
      {"an absolute folder", "/upload?name=a.gp5&folder=%2Ftmp", {}, true, 400,
       "an upload's folder must be a relative path of plain names"},
      {"a batch that is a path", "/upload?name=a.gp5&batch=..%2F..%2F..", {}, true, 400, "no such upload batch"},
      {"a batch never answered", "/upload?name=a.gp5&batch=0123456789abcdef0123", {}, true, 400,
       "no such upload batch"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = client_->post_to(c.path, "bytes", c.headers, c.with_token);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(text_of(a), c.text) << c.what;
  }
  // A body over the limit is refused from its declared length, before it is sent.
  const auto [status, body] = answer_to_head(
      origin, "POST /upload?name=Big.gp5 HTTP/1.1\r\nHost: " + origin.substr(7) + "\r\nAuthorization: Bearer " +
                  program_->token() + "\r\nContent-Length: 67108865\r\n\r\n");
  // The declared length, 67108865, is 64 * 1024 * 1024 + 1, and no body byte follows the head, so
  // the refusal rests on the length alone.
  EXPECT_EQ(status, "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(body, "\"the request body is too large\"");
  // This must run before the good upload below, which adds exactly one file.
  EXPECT_EQ(files_under(uploads()), before);
  EXPECT_EQ(client_->post_to("/upload?name=Song.gp5", "x", {}, true).status, 200) << "the host still takes files";
  EXPECT_EQ(files_under(uploads()).size(), before.size() + 1);
}

TEST_F(HeadlessUploads, KeepsTheBaseNameInAPrivateFolderAndImportsUnderIt) {
  const std::string song = file_bytes(CHORDOVA_TESTDATA_DIR "/guitarpro/guitarpro5/canon.gp5");
  ASSERT_FALSE(song.empty());
  // EXPECT is used because a gtest ASSERT cannot return from a lambda that yields a value. A
  // refused upload therefore still returns whatever its body parsed to.
  auto upload = [&](const std::string& query, const std::string& bytes) {
    HttpAnswer a = client_->post_to("/upload?" + query, bytes, {"Content-Type: application/octet-stream"});
    EXPECT_EQ(a.status, 200) << a.body;
    return base::Json::parse(a.body, nullptr, false);
  };
  // The page's name may carry folders, even ways up: only its last part is kept.
  const base::Json first = upload("name=..%2F..%2FCanon%20in%20D.gp5", song);
  const base::Json second = upload("name=Canon%20in%20D.gp5", "other");
  // A refusal's body is a JSON string or does not parse. Stopping here keeps the key lookups below
  // from throwing on it.
  ASSERT_TRUE(first.is_object() && second.is_object());
  const fs::path path = first["path"].get<std::string>();
  // The layout is uploads, then a run folder named after the process, then the batch, then the
  // file: with process id 4321 the file lies in run-4321/<batch>/Canon in D.gp5.
  const fs::path run = uploads() / ("run-" + std::to_string(program_->pid()));
  EXPECT_EQ(path, run / first["batch"].get<std::string>() / "Canon in D.gp5");
  EXPECT_EQ(fs::path(first["root"].get<std::string>()), path.parent_path());
  EXPECT_EQ(file_bytes(path), song);
  EXPECT_NE(first["batch"], second["batch"]) << "each file has a batch of its own";
  EXPECT_EQ(file_bytes(second["path"].get<std::string>()), "other");
  // Each level from the upload folder down to the batch must be open to its owner only. The mask
  // 0777 drops the file type bits that st_mode also carries.
  for (const fs::path& folder : {uploads(), run, path.parent_path()}) {
    struct stat facts {};
    ASSERT_EQ(::stat(folder.c_str(), &facts), 0) << folder;
    EXPECT_EQ(facts.st_mode & 0777, 0700u) << folder;
  }

  // The usual import takes the player's own file name.
  HttpAnswer imported =
      client_->invoke("library_import_tab", base::Json({{"path", path.string()}, {"title", "Canon"}, {"artist", ""}}).dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(base::Json::parse(imported.body)["fileName"], "Canon in D.gp5");

  // A folder keeps its tree inside one batch; a name sent twice into it is refused and the first stays.
  const base::Json in_folder = upload("name=One.gp5&folder=Album%2FDisc%201", song);
  // Passing this batch back in later requests places their files under the same root. A request
  // without a batch gets a new one.
  const std::string batch = in_folder["batch"].get<std::string>();
  const fs::path root = in_folder["root"].get<std::string>();
  EXPECT_EQ(fs::path(in_folder["path"].get<std::string>()), root / "Album/Disc 1/One.gp5");
  EXPECT_EQ(fs::path(upload("name=Two.gp5&folder=Album&batch=" + batch, "two")["path"].get<std::string>()),
            root / "Album/Two.gp5");
  HttpAnswer again = client_->post_to("/upload?name=Two.gp5&folder=Album&batch=" + batch, "again");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(text_of(again), "a file of that name was sent in this batch already");
  EXPECT_EQ(file_bytes(root / "Album/Two.gp5"), "two");
  // Two.gp5 lies directly in Album and One.gp5 a level deeper in "Disc 1", so finding both shows
  // that the listing goes into subfolders.
  HttpAnswer listed = client_->invoke(
      "library_folder_files",
      base::Json({{"path", (root / "Album").string()}, {"extensions", {"gp5"}}, {"limit", 500}}).dump());
  EXPECT_NE(listed.body.find("One.gp5"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find("Two.gp5"), std::string::npos) << listed.body;
}

TEST_F(Headless, ALaterHeadlessLaunchHandsItsFileToTheRunningOne) {
  const fs::path song = CHORDOVA_TESTDATA_DIR "/guitarpro/guitarpro5/canon.gp5";
  std::string printed;
  const int status = program_->launch_again({"--listen", "127.0.0.1:0", song.string()}, 20s, &printed);
  // WEXITSTATUS has a meaning only after a normal exit, so a launch ended by a signal must stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status)) << status << " " << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(printed.find("#token="), std::string::npos) << "the later launch serves nothing: " << printed;
  EXPECT_NE(printed.find("Chordova already runs for this data folder; the files were handed to it"),
            std::string::npos)
      << printed;
  // The hand-over reaches the running program's main loop after the later launch ended.
  std::string taken;
  // Empty answers are retried up to 400 times, 25 ms apart, which waits about ten seconds plus the
  // time of the calls. Each call replaces the last answer, so the check below sees only the final
  // one.
  for (int i = 0; i < 400 && taken.find("canon.gp5") == std::string::npos; ++i) {
    taken = client_->invoke("library_take_opened_files").body;
    if (taken == "[]") std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(base::Json::parse(taken), base::Json::array({fs::absolute(song).string()}));
}

// Opens the log anew on each call, so a polling loop sees lines added since. A log that does not
// exist yet reads as empty text.
std::string log_of(const HeadlessProgram& program) {
  std::ifstream in(program.home() / ".local/state/com.kelvory.chordova.desktop/Chordova.log");
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

// Starts its own program instead of using the Headless fixture, because the limit of 128
// descriptors holds for the whole process and would affect every other test that shared it.
TEST(HeadlessWithFewDescriptors, ClosesTheNewestWaitingConnectionsAndKeepsAnswering) {
#ifndef CHORDOVA_HAS_HOST
  GTEST_SKIP() << "this build has no host library";
#else
  std::string error;
  auto program = HeadlessProgram::start(CHORDOVA_BINARY_DIR "/bin/chordova", 10s, &error,
                                        {"/usr/bin/prlimit", "--nofile=128:128", "--"});
  ASSERT_TRUE(program) << error;
  IpcClient own(program->base_url(), program->token());
  // This call has to precede the flood: it opens the connection that own uses again once the
  // descriptors have run out.
  ASSERT_EQ(own.invoke("platform").status, 200);

  // More connections than descriptors, each stuck in its head.
  const int port = std::stoi(program->base_url().substr(program->base_url().rfind(':') + 1));
  std::vector<int> slow;
  // 200 connections exceed the limit of 128. A connect can succeed before the program accepts it,
  // since the kernel queues finished connections.
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The last header has no line end and no blank line follows, so the program keeps waiting for
    // the rest of the head.
    const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // The interface's own kept-alive connection is served throughout.
  EXPECT_EQ(own.invoke("platform").status, 200);
  // The warning is written by another process at its own pace, so the log is read every 20 ms
  // until the text appears or ten seconds pass.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log_of(*program).find("newer ones are closed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(log_of(*program).find("WARN  chordova_lib::host: "), std::string::npos) << log_of(*program);
  for (int fd : slow) ::close(fd);

  // Once they are gone, new connections are served again.
  bool served = false;
  deadline = std::chrono::steady_clock::now() + 10s;
  // Each try uses a new client and so needs a new connection, which own would not. Retrying gives
  // the program time to notice the closed sockets and free their descriptors.
  while (!served && std::chrono::steady_clock::now() < deadline) {
    IpcClient fresh(program->base_url(), program->token());
    served = fresh.invoke("platform").status == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
#endif
}

}  // namespace
}  // namespace chordova::app
