/*
 * Finds, fetches, checks and installs a newer version of the program. build_updater checks the
 * configuration; check_update then asks the feed, whose answer read_feed turns into an Update or
 * none, download_update streams the package into a file in the versions folder, and install_update
 * verifies it, unpacks it into a staging folder and renames that into place before moving the
 * `current` link, which handover_binary reads. Failures travel as an Error with a kind. A Download
 * deletes its file when it is destroyed, so a step that gives up drops the package with it.
 */
#include "platform/updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <functional>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "app/updates/semver.h"
#include "base/strict_json.h"

namespace chordova::platform::updater {
namespace fs = std::filesystem;
using app::updates::parse_semver;

namespace {

base::Unexpected<Error> fail(ErrorKind kind, std::string text) { return base::unexpected(Error{std::move(text), kind}); }

std::string system_error(int error) { return std::strerror(error); }

// The static runs curl's global setup once, at the first request, even with several threads
// calling; a failed setup is remembered and not tried again.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One GET; the body goes to the sink, which answers false to stop.
struct Transfer {
  long status = 0;
  std::optional<std::uint64_t> length;
  bool head_checked = false;
  std::function<bool(const Transfer&)> on_head;
  std::function<bool(std::string_view)> on_body;
  // Tells a stop asked for by on_head or on_body from a network failure, as curl reports an
  // aborted body as an error too.
  bool stopped = false;
};

std::size_t transfer_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  // on_head runs at the first block, when status and length are known, so a body can be refused
  // before a byte of it is kept. Returning 0 for a block that is not empty makes curl abort the
  // transfer.
  if (!t->head_checked) {
    t->head_checked = true;
    if (t->on_head && !t->on_head(*t)) {
      t->stopped = true;
      return 0;
    }
  }
  if (!t->on_body(std::string_view(data, size * count))) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

std::size_t transfer_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  // A new status line starts another answer, as after a redirect, and the length of the earlier
  // one must not be held against the final body. From "HTTP/2 200" the three characters after the
  // space give 200.
  if (line.starts_with("HTTP/")) {
    t->length.reset();
    if (auto space = line.find(' '); space != std::string_view::npos) t->status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string value(line.substr(15));
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (errno == 0 && end != value.c_str()) t->length = n;
  }
  return size * count;
}

// Success means that the exchange ran, not that the answer was good: callers look at t.status and
// their own flags. A transfer ended by a callback also returns success, because the callback's
// owner knows the reason.
Result<void> get(const std::string& url, std::uint64_t timeout_seconds, Transfer& t) {
  if (!curl_ready()) return fail(ErrorKind::network, "the network library could not start");
  CURL* easy = curl_easy_init();
  if (!easy) return fail(ErrorKind::network, "the request could not be made");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(std::min<std::uint64_t>(timeout_seconds, 1u << 30)));
  // Keeps curl from using signals for its timeouts, which do not go well with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &transfer_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &transfer_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
  curl_easy_cleanup(easy);
  if (t.stopped) return {};
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0]) text += std::string(": ") + error;
    return fail(ErrorKind::network, std::move(text));
  }
  // An empty body never reaches the sink.
  if (!t.head_checked) {
    t.head_checked = true;
    if (t.on_head && !t.on_head(t)) t.stopped = true;
  }
  return {};
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(static_cast<char>(c))) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string machine_name() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so this buffer is large enough; it is cut
  // to the real length below. Comparing `end` matters because sodium, when handed that pointer,
  // stops at a foreign character without calling it an error.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Empty lines are kept, since the key and signature readers go by line number; a trailing "\r" is
// taken off so that text with Windows line ends reads the same.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::string id;  // 8 bytes
  std::string key;  // 32 bytes
};

