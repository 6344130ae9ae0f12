/*
 * Makes HTTPS requests through libcurl, either as one call returning the whole answer or as a
 * stream read block by block. build_https_client comes first: it creates the curl share that holds
 * the connection, DNS and TLS session caches for the client's requests. send and open_get each
 * make a new easy handle and pass it through configure, so both follow the same limits and
 * certificate checks. send finishes the transfer before it returns. open_get returns once the
 * final head is in, and from then on the transfer moves only while the caller is inside next.
 */
#include "app/https_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <limits>

namespace chordova::app {
namespace {

constexpr long kConnectSeconds = 10;
constexpr long kIdleSeconds = 30;
// Used both as the quiet time before the first TCP probe and as the gap between probes.
constexpr long kKeepAliveSeconds = 15;

// The static initializer runs once even when threads race to it, and its result is kept: after a
// failed global init, every later build_https_client returns null.
bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// over tells a body that passed max apart from other write errors, which curl reports with the
// same code.
struct BodySink {
  std::string* body;
  std::size_t max;
  bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* out) {
  auto* sink = static_cast<BodySink*>(out);
  // The test runs before the append, so body never grows past max. With max 10 and 8 bytes held, a
  // block of 2 fits and a block of 3 ends the transfer.
  if (sink->body->size() + size * count > sink->max) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * count);
  return size * count;
}

// Receives one header line per call, without a terminating zero, hence the sized view. Repeated
// names stay separate entries in order of arrival, and lines without a colon, such as the blank
// one, are skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string_view line(data, size * count);
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
  // A new status line (after a redirect) starts a new set.
  if (line.starts_with("HTTP/")) headers->clear();
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

}  // namespace

// Sets what send and open_get have in common. curl copies the URL but not the header list, so the
// caller must keep the list until the easy handle is cleaned up.
void HttpsClient::configure(void* handle, const std::string& url, void* header_list, bool follow_redirects) const {
  CURL* easy = static_cast<CURL*>(handle);
  curl_slist* headers = static_cast<curl_slist*>(header_list);
  // curl counts in milliseconds, so the cap at a thousandth of long's maximum keeps seconds * 1000
  // within a long. The limit covers the whole transfer, including the time a stream waits for its
  // reader, and 0 means no limit.
  const long timeout = timeout_seconds_ > static_cast<std::uint64_t>(std::numeric_limits<long>::max() / 1000)
                           ? std::numeric_limits<long>::max() / 1000
                           : static_cast<long>(timeout_seconds_);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Any other scheme fails before anything is sent, also after a redirect.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name, while the option above checks its chain.
  // Both are needed.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_->c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

// curl names the kind of shared data by a small number, which picks the mutex, so work on one
// cache does not block another. unlock must compute the same index.
void HttpsClient::lock(void*, int data, int, void* self) {
  static_cast<HttpsClient*>(self)->locks_[static_cast<unsigned>(data) % 8].lock();
}

void HttpsClient::unlock(void*, int data, void* self) {
  static_cast<HttpsClient*>(self)->locks_[static_cast<unsigned>(data) % 8].unlock();
}

// The body runs before the members are destroyed, so locks_ still exists if curl calls lock during
// the cleanup. curl does not free a share that an easy handle still uses, so streams must be gone
// before their client.
HttpsClient::~HttpsClient() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::shared_ptr<HttpsClient> build_https_client(std::uint64_t timeout_seconds) {
  if (!global_ready()) return nullptr;
  std::shared_ptr<HttpsClient> client(new HttpsClient());
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  // Stored before the options are set, so that the destructor frees the share when one of them
  // fails and null is returned.
  client->share_ = share;
  client->timeout_seconds_ = timeout_seconds;
  // When the variable is unset or empty, ca_file_ stays unset and configure leaves curl's default
  // certificates in place.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) client->ca_file_ = file;
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpsClient::lock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpsClient::unlock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return nullptr;
  return client;
}

// Only a failed transfer gives an error: an answer such as 404 is a normal response, and the
// caller must look at its status.
base::Expected<HttpsResponse, std::string> HttpsClient::send(const HttpsRequest& request) const {
  CURL* easy = curl_easy_init();
  if (!easy) return base::unexpected(std::string("the request could not be made"));
  HttpsResponse response;
  curl_slist* headers = nullptr;
  bool accept = false;
  // Header names ignore case, so a caller's "accept" also counts and keeps the default below from
  // being added twice.
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    accept = accept || strcasecmp(name.c_str(), "Accept") == 0;
  }
  if (!accept) headers = curl_slist_append(headers, "Accept: */*");

  configure(easy, request.url, headers, request.follow_redirects);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // curl keeps only this pointer. That works because request outlives curl_easy_perform, and the
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  BodySink sink{&response.body, request.max_body_bytes};
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response.headers);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (code == CURLE_WRITE_ERROR && sink.over && response.status != 0) {
    // A body past the caller's limit is not read: the status alone answers.
    response.body.clear();
    return response;
  }
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0]) text += std::string(": ") + error;
    return base::unexpected(std::move(text));
  }
  return response;
}

}  // namespace chordova::app

