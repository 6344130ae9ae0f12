// The one HTTP client every network request of the core goes through: HTTPS
// only (redirects included), 10 s to connect, the caller's time for a whole
// request, pooled connections closed after 30 s idle, TCP keep-alive probes
// after 15 s, no user agent of its own, the system's certificate authorities
// (or the file named by SSL_CERT_FILE). libcurl offers no HTTP/2 ping
// time-out; a dead connection is caught by the TCP keep-alive and the
// request time-out instead.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace chordova::app {

struct HttpsResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // the caller's, the user agent among them
  std::string body;
  // Off: a 3xx answer is the response itself.
  bool follow_redirects = true;
  // A longer answer body is not read: the answer comes with an empty body.
  std::size_t max_body_bytes = SIZE_MAX;
};

// One response read body block by block, each step blocking the caller.
class HttpsStream {
 public:
  ~HttpsStream();
  HttpsStream(const HttpsStream&) = delete;
  HttpsStream& operator=(const HttpsStream&) = delete;

  long status() const { return status_; }
  // Present only when the response states an exact length.
  std::optional<std::uint64_t> length() const { return length_; }
  // A block, the end (nullopt with no error), or nothing with error() set.
  std::optional<std::string> next();
  const std::string& error() const { return error_; }

 private:
  friend class HttpsClient;
  HttpsStream() = default;
  bool drive_until(bool want_body);
  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_head(char* data, std::size_t size, std::size_t count, void* self);

  void* multi_ = nullptr;
  void* easy_ = nullptr;
  void* headers_ = nullptr;
  long status_ = 0;
  std::optional<std::uint64_t> length_;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  std::string pending_;
  std::string error_;
  char error_buffer_[256] = {};
};

class HttpsClient {
 public:
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Safe from any thread; one transfer per call, connections shared.
  base::Expected<HttpsResponse, std::string> send(const HttpsRequest& request) const;
  std::uint64_t timeout_seconds() const { return timeout_seconds_; }

  // A GET whose answer returns once its head has arrived; the body is then
  // read block by block. A header name that is no token, or a value with a
  // control byte other than tab, fails the request before it is sent.
  base::Expected<std::unique_ptr<HttpsStream>, std::string> open_get(
      const std::string& url, const std::optional<std::pair<std::string, std::string>>& header) const;

 private:
  friend std::shared_ptr<HttpsClient> build_https_client(std::uint64_t timeout_seconds);
  HttpsClient() = default;
  void configure(void* easy, const std::string& url, void* headers, bool follow_redirects) const;
  static void lock(void* handle, int data, int access, void* self);
  static void unlock(void* handle, int data, void* self);

  void* share_ = nullptr;
  std::uint64_t timeout_seconds_ = 0;
  std::optional<std::string> ca_file_;
  mutable std::mutex locks_[8];
};

// A new client with its own connection pool, or nothing when it cannot be made.
std::shared_ptr<HttpsClient> build_https_client(std::uint64_t timeout_seconds);

}  // namespace chordova::app