// Base64 is undone twice: the setting holds a whole key file encoded once, and that file's second
// line is base64 again. The line decodes to 42 bytes: 2 for "Ed", 8 for the id and 32 for the key.
std::optional<PublicKey> read_public_key(std::string_view base64) {
  auto file = from_base64(base64);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
  return PublicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

// Hashes in blocks of 1 MiB so that a large package is not held in memory whole. The last read
// usually comes up short and sets the fail bit, so the count is used before the stream's state is
// looked at, and bad() is what marks a real read error.
Result<std::string> blake2b_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(ErrorKind::io, "the package could not be read");
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_blake2b_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                        static_cast<unsigned long long>(got));
  }
  if (in.bad()) return fail(ErrorKind::io, "the package could not be read");
  std::string hash(crypto_generichash_blake2b_BYTES_MAX, '\0');
  crypto_generichash_blake2b_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return hash;
}

// sodium reads 64 bytes of signature and 32 of key whatever the views' lengths, so the sizes must
// be checked beforehand; verify_package and read_public_key do that.
bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// Looks for a word that starts with "version:" between blanks: "file:a.tar.gz version:1.4.0" gives
// "1.4.0". The first such word wins, and with nothing after the colon the result is an empty
// string, not nullopt.
std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
    const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    std::string_view word = comment.substr(at, end - at);
    if (word.starts_with("version:")) return std::string(word.substr(8));
    at = end;
  }
  return std::nullopt;
}

// Whether the entry's path stays inside the folder: relative, no "." or ".."
// part, not empty.
bool is_plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// A symbolic link's target, resolved from the link's own folder, stays inside.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> parts;
  std::string_view dir = entry;
  if (auto slash = dir.rfind('/'); slash != std::string_view::npos) dir = dir.substr(0, slash);
  else dir = {};
  // Follows the path as text, without touching the disk; `parts` holds the folders entered so far
  // and carries over from the first walk to the second. For the entry "lib/a" and the target
  // "../../x", the first walk leaves "lib", the first ".." removes it and the second finds nothing
  // to remove, so the link is refused.
  auto walk = [&parts](std::string_view path) {
    while (!path.empty()) {
      auto slash = path.find('/');
      std::string_view part = path.substr(0, slash);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    return true;
  };
  return walk(dir) && walk(target);
}

// Flushes files and folders to disk before the caller renames the tree, so that the final name is
// not given to data still waiting in memory.
Result<void> sync_tree(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> paths{folder};
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // open would follow the link and sync its target instead, or fail when the target does not
    // exist.
    if (it->is_symlink(error)) continue;
    paths.push_back(it->path());
  }
  if (error) return fail(ErrorKind::io, "the package could not be written: " + error.message());
  for (const auto& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1 || fsync(fd) != 0) {
      const int e = errno;
      if (fd != -1) close(fd);
      return fail(ErrorKind::io, "the package could not be written: " + system_error(e));
    }
    close(fd);
  }
  return {};
}

// Asks the disk to keep the renames made inside the folder. A failure is not reported, as the
// install has already taken effect by then.
void sync_folder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd != -1) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

bool Error::signature_problem() const {
  switch (kind) {
    case ErrorKind::signature_failed:
    case ErrorKind::signature_base64:
    case ErrorKind::signature_decode:
    case ErrorKind::signed_version_differs:
    case ErrorKind::signed_version_missing:
      return true;
    default:
      return false;
  }
}

// A moved-from path may keep its text, so it is cleared; otherwise the old object's destructor
// would delete the file that the new one owns.
Download::Download(Download&& other) noexcept : file_(std::move(other.file_)), bytes_(other.bytes_) {
  other.file_.clear();
}

// The file held so far is deleted first, as nothing owns it after the assignment. Assigning an
// object to itself must skip this, or it would delete its own package.
Download& Download::operator=(Download&& other) noexcept {
  if (this != &other) {
    if (!file_.empty()) {
      std::error_code ignored;
      fs::remove(file_, ignored);
    }
    file_ = std::move(other.file_);
    bytes_ = other.bytes_;
    other.file_.clear();
  }
  return *this;
}

