/*
 * Walks a folder tree and collects the files with wanted extensions, tells files from folders for
 * single paths, and registers a command for each of the two. The walk keeps a stack of folder
 * levels instead of recursing: the top level gives the next entry, a subfolder goes on top and is
 * finished before its parent goes on, and an exhausted level is popped. Few folders are held open
 * at a time; outer ones are read into memory and closed when the stack grows deep. Below the
 * chosen folder, failures are counted and the walk carries on.
 */
#include "app/library/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/library/commands.h"
#include "base/log.h"
#include "base/text.h"

namespace chordova::app::library_service {
namespace {

constexpr const char* kLogTarget = "chordova_lib::folder_listing";
// Bounds the file descriptors one walk holds, however deep the tree is.
constexpr std::size_t kMostOpenFolders = 10;

// Error 2, for example, gives "No such file or directory (os error 2)".
std::string system_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::string walk_error(const std::string& path, int error) {
  return fmt::format("IO error for operation on {}: {}", path, system_text(error));
}

enum class Kind { Folder, Regular, Other };

struct Entry {
  std::string name;
  Kind kind = Kind::Other;
  bool known = false;  // d_type told; otherwise lstat decides
};

// One folder being walked: open while few folders are open, else its
// remaining entries read into memory and the folder closed.
struct Level {
  // Null once make_room has closed the folder; from then on `rest` is the only source of entries.
  DIR* dir = nullptr;
  std::deque<Entry> rest;
  std::string path;  // the entry path of this folder

  ~Level() {
    if (dir) ::closedir(dir);
  }
};

// Links fall under Other, which is how the walk avoids following them.
Kind kind_of_type(unsigned char type) {
  if (type == DT_DIR) return Kind::Folder;
  if (type == DT_REG) return Kind::Regular;
  return Kind::Other;
}

// Compares what follows the last dot, so "a.b.gp5" has the extension "gp5". A name without a dot,
// or whose only dot comes first, has none.
bool extension_matches(std::string_view name, const std::vector<std::string>& extensions) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return false;
  for (const std::string& wanted : extensions) {
    if (wanted.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i) {
      // Folds A to Z alone, on both sides; other bytes must be equal, so the result does not
      // depend on the locale.
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(wanted[i]) == lower(extension[i]);
    }
    if (same) return true;
  }
  return false;
}

class Walker {
 public:
  // Keeps a reference to the extensions, so the caller's list must outlive the walker.
  Walker(const std::vector<std::string>& extensions, std::uint64_t limit) : extensions_(extensions), limit_(limit) {}

  base::Expected<FolderListing, std::string> walk(const std::string& root) {
    struct stat info {};
    // stat follows links, so a chosen path that is a link to a folder is walked.
    if (::stat(root.c_str(), &info) != 0) return base::unexpected(walk_error(root, errno));
    // A chosen path that is not a folder gives an empty list, not a failure.
    if (!S_ISDIR(info.st_mode)) return listing();
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return base::unexpected(walk_error(root, errno));
    // Entry paths are the chosen path joined with what lies below it.
    below_ = root.ends_with('/') ? root.size() : root.size() + 1;
    push(dir, root);
    while (!levels_.empty()) {
      // Taken from the top level each time round, so a folder pushed by visit is read before its
      // parent continues.
      std::optional<Entry> entry = next_entry(*levels_.back());
      if (!entry) {
        levels_.pop_back();
        continue;
      }
      if (!visit(*entry)) return listing();
    }
    return listing();
  }

 private:
  // Moves the collected files out, so it is good for one call per walk. With too many files the
  // partial list is dropped.
  FolderListing listing() {
    FolderListing out;
    if (too_many_) {
      out.files = TooMany{};
    } else {
      out.files = std::move(files_);
    }
    out.unreadable = unreadable_;
    return out;
  }

  // Takes over the open folder; the level closes it when popped. Levels are held by pointer
  // because copying one would leave two destructors closing the same folder.
  void push(DIR* dir, std::string path) {
    auto level = std::make_unique<Level>();
    level->dir = dir;
    level->path = std::move(path);
    levels_.push_back(std::move(level));
  }

  // The components of the path below the chosen folder; names hold no "/".
  std::vector<std::string> parts_of(const std::string& path) const {
    std::vector<std::string> parts;
    // For the chosen folder "/music" below_ is 7, so "/music/Rock/a.gp5" is cut from "Rock" on and
    // gives "Rock" and "a.gp5". For "/music/" it is 7 as well, since join adds no second slash.
    std::size_t start = below_;
    for (;;) {
      std::size_t slash = path.find('/', start);
      parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) return parts;
      start = slash + 1;
    }
  }

  // Before one more folder opens: the outermost open one is read to its end
  // and closed.
  void make_room() {
    // With ten folders open, the outermost is drained and closed, which leaves nine and room for
    // the next. Outer folders are needed last, as the walk returns to them after everything below.
    std::size_t open = 0;
    for (const auto& level : levels_) open += level->dir != nullptr;
    if (open < kMostOpenFolders) return;
    for (auto& level : levels_) {
      if (!level->dir) continue;
      while (auto entry = read_entry(*level)) level->rest.push_back(std::move(*entry));
      ::closedir(level->dir);
      // Marks the level as closed, so neither its destructor nor read_entry uses the folder again.
      level->dir = nullptr;
      return;
    }
  }

