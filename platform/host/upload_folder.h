// The headless host's private folder for files the page sends: a browser
// hands over bytes, not paths, so each upload is written whole under its own
// base name into a fresh batch folder, and the page imports from there by
// path as the desktop does from the chooser. The folder belongs to this run
// and goes with it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace chordova::platform {

struct Upload {
  // The file's name as the page knows it; only its base name counts. Absent
  // with a folder: the folder alone is made (a chosen folder with nothing to send).
  std::optional<std::string> name;
  std::string folder;  // "" or a relative folder inside the batch ("Album/Disc 1"), for folder uploads
  std::string batch;   // "" for a new batch, else one answered before
  std::string bytes;
};

struct StoredUpload {
  std::filesystem::path path;   // the written file (or the folder made alone)
  std::string batch;            // its batch, for the files that belong with it
  std::filesystem::path root;   // the batch's folder
};

// The part of `name` after its last "/" or "\"; none when that is not an
// ordinary name ("", ".", "..", or holding a NUL).
std::optional<std::string> upload_base_name(std::string_view name);

// `folder` split into ordinary names; none when any part is "", "." or ".."
// or holds a NUL, or the folder is absolute.
std::optional<std::filesystem::path> upload_relative_folder(std::string_view folder);

class UploadFolder {
 public:
  // `parent` holds the runs' folders; this run's is made on the first store.
  // Folders of runs that ended without removing theirs are removed then.
  explicit UploadFolder(std::filesystem::path parent);
  ~UploadFolder();  // removes this run's folder with everything in it
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  // Any thread. Writes the bytes whole under the base name; an error text
  // when the name or the batch is refused or the file cannot be written, and
  // then nothing is left of it.
  std::variant<StoredUpload, std::string> store(const Upload& upload);

  const std::filesystem::path& run_folder() const { return run_folder_; }

 private:
  std::optional<std::string> prepare();

  std::filesystem::path parent_;
  std::filesystem::path run_folder_;
  std::mutex prepare_mutex_;  // guards prepared_ and the making of the run's folder
  bool prepared_ = false;
};

}  // namespace chordova::platform