Download::~Download() {
  if (!file_.empty()) {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
}

std::string fill_placeholders(std::string_view url, std::string_view machine, std::string_view version) {
  const std::pair<std::string_view, std::string> fills[] = {
      {"{{target}}", percent_encode("linux")},
      {"{{arch}}", percent_encode(machine)},
      {"{{current_version}}", percent_encode(version)},
  };
  std::string out(url);
  for (const auto& [name, value] : fills) {
    // The search goes on after the inserted value, and braces in a value are already encoded as
    // %7B and %7D, so a filled-in text is not taken for a placeholder. A name that occurs twice is
    // replaced twice.
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
      out.replace(at, name.size(), value);
  }
  return out;
}

Result<std::optional<Update>> read_feed(long status, std::string_view body, std::string_view running_version) {
  if (status == 204) return std::optional<Update>();
  if (status != 200) return fail(ErrorKind::feed, fmt::format("the feed answered {}", status));
  auto doc = base::parse_strict_json(body);
  if (!doc) return fail(ErrorKind::feed, "the feed's answer is not JSON: " + doc.error());
  if (!doc->is_object()) return fail(ErrorKind::feed, "the feed's answer is not an object");
  const base::Json& feed = *doc;
  auto text = [&feed](const base::Json& object, const char* key) -> std::optional<std::string> {
    (void)feed;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version_text = text(feed, "version");
  if (!version_text) return fail(ErrorKind::feed, "the feed names no version");
  // Leading "v" is not a version either: the text becomes a folder name.
  auto offered = parse_semver(*version_text);
  if (!offered) return fail(ErrorKind::feed, "the feed's version is not a version");
  auto running = parse_semver(running_version);
  // An equal or older offer ends here, before the platform entry is looked at, so a feed without a
  // package for this platform is no error to an up-to-date program. When the running version
  // cannot be parsed, the offer counts as newer.
  if (running && !(*running < *offered)) return std::optional<Update>();
  for (const char* key : {"notes", "pub_date"}) {
    if (feed.contains(key) && !feed[key].is_string() && !feed[key].is_null())
      return fail(ErrorKind::feed, fmt::format("the feed's {} is not a text", key));
  }
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object())
    return fail(ErrorKind::feed, "the feed lists no platforms");
  auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end() || !entry->is_object())
    return fail(ErrorKind::feed, fmt::format("the feed offers nothing for {}", kPlatformKey));
  auto url = text(*entry, "url");
  auto signature = text(*entry, "signature");
  if (!url || !signature) return fail(ErrorKind::feed, "the feed's package has no address or no signature");
  if (!url->starts_with("https://")) return fail(ErrorKind::feed, "the feed's package is not on HTTPS");
  Update update;
  update.version = offered->text();
  update.notes = text(feed, "notes").value_or("");
  update.pub_date = text(feed, "pub_date").value_or("");
  update.url = *url;
  update.signature = *signature;
  return std::optional<Update>(std::move(update));
}

Result<Updater> build_updater(const Config& config, const std::vector<std::string>& endpoints,
                              std::uint64_t timeout_seconds) {
  // sodium_init gives 1 when it has already run, so a negative answer alone is a failure.
  if (sodium_init() < 0) return fail(ErrorKind::other, "the signature library could not start");
  if (endpoints.size() != 1) return fail(ErrorKind::other, "the updater needs exactly one endpoint");
  if (!endpoints[0].starts_with("https://")) return fail(ErrorKind::other, "the update endpoint is not HTTPS");
  if (!read_public_key(config.pubkey)) return fail(ErrorKind::other, "the updater's public key is not a key");
  Updater updater;
  updater.config_ = config;
  updater.endpoint_ = endpoints[0];
  updater.timeout_seconds_ = timeout_seconds;
  return updater;
}