  // The next entry straight from the folder, skipping "." and ".."; none at
  // the end or after a read error (counted).
  std::optional<Entry> read_entry(Level& level) {
    for (;;) {
      // readdir answers null both at the end and on an error, and sets errno only on an error, so
      // it has to be cleared before each call.
      errno = 0;
      dirent* d = ::readdir(level.dir);
      if (!d) {
        if (errno != 0) ++unreadable_;
        return std::nullopt;
      }
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      Entry entry;
      entry.name = std::string(name);
      // Some file systems do not tell the type; such an entry stays unknown, and visit looks it
      // up.
      if (d->d_type != DT_UNKNOWN) {
        entry.kind = kind_of_type(d->d_type);
        entry.known = true;
      }
      return entry;
    }
  }

  std::optional<Entry> next_entry(Level& level) {
    // Entries read ahead by make_room come first. Once they are used up, a closed level has
    // nothing more to give.
    if (!level.rest.empty()) {
      Entry entry = std::move(level.rest.front());
      level.rest.pop_front();
      return entry;
    }
    if (!level.dir) return std::nullopt;
    return read_entry(level);
  }

  static std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
  }

  // False when the walk must stop (too many files).
  bool visit(Entry& entry) {
    if (entry.name.starts_with(".")) return true;
    // Most entries are told apart by their type alone, before any path is made.
    if (entry.known && entry.kind == Kind::Other) return true;
    if (entry.known && entry.kind == Kind::Regular && !extension_matches(entry.name, extensions_)) return true;
    // The top level is still the folder this entry came from, because nothing is pushed until
    // further down.
    std::string path = join(levels_.back()->path, entry.name);
    if (!entry.known) {
      struct stat info {};
      // lstat looks at the link itself, so an entry of unknown type gets the same treatment as one
      // whose type was told.
      if (::lstat(path.c_str(), &info) != 0) {
        ++unreadable_;
        return true;
      }
      entry.kind = S_ISDIR(info.st_mode) ? Kind::Folder : S_ISREG(info.st_mode) ? Kind::Regular : Kind::Other;
    }
    if (entry.kind == Kind::Folder) {
      // Must come before opendir, or one folder more than the limit would be open.
      make_room();
      DIR* dir = ::opendir(path.c_str());
      if (!dir) {
        ++unreadable_;
        return true;
      }
      push(dir, std::move(path));
      return true;
    }
    // Entries whose type was looked up have skipped the extension check above, so it is made here
    // for them.
    if (entry.kind != Kind::Regular || !extension_matches(entry.name, extensions_)) return true;
    // The parts are pieces of the path: a valid path has valid parts.
    if (!base::is_valid_utf8(path)) return true;
    // Checked before adding: with a limit of 3, three files are a full list and the fourth match
    // stops the walk. With a limit of 0, the first match does.
    if (files_.size() >= limit_) {
      too_many_ = true;
      return false;
    }
    // The parts are made first, because the next line moves the path away.
    std::vector<std::string> parts = parts_of(path);
    files_.push_back(FolderFile{std::move(path), std::move(parts)});
    return true;
  }

  const std::vector<std::string>& extensions_;
  std::uint64_t limit_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::vector<FolderFile> files_;
  std::uint64_t unreadable_ = 0;
  std::size_t below_ = 0;
  bool too_many_ = false;
};

}  // namespace

base::Expected<FolderListing, std::string> list_folder_files(const std::string& path,
                                                             const std::vector<std::string>& extensions,
                                                             std::uint64_t limit) {
  return Walker(extensions, limit).walk(path);
}

// Gives one answer per path, in the same order. A path that cannot be looked up counts as "other"
// and does not fail the rest.
std::vector<std::string> path_kinds(const std::vector<std::string>& paths) {
  std::vector<std::string> kinds;
  kinds.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      kinds.emplace_back("other");
    } else {
      kinds.emplace_back(S_ISREG(info.st_mode) ? "file" : S_ISDIR(info.st_mode) ? "folder" : "other");
    }
  }
  return kinds;
}

void install_folder_listing(Dispatcher& d) {
  set_async(
      d, "library_folder_files",
      [](const Args& args) -> Job {
        std::string path = args.text("path");
        std::vector<std::string> extensions = args.text_list("extensions");
        std::uint64_t limit = args.u64("limit");
        // The job holds its own copies of the arguments, so it does not depend on `args` when it
        // runs later.
        return [path, extensions, limit](App&) {
          auto listing = list_folder_files(path, extensions, limit);
          if (!listing) return Answer::failure(listing.error());
          JsonOut out;
          if (std::holds_alternative<TooMany>(listing->files)) {
            out.begin_object().key("kind").text("tooMany").end_object();
            return text_answer(out);
          }
          // The count goes to the log and not into the answer; a tooMany answer has returned
          // before this.
          if (listing->unreadable > 0)
            base::log_warn(kLogTarget, "a folder's import passed by {} entries it could not read", listing->unreadable);
          out.begin_object().key("kind").text("files").key("files").begin_array();
          for (const FolderFile& file : std::get<std::vector<FolderFile>>(listing->files)) {
            out.begin_object().key("path").text(file.path).key("parts").begin_array();
            for (const auto& part : file.parts) out.text(part);
            out.end_array().end_object();
          }
          out.end_array().end_object();
          return text_answer(out);
        };
      },
      false);
  set_async(
      d, "library_path_kinds",
      [](const Args& args) -> Job {
        std::vector<std::string> paths = args.text_list("paths");
        return [paths](App&) {
          JsonOut out;
          out.begin_array();
          for (const auto& kind : path_kinds(paths)) out.text(kind);
          out.end_array();
          return text_answer(out);
        };
      },
      false);
}

}  // namespace chordova::app::library_service
