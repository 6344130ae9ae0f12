// Runs the built program headless with a temporary HOME and talks to it over
// HTTP as a command-line client does; for system tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chordova::app::testing {

class HeadlessProgram {
 public:
  // Starts `binary --headless --listen 127.0.0.1:0` and waits for its address
  // line on standard output. Nothing, with `error` set, when it does not come.
  // A `launcher` (a program and its arguments, such as prlimit) runs it.
  static std::unique_ptr<HeadlessProgram> start(const std::filesystem::path& binary,
                                                std::chrono::milliseconds timeout, std::string* error,
                                                const std::vector<std::string>& launcher = {});
  // The same in `home`, which is kept when the program ends (for runs that
  // follow one another).
  static std::unique_ptr<HeadlessProgram> start_in(const std::filesystem::path& binary,
                                                   const std::filesystem::path& home,
                                                   std::chrono::milliseconds timeout, std::string* error,
                                                   const std::vector<std::string>& launcher = {},
                                                   const std::string& listen = "127.0.0.1:0");
  // Waits for the next address line, as a program that starts itself again
  // in the same process prints; base_url and token then hold its values.
  bool await_address_line(std::chrono::milliseconds timeout, std::string* error);
  // Sends `signal` and waits for the end; the wait status.
  int end_with(int signal);
  // Starts the binary again in the same home, `--headless` and `args`, as a
  // later launch, and waits at most `timeout` for it to end. Its wait status,
  // or -1 when it had to be stopped; `output` gets what it printed.
  int launch_again(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                   std::string* output) const;
  ~HeadlessProgram();  // stops the process by its id and removes HOME
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  const std::string& base_url() const { return base_url_; }  // http://127.0.0.1:PORT
  const std::string& token() const { return token_; }
  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits for the end; answers the time it took and the
  // wait status.
  std::chrono::nanoseconds terminate(int* status = nullptr);

 private:
  HeadlessProgram() = default;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::filesystem::path binary_;
  std::filesystem::path home_;
  bool keep_home_ = false;
  std::string base_url_;
  std::string token_;
  std::string seen_;  // output read past the last address line
};

// "http://127.0.0.1:PORT/#token=TOKEN" → base and token.
bool split_address_line(std::string_view line, std::string* base_url, std::string* token);

struct HttpAnswer {
  long status = 0;  // 0 when the request did not get through
  std::string body;
};

// One keep-alive connection to the program.
class IpcClient {
 public:
  IpcClient(std::string base_url, std::string token);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  HttpAnswer invoke(std::string_view command, std::string_view body = "{}",
                    std::string_view content_type = "application/json");
  // The same request without the Authorization header.
  HttpAnswer invoke_without_token(std::string_view command, std::string_view body = "{}");
  // A POST to any `path` ("/upload?name=a"), with `headers` ("Name: value") added.
  HttpAnswer post_to(std::string_view path, std::string_view body, const std::vector<std::string>& headers = {},
                     bool with_token = true);

 private:
  HttpAnswer post(std::string_view command, std::string_view body, std::string_view content_type, bool with_token);
  std::string base_url_;
  std::string token_;
  void* curl_;
};

}  // namespace chordova::app::testing