Result<std::optional<Update>> Updater::check_update() const {
  const std::string url = fill_placeholders(endpoint_, machine_name(), config_.running_version);
  std::string body;
  bool over = false;
  Transfer t;
  // A status other than 200 stops the body but is not yet an error; read_feed judges it, and takes
  // 204 as "nothing newer". The announced length is tested here and the received bytes again
  // below, since an answer may come without a length.
  t.on_head = [&over](const Transfer& head) {
    over = head.status == 200 && head.length && *head.length > kFeedCap;
    return !over && head.status == 200;
  };
  t.on_body = [&body, &over](std::string_view block) {
    body.append(block);
    over = body.size() > kFeedCap;
    return !over;
  };
  if (auto sent = get(url, timeout_seconds_, t); !sent) return base::unexpected(sent.error());
  if (over) return fail(ErrorKind::feed, fmt::format("the feed's answer is over {} bytes", kFeedCap));
  auto update = read_feed(t.status, body, config_.running_version);
  // The first test is for success, the second for an update being present. The timeout travels
  // with the update because download_update takes it from there.
  if (update && *update) (*update)->download_timeout_seconds = timeout_seconds_;
  return update;
}

Result<Download> Updater::download_update(const Update& update) const {
  std::error_code error;
  fs::create_directories(config_.versions_folder, error);
  if (error) return fail(ErrorKind::io, "the versions folder could not be made: " + error.message());
  std::string name = (config_.versions_folder / ".download-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd == -1) return fail(ErrorKind::io, "the package could not be written: " + system_error(errno));
  // From here the file belongs to `download`, so the error returns below delete it. The descriptor
  // is not part of it, which is why close comes before the first of them.
  Download download(name, 0);
  std::uint64_t written = 0;
  int write_error = 0;
  bool over = false;
  Transfer t;
  const std::uint64_t cap = package_cap;
  t.on_head = [&over, cap](const Transfer& head) {
    over = head.length && *head.length > cap;
    return !over && head.status == 200;
  };
  t.on_body = [&](std::string_view block) {
    // Tested before writing, so the file does not grow past the cap even when no length was
    // announced.
    if (written + block.size() > cap) {
      over = true;
      return false;
    }
    while (!block.empty()) {
      // write may take less than it was given; the rest goes out in the next round, and a call
      // broken off by a signal is repeated.
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        return false;
      }
      block.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    return true;
  };
  auto sent = get(update.url, update.download_timeout_seconds, t);
  if (sent && !write_error && !over && t.status == 200 && fsync(fd) != 0) write_error = errno;
  close(fd);
  if (!sent) return base::unexpected(sent.error());
  if (write_error) return fail(ErrorKind::io, "the package could not be written: " + system_error(write_error));
  if (over) return fail(ErrorKind::io, fmt::format("the package is over {} bytes", cap));
  if (t.status != 200) return fail(ErrorKind::network, fmt::format("the package's host answered {}", t.status));
  if (t.length && *t.length != written) return fail(ErrorKind::network, "the package arrived incomplete");
  download.set_bytes(written);
  return download;
}

// The signature text has four lines: a free comment, 74 bytes in base64 (2 for the kind, 8 for the
// key id, 64 for the signature), the trusted comment, and a second signature of 64 bytes. The
// first signature covers the package's hash; the second covers the first one plus the trusted
// comment, which ties that comment to this package. The version in the comment is read after both
// have passed.
Result<void> verify_package(const fs::path& file, std::string_view signature_base64, std::string_view pubkey_base64,
                            std::string_view announced_version, bool require_signed_version) {
  if (sodium_init() < 0) return fail(ErrorKind::other, "the signature library could not start");
  auto key = read_public_key(pubkey_base64);
  if (!key) return fail(ErrorKind::other, "the updater's public key is not a key");
  auto text = from_base64(signature_base64);
  if (!text) return fail(ErrorKind::signature_base64, "the signature is not valid base64");
  auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail(ErrorKind::signature_decode, "the signature text could not be decoded");
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!raw || raw->size() != 74 || !global || global->size() != 64)
    return fail(ErrorKind::signature_decode, "the signature text could not be decoded");
  if (raw->substr(0, 2) != "ED")
    return fail(ErrorKind::signature_decode, "the signature is not of the hashed kind");
  if (raw->substr(2, 8) != key->id) return fail(ErrorKind::signature_failed, "the signature was made with another key");
  auto hash = blake2b_of_file(file);
  if (!hash) return base::unexpected(hash.error());
  const std::string_view signature = std::string_view(*raw).substr(10, 64);
  if (!ed25519_verify(signature, *hash, key->key))
    return fail(ErrorKind::signature_failed, "the package does not match its signature");
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The signature's raw bytes followed by the comment without its "trusted comment: " prefix; the
  // order and the dropped prefix must match what was signed.
  std::string signed_text(signature);
  signed_text += comment;
  if (!ed25519_verify(*global, signed_text, key->key))
    return fail(ErrorKind::signature_failed, "the signature's trusted comment does not match");
  auto version = signed_version(comment);
  if (!version) {
    if (require_signed_version) return fail(ErrorKind::signed_version_missing, "the signature names no version");
    return {};
  }
  // Compared as text, so "1.4.0" and "1.4" do not match. Without this an older package with a
  // valid signature could be offered under a newer number.
  if (*version != announced_version)
    return fail(ErrorKind::signed_version_differs,
                fmt::format("the signature is for version {}, not {}", *version, announced_version));
  return {};
}

