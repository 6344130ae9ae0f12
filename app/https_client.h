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

class HttpsClient {
 public:
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Safe from any thread; one transfer per call, connections shared.
  base::Expected<HttpsResponse, std::string> send(const HttpsRequest& request) const;
  std::uint64_t timeout_seconds() const { return timeout_seconds_; }

 private:
  friend std::shared_ptr<HttpsClient> build_https_client(std::uint64_t timeout_seconds);
  HttpsClient() = default;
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