namespace chordova::app {
namespace {

// Takes unsigned char because isalnum is undefined for the negative values a plain char can have.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

// Holds at most one block in pending_. Body data also marks the head as done, which covers a 3xx
// answer that on_head took for a redirect but that curl did not follow.
std::size_t HttpsStream::on_data(char* data, std::size_t size, std::size_t count, void* self) {
  auto* stream = static_cast<HttpsStream*>(self);
  stream->head_done_ = true;
  // One block at a time: the next one waits until this one is taken.
  if (!stream->pending_.empty()) {
    // curl keeps the refused block and delivers it again after the transfer is resumed, so nothing
    // is lost.
    stream->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  stream->pending_.assign(data, size * count);
  return size * count;
}

std::size_t HttpsStream::on_head(char* data, std::size_t size, std::size_t count, void* self) {
  auto* stream = static_cast<HttpsStream*>(self);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A redirect's length must not remain for the answer that follows it.
    stream->length_.reset();
    if (auto space = line.find(' '); space != std::string_view::npos)
      stream->status_ = std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    // strtoull needs a terminated string, hence the copy. It skips the leading space and stops at
    // the line end, so " 1234\r\n" gives 1234. Without digits, or on overflow, length_ stays
    // unset.
    std::string value(line.substr(15));
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (errno == 0 && end != value.c_str()) stream->length_ = n;
  } else if (line == "\r\n" || line == "\n") {
    // The end of a head; a redirect or an interim answer is followed by another.
    const bool interim = stream->status_ >= 100 && stream->status_ < 200;
    // 304 is a final answer although it lies in the 3xx range.
    const bool redirect = stream->status_ >= 300 && stream->status_ < 400 && stream->status_ != 304;
    if (!interim && !redirect) stream->head_done_ = true;
  }
  return size * count;
}

// The easy handle leaves the multi handle before either is freed, and the header list goes last
// because the easy handle refers to it. Members still null after a failed open_get are skipped.
HttpsStream::~HttpsStream() {
  if (multi_ && easy_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

// Runs the transfer until a body block waits or, with want_body false, until the final head is in.
// False means the transfer failed with nothing left to hand out. True with pending_ empty means
// the normal end when a block was asked for.
bool HttpsStream::drive_until(bool want_body) {
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = static_cast<CURL*>(easy_);
  for (;;) {
    // A block received before a failure still counts as success, so the caller gets it first and
    // meets the error on the call after.
    if (want_body ? !pending_.empty() : head_done_) return !done_ || error_.empty() || !pending_.empty();
    if (done_) return error_.empty();
    if (paused_) {
      // Cleared before resuming, because curl may call on_data from within curl_easy_pause and
      // pause again. The loop then checks pending_ before doing anything else.
      paused_ = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
      continue;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      error_ = "the transfer could not go on";
      done_ = true;
      return false;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = true;
      // A transfer can end without a complete head, for example when the connection fails, and a
      // wait for the head must end then too.
      head_done_ = true;
      const CURLcode code = message->data.result;
      if (code != CURLE_OK) {
        error_ = curl_easy_strerror(code);
        if (error_buffer_[0]) error_ += std::string(": ") + error_buffer_;
      }
    }
    // Goes back to the checks at once when the wait is over. Otherwise the poll below sleeps until
    // there is network activity or a second has passed, which avoids a busy loop.
    if (done_ || (want_body ? !pending_.empty() : head_done_)) continue;
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

// Gives nullopt both at the end and after a failure; only error_ tells them apart.
std::optional<std::string> HttpsStream::next() {
  if (!drive_until(true) && pending_.empty()) return std::nullopt;
  if (pending_.empty()) return std::nullopt;  // the end
  std::string block;
  // The swap empties pending_, which lets on_data take the next block.
  block.swap(pending_);
  return block;
}

base::Expected<std::unique_ptr<HttpsStream>, std::string> HttpsClient::open_get(
    const std::string& url, const std::optional<std::pair<std::string, std::string>>& header) const {
  curl_slist* headers = nullptr;
  if (header) {
    const auto& [name, value] = *header;
    bool valid = !name.empty();
    for (unsigned char c : name) valid = valid && is_token_char(c);
    // Control characters other than tab are refused, so a value with a line break cannot add a
    // second header line. This check comes before anything is allocated, so its early return has
    // nothing to free.
    for (unsigned char c : value) valid = valid && (c >= 32 || c == '\t') && c != 127;
    if (!valid) return base::unexpected(std::string("builder error: invalid HTTP header"));
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl_slist_append(headers, "Accept: */*");
  std::unique_ptr<HttpsStream> stream(new HttpsStream());
  // From here the stream owns the list, and each early return below frees it through the
  // destructor.
  stream->headers_ = headers;
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  stream->multi_ = multi;
  stream->easy_ = easy;
  if (!multi || !easy) return base::unexpected(std::string("the request could not be made"));
  configure(easy, url, headers, true);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpsStream::on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpsStream::on_head);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, stream->error_buffer_);
  curl_multi_add_handle(multi, easy);
  // Waits for the final head only. An HTTP error status still gives a stream, while a failed
  // transfer gives the error text.
  if (!stream->drive_until(false)) return base::unexpected(stream->error_);
  return stream;
}

}  // namespace chordova::app