Result<void> unpack_package(const fs::path& file, const fs::path& folder) {
  auto refuse = [](std::string text) { return fail(ErrorKind::io, "the package could not be unpacked: " + text); };
  std::error_code error;
  // create_directory answers false for a folder that is already there, which keeps the package
  // from being mixed with older files.
  if (!fs::create_directory(folder, error) || error) return refuse("the staging folder could not be made");
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  // Entry paths are checked above and made absolute under the folder here.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
  // Frees both archives on the early returns below as well as at the end.
  struct Close {
    archive* in;
    archive* out;
    ~Close() {
      archive_read_free(in);
      archive_write_free(out);
    }
  } closer{in, out};
  if (archive_read_open_filename(in, file.c_str(), 1 << 16) != ARCHIVE_OK)
    return refuse(archive_error_string(in) ? archive_error_string(in) : "it is not an archive");
  bool has_binary = false;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return refuse(archive_error_string(in) ? archive_error_string(in) : "it is damaged");
    const char* raw_path = archive_entry_pathname(entry);
    std::string path = raw_path ? raw_path : "";
    while (path.starts_with("./")) path.erase(0, 2);
    // The entry for the package's top folder, "./", is empty by now, and the folder itself was
    // made above.
    if (path.empty() || path == ".") continue;
    if (!is_plain_relative(path)) return refuse(fmt::format("{} leaves the package", path));
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(path, target)) return refuse(fmt::format("{} links outside the package", path));
    } else if (archive_entry_hardlink(entry)) {
      // A hard link can carry the type of a regular file, so it is looked for before the type test
      // below.
      return refuse(fmt::format("{} is a hard link", path));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refuse(fmt::format("{} is not a file or a folder", path));
    }
    if (path == "bin/chordova" && type == AE_IFREG) has_binary = true;
    archive_entry_set_pathname(entry, (folder / path).c_str());
    // Drops the set-id and sticky bits and write access for group and others: 04777 becomes 0755
    // and 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out, entry) != ARCHIVE_OK) return refuse(archive_error_string(out));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int b = archive_read_data_block(in, &block, &size, &offset);
        if (b == ARCHIVE_EOF) break;
        if (b != ARCHIVE_OK) return refuse(archive_error_string(in) ? archive_error_string(in) : "it is damaged");
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return refuse(archive_error_string(out));
      }
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) return refuse(archive_error_string(out));
  }
  // Closed here and not left to `closer`, whose destructor has no way to report a late error.
  if (archive_write_close(out) != ARCHIVE_OK) return refuse(archive_error_string(out));
  if (!has_binary) return refuse("it holds no bin/chordova");
  return sync_tree(folder);
}

