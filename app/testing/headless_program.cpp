/*
 * Starts the program as a child process with its standard output on a pipe, and reads that pipe
 * until a line gives the base address and token. IpcClient then uses the two to send its POST
 * requests. The object owns the child, the read end of the pipe and, unless keep_home_ is set, the
 * home folder; its destructor releases all three. pid_ is positive just while there is a child to
 * wait for, and each way of ending the child sets it back to -1.
 */
#include "app/testing/headless_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <curl/curl.h>

extern char** environ;

namespace chordova::app::testing {
namespace {

namespace fs = std::filesystem;

// The process id and a random number keep test programs that run side by side out of each other's
// folders.
fs::path fresh_home() {
  std::random_device random;
  fs::path home = fs::temp_directory_path() /
                  ("chordova-home-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(home);
  return home;
}

// The environment of this process with HOME replaced and the XDG folders and
// displays left out, so the program runs headless inside `home`.
std::vector<std::string> child_environment(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("DISPLAY=") ||
        entry.starts_with("WAYLAND_DISPLAY="))
      continue;
    env.emplace_back(entry);
  }
  // The inherited HOME was left out above, so the child sees a single entry.
  env.push_back("HOME=" + home.string());
  return env;
}

// libcurl calls this once for each piece of the body, hence the append. A return value other than
// the piece's size would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

bool split_address_line(std::string_view line, std::string* base_url, std::string* token) {
  constexpr std::string_view kScheme = "http://127.0.0.1:";
  auto start = line.find(kScheme);
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  auto marker = line.find("/#token=");
  if (marker == std::string_view::npos) return false;
  // 8 is the length of "/#token=".
  std::string_view rest = line.substr(marker + 8);
  // When nothing follows the token, end is npos and substr takes the whole rest.
  auto end = rest.find_first_of(" \t\r\n&");
  *base_url = std::string(line.substr(0, marker));
  *token = std::string(rest.substr(0, end));
  return !token->empty();
}

std::unique_ptr<HeadlessProgram> HeadlessProgram::start(const fs::path& binary, std::chrono::milliseconds timeout,
                                                        std::string* error, const std::vector<std::string>& launcher) {
  const fs::path home = fresh_home();
  auto program = start_in(binary, home, timeout, error, launcher);
  if (program) {
    // start_in marks the home as kept; clearing the mark hands the folder made here to the
    // destructor. On failure no object is left to do that, so it is removed below.
    program->keep_home_ = false;
  } else {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  return program;
}

int HeadlessProgram::end_with(int signal) {
  int status = 0;
  // Besides sparing a second wait, this keeps -1 away from kill, where it means every process the
  // user may signal.
  if (pid_ <= 0) return status;
  ::kill(pid_, signal);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The id is free for reuse once waited for; forgetting it keeps the destructor from signalling a
  // stranger.
  pid_ = -1;
  return status;
}

std::unique_ptr<HeadlessProgram> HeadlessProgram::start_in(const fs::path& binary, const fs::path& home,
                                                           std::chrono::milliseconds timeout, std::string* error,
                                                           const std::vector<std::string>& launcher,
                                                           const std::string& listen) {
  std::unique_ptr<HeadlessProgram> program(new HeadlessProgram());
  program->home_ = home;
  program->keep_home_ = true;
  program->binary_ = binary;

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that adddup2 makes as its
  // standard output does not carry the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);

  std::vector<std::string> env = child_environment(program->home_);
  std::vector<char*> envp;
  // envp, and argv below, point into the strings of env and args, so neither vector may change
  // before the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launcher;
  for (const std::string& arg : {binary.string(), std::string("--headless"), std::string("--listen"),
                                 listen})
    args.push_back(arg);
  // The launcher's program if there is one, otherwise the binary. posix_spawn does not search
  // PATH, so it has to be a path.
  std::string path = args.front();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&program->pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write end is closed next: while it stayed open, a read would not report the end
  // of the output after the child had gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  program->out_fd_ = pipe_fds[0];
  if (rc != 0) {
    // A failed spawn leaves the id unspecified, and the destructor must not act on it.
    program->pid_ = -1;
    *error = std::string("cannot start ") + path + ": " + std::strerror(rc);
    return nullptr;
  }

  // Returning nothing destroys the object, which stops the child that is already running.
  if (!program->await_address_line(timeout, error)) return nullptr;
  return program;
}

// Uses a pipe and process id of its own and leaves the members untouched, so the first program can
// go on running meanwhile.
int HeadlessProgram::launch_again(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                  std::string* output) const {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> env = child_environment(home_);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {binary_.string(), "--headless"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv_text.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  // Its output ends when it does.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the clock, which decides whether to go on.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
    else ended = n == 0 || errno != EINTR;
  }
  ::close(pipe_fds[0]);
  // Past the deadline the child may still be running, and the wait below would then block.
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended ? status : -1;
}

bool HeadlessProgram::await_address_line(std::chrono::milliseconds timeout, std::string* error) {
  std::string& seen = seen_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Lines already read are tried before the clock and the pipe, so an address line left over
    // from an earlier read is found without waiting.
    auto line_end = seen.find('\n');
    if (line_end != std::string::npos) {
      const bool found = split_address_line(seen.substr(0, line_end), &base_url_, &token_);
      // Drops the line with its newline and leaves the rest in seen_ for the next call.
      seen.erase(0, line_end + 1);
      if (found) return true;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = "no address line within the time allowed; output so far: " + seen;
      return false;
    }
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      *error = "the program ended before its address line; output: " + seen;
      return false;
    }
    seen.append(buffer, static_cast<size_t>(n));
  }
}

