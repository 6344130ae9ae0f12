// Self-update: the feed over HTTPS, the package streamed to disk, its
// minisign signature checked with libsodium against the configured key, the
// gzip tar unpacked into <versions>/<version> and the "current" link switched
// in one rename. The program started from "current" is the newest installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace chordova::platform::updater {

enum class ErrorKind {
  other,
  network,
  feed,
  io,
  // The five signature kinds.
  signature_failed,
  signature_base64,
  signature_decode,
  signed_version_differs,
  signed_version_missing,
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;
  bool signature_problem() const;
};

template <class T>
using Result = base::Expected<T, Error>;

struct Config {
  std::string pubkey;  // base64 of a two-line minisign public-key file
  bool require_signed_version = true;
  std::filesystem::path versions_folder;  // <data folder>/versions
  std::string running_version;
};

struct Update {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  std::uint64_t download_timeout_seconds = 30;
};

// The downloaded package, a temporary file in the versions folder; removed
// when dropped unless installed.
class Download {
 public:
  Download() = default;
  Download(std::filesystem::path file, std::uint64_t bytes) : file_(std::move(file)), bytes_(bytes) {}
  Download(Download&& other) noexcept;
  Download& operator=(Download&& other) noexcept;
  ~Download();
  const std::filesystem::path& file() const { return file_; }
  std::uint64_t bytes() const { return bytes_; }
  void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }

 private:
  std::filesystem::path file_;
  std::uint64_t bytes_ = 0;
};

inline constexpr std::uint64_t kFeedCap = 1024 * 1024;
inline constexpr std::uint64_t kPackageCap = 1024ull * 1024 * 1024;
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

class Updater {
 public:
  Result<std::optional<Update>> check_update() const;
  Result<Download> download_update(const Update& update) const;
  Result<void> install_update(const Update& update, Download download) const;

  const std::string& endpoint() const { return endpoint_; }
  std::uint64_t package_cap = kPackageCap;  // tests lower it

 private:
  friend Result<Updater> build_updater(const Config& config, const std::vector<std::string>& endpoints,
                                       std::uint64_t timeout_seconds);
  Config config_;
  std::string endpoint_;
  std::uint64_t timeout_seconds_ = 30;
};

// Fails when there is not exactly one endpoint, or it is not HTTPS, or the key
// does not decode.
Result<Updater> build_updater(const Config& config, const std::vector<std::string>& endpoints,
                              std::uint64_t timeout_seconds);

// {{target}} → "linux", {{arch}} → the machine, {{current_version}} → the
// version, each percent-encoded.
std::string fill_placeholders(std::string_view url, std::string_view machine, std::string_view version);

// The feed's answer: no update for 204 or a version not above the running one.
Result<std::optional<Update>> read_feed(long status, std::string_view body, std::string_view running_version);

// Checks the package file against a base64 minisign signature file and key.
Result<void> verify_package(const std::filesystem::path& file, std::string_view signature_base64,
                            std::string_view pubkey_base64, std::string_view announced_version,
                            bool require_signed_version);

// Unpacks a gzip tar into the folder, which must not exist yet. Refuses
// absolute paths, "..", links that leave the folder, devices and fifos.
Result<void> unpack_package(const std::filesystem::path& file, const std::filesystem::path& folder);

// The installed binary a start should hand over to: versions/current/bin/chordova
// when its folder names a version above the running one.
std::optional<std::filesystem::path> handover_binary(const std::filesystem::path& versions_folder,
                                                     std::string_view running_version);

// Set on the handed-over process so that it never hands over again.
inline constexpr const char* kHandoverMark = "CHORDOVA_HANDED_OVER";

}  // namespace chordova::platform::updater