// Takes the Download by value, so the package file is deleted at the end whether the install
// worked or not. The signature is checked before anything is unpacked, and `current` moves after
// the new folder is in place, so a failure before that leaves the link as it was.
Result<void> Updater::install_update(const Update& update, Download download) const {
  if (auto checked = verify_package(download.file(), update.signature, config_.pubkey, update.version,
                                    config_.require_signed_version);
      !checked)
    return checked;
  auto version = parse_semver(update.version);
  if (!version) return fail(ErrorKind::other, "the update's version is not a version");
  const fs::path& versions = config_.versions_folder;
  // Made beside the final folder because rename cannot cross file systems.
  std::string staging_name = (versions / ".staging-XXXXXX").string();
  if (!mkdtemp(staging_name.data())) return fail(ErrorKind::io, "the package could not be written: " + system_error(errno));
  const fs::path staging = staging_name;
  std::error_code error;
  fs::remove(staging, error);  // unpack_package makes it afresh
  auto drop_staging = [&staging] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  if (auto unpacked = unpack_package(download.file(), staging); !unpacked) {
    drop_staging();
    return unpacked;
  }
  const fs::path target = versions / version->text();
  // The same version installed before: set it aside, the new one takes its name.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    // This fails when an earlier .old- folder with content is in the way; the target is then
    // deleted, as the rename below needs the name free.
    fs::rename(target, versions / (".old-" + version->text()), error);
    if (error) fs::remove_all(target, error);
  }
  if (rename(staging.c_str(), target.c_str()) != 0) {
    const int e = errno;
    drop_staging();
    return fail(ErrorKind::io, "the new version could not be put in place: " + system_error(e));
  }
  // A symbolic link cannot be changed in place, so a new one is made and renamed over `current` in
  // one step, and a reader finds either the old link or the new. A leftover from an earlier
  // attempt is removed first, or symlink would fail. The target is the bare version, the form
  // handover_binary accepts.
  const fs::path link_new = versions / "current.new";
  fs::remove(link_new, error);
  if (symlink(version->text().c_str(), link_new.c_str()) != 0 ||
      rename(link_new.c_str(), (versions / "current").c_str()) != 0) {
    const int e = errno;
    return fail(ErrorKind::io, "the new version could not be made current: " + system_error(e));
  }
  sync_folder(versions);
  // Older versions and what failed attempts left; the running copy keeps its
  // folder (a handed-over run reads its resources from there until it restarts).
  const auto running = parse_semver(config_.running_version);
  for (fs::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == "current" || it->path() == target || it->path() == download.file()) continue;
    if (name.starts_with(".")) {
      if (name.starts_with(".staging-") || name.starts_with(".old-")) fs::remove_all(it->path(), error);
      continue;
    }
    auto other = parse_semver(name);
    // Folders whose names are not versions stay, and so do versions above the new one.
    if (other && *other < *version && !(running && *other == *running)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  return {};
}

// `current` must hold a bare folder name: "1.4.0" can be accepted, "../1.4.0" and "/opt/1.4.0" are
// not. An equal or older version gives nothing, which keeps a program from handing over to itself.
std::optional<fs::path> handover_binary(const fs::path& versions_folder, std::string_view running_version) {
  std::error_code error;
  const fs::path link = fs::read_symlink(versions_folder / "current", error);
  if (error || link.has_parent_path() || link.is_absolute()) return std::nullopt;
  auto installed = parse_semver(link.string());
  auto running = parse_semver(running_version);
  if (!installed || !running || !(*running < *installed)) return std::nullopt;
  // Built from the version's own folder and not through `current`, so the path stays the same if
  // the link moves on later.
  const fs::path binary = versions_folder / link / "bin" / "chordova";
  if (access(binary.c_str(), X_OK) != 0) return std::nullopt;
  return binary;
}

}  // namespace chordova::platform::updater