HeadlessProgram::~HeadlessProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // 100 tries 20 ms apart give the child about two seconds to end by itself before it is killed.
    for (int i = 0; i < 100; ++i) {
      // With WNOHANG the answer is 0 while the child still runs, and its id once it has been
      // reaped.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20'000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, which in a destructor would end
  // the test program.
  if (!home_.empty() && !keep_home_) fs::remove_all(home_, ignored);
}

// Times from just before the signal until the child is reaped. Without a child it answers zero and
// leaves status as it was.
std::chrono::nanoseconds HeadlessProgram::terminate(int* status) {
  if (pid_ <= 0) return {};
  auto started = std::chrono::steady_clock::now();
  const int ended = end_with(SIGTERM);
  if (status) *status = ended;
  return std::chrono::steady_clock::now() - started;
}

IpcClient::IpcClient(std::string base_url, std::string token)
    : base_url_(std::move(base_url)), token_(std::move(token)), curl_(curl_easy_init()) {}

IpcClient::~IpcClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpAnswer IpcClient::invoke(std::string_view command, std::string_view body, std::string_view content_type) {
  return post(command, body, content_type, true);
}

HttpAnswer IpcClient::invoke_without_token(std::string_view command, std::string_view body) {
  return post(command, body, "application/json", false);
}

HttpAnswer IpcClient::post(std::string_view command, std::string_view body, std::string_view content_type,
                           bool with_token) {
  return post_to("/ipc/" + std::string(command), body, {"Content-Type: " + std::string(content_type)}, with_token);
}

HttpAnswer IpcClient::post_to(std::string_view path, std::string_view body, const std::vector<std::string>& extra,
                              bool with_token) {
  // The same handle serves every request, which lets libcurl reuse the connection. Its options
  // persist as well, so those that point to this call's data are set anew each time.
  CURL* curl = static_cast<CURL*>(curl_);
  HttpAnswer answer;
  std::string url = base_url_ + std::string(path);
  curl_slist* headers = nullptr;
  for (const std::string& header : extra) headers = curl_slist_append(headers, header.c_str());
  if (with_token) headers = curl_slist_append(headers, ("Authorization: Bearer " + token_).c_str());
  // An empty value removes the header; with it, libcurl could hold back a larger body while
  // waiting for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps the pointer without copying, so body must last until the request is done. The
  // explicit size below lets it hold zero bytes and need no terminator.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // Keeps a proxy named in the environment from receiving requests meant for this machine.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // A failed transfer leaves the status at its initial 0.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // libcurl does not copy the list, so it is freed after the request has run.
  curl_slist_free_all(headers);
  return answer;
}

}  // namespace chordova::app::testing
