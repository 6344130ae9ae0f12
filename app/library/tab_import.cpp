/*
 * Copies a tab file from outside into the library folder with a row to match, and reads stored or
 * outside files back as raw bytes. An import first checks the request, then gathers the names in
 * use, copies the source under a hidden name, commits the row and only then gives the file its
 * visible name. That order matters: a failure after the commit has to take the row back. Reading
 * finds the path while the library is held and loads the bytes afterwards, within a size limit.
 */
#include "app/library/tab_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/library/commands.h"
#include "app/library/tab_records.h"
#include "base/file_write.h"
#include "base/text.h"
#include "library/exercises.h"
#include "library/library_files.h"

namespace chordova::app::library_service {
namespace {

using store::LibraryError;

// Used for a path with no final component and for sources such as sockets, pipes and devices.
LibraryError not_a_file() {
  LibraryError error;
  error.kind = store::LibraryErrorKind::File;
  error.message = "not a file";
  return error;
}

// Takes the error number as a value, so callers can save errno before a cleanup call overwrites
// it.
base::Unexpected<LibraryError> errno_failure(int error) { return store::fail(LibraryError::file_errno(error)); }

// Every entry name of the folder, "." and ".." aside.
store::Result<std::vector<std::string>> folder_entry_names(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno_failure(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be zero before each call, or an older error would look like a failed listing.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      // Saved before closedir, which may set errno itself.
      int error = errno;
      ::closedir(dir);
      if (error != 0) return errno_failure(error);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The names serve only for comparison with UTF-8 names, so bytes that do not decode may be
    // replaced.
    names.push_back(base::decode_utf8_lossy(name));
  }
}

// Names held by rows count as taken even when their file is gone from the folder.
store::Result<std::vector<std::string>> stored_file_names(store::Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT file_name FROM tabs"));
  return store::collect_rows(statement, [](store::Row& row) { return row.text_at(0); });
}

// Refuses a folder that does not exist and one that belongs to another collection with the same
// error.
store::Status folder_is_for_tabs(store::Connection& connection, const std::string& folder_id) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("SELECT EXISTS (SELECT 1 FROM folders WHERE id = ?1 AND library = ?2)"));
  statement.with(folder_id, "tabs");
  LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
  store::Row row = statement.row();
  bool exists = has_row && row.i64_at(0) != 0;
  // A failed read of the column is reported as itself, before `exists` is used; otherwise it could
  // pass for a missing folder.
  if (!row.ok()) return store::fail(*row.error());
  if (!exists) return store::fail(store::LibraryErrorKind::FolderNotInLibrary);
  return {};
}

store::Status store_file_name(store::Connection& connection, const store::Tab& tab) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE tabs SET file_name = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(tab.id, tab.file_name).run());
  return {};
}

// Takes back a stored tab whose file could not take its name; the hidden
// file goes with the caller's StagedFile.
base::Unexpected<LibraryError> undo_tab(store::Connection& connection, const store::Tab& tab, LibraryError error) {
  // A best effort: the result of the delete is dropped so that the caller gets the error that
  // caused the undo.
  if (auto statement = connection.prepare("DELETE FROM tabs WHERE id = ?1")) (void)statement->with(tab.id).run();
  return store::fail(std::move(error));
}

// Gives the committed tab's file the name its row holds. A name that a file
// from outside took since the folder was listed joins the taken names, and
// the row takes the next free one.
store::Status name_tab_file(store::Library& library, store::Tab& tab, store::StagedFile& staged,
                            const std::string& source_name, std::set<std::string>& taken) {
  for (;;) {
    // The attempt itself decides whether the name is free. Checking first would leave a gap in
    // which another program could create the file.
    std::error_code code = staged.take_name(tab.file_name);
    if (!code) break;
    if (code != std::errc::file_exists) return undo_tab(library.connection, tab, LibraryError::file(code));
    // Lowercased like the other entries, because free_file_name looks names up in that form.
    taken.insert(base::to_lower_full(tab.file_name));
    // Starts again from the source name, not from the one just refused, so after "Song (2).gp5"
    // comes "Song (3).gp5" and not "Song (2) (2).gp5".
    tab.file_name = free_file_name(source_name, taken);
    // The row is changed before the file tries the new name, so by the time take_name succeeds the
    // row already holds that name.
    if (auto moved = store_file_name(library.connection, tab); !moved)
      return undo_tab(library.connection, tab, moved.error());
  }
  // Flushes the folder entry to disk, since a new name can otherwise be lost in a crash. If that
  // fails, both the named file and the row are removed.
  if (std::error_code code = base::sync_folder(library.tabs_folder)) {
    ::unlink((library.tabs_folder / tab.file_name).c_str());
    return undo_tab(library.connection, tab, LibraryError::file(code));
  }
  return {};
}

}  // namespace

std::optional<std::string> source_file_name(std::string_view path) {
  auto last = base::last_path_component(path);
  if (!last) return std::nullopt;
  return base::decode_utf8_lossy(*last);
}

// Returns the name itself if it is free, otherwise the first free numbered one. `taken` must hold
// lowercased names: with "song.gp5" in it, "Song.gp5" becomes "Song (2).gp5".
std::string free_file_name(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.contains(base::to_lower_full(name))) return name;
  std::string stem = name;
  std::optional<std::string> extension;
  // Splits at the last dot, so "a.tar.gz" gives "a.tar (2).gz". A leading dot does not start an
  // extension: ".gp5" becomes ".gp5 (2)".
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  // Ends because `taken` is finite, so some number is unused.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = extension ? fmt::format("{} ({}).{}", stem, n, *extension) : fmt::format("{} ({})", stem, n);
    if (!taken.contains(base::to_lower_full(candidate))) return candidate;
  }
}

// Returns an open descriptor that the caller must close. Pipes, sockets and devices are refused; a
// directory passes and is left for the copy to deal with.
store::Result<int> open_source(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. It is removed again
    // once the type is known.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    // A socket cannot be opened at all; it is still no file.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      return store::fail(not_a_file());
    return errno_failure(error);
  }
  struct stat info {};
  // Checks the opened descriptor instead of the path, so the answer holds even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return errno_failure(error);
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    ::close(fd);
    return store::fail(not_a_file());
  }
  // Reads of the file itself may wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Returns the tab as stored, including the file name it ended up with. The title, folder and path
// are checked before anything is written.
store::Result<store::Tab> import_tab(store::Library& library, const ImportRequest& request) {
  store::Tab tab;
  tab.title = std::string(base::trim_white_space(request.title));
  if (tab.title.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  tab.artist = std::string(base::trim_white_space(request.artist));
  tab.folder_id = request.folder_id;
  if (request.folder_id) LIBRARY_TRY(folder_is_for_tabs(library.connection, *request.folder_id));
  std::optional<std::string> name = source_file_name(request.path);
  if (!name) return store::fail(not_a_file());
  // Must come before the listing, which would fail on a folder that does not exist yet.
  LIBRARY_TRY(store::create_folder_tree(library.tabs_folder));

  std::set<std::string> taken;
  LIBRARY_TRY_ASSIGN(auto entries, folder_entry_names(library.tabs_folder));
  for (const auto& entry : entries) taken.insert(base::to_lower_full(entry));
  LIBRARY_TRY_ASSIGN(auto stored, stored_file_names(library.connection));
  for (const auto& file_name : stored) taken.insert(base::to_lower_full(file_name));

  // The copy waits under a hidden name until its row has committed; the
  // source is opened only once that file exists.
  tab.id = store::new_id();
  tab.created_at = store::now_ms();
  // The copy callback can only return an error code, so the fuller error from opening the source
  // travels out through this variable.
  std::optional<LibraryError> source_failure;
  auto staged = store::StagedFile::write(library.tabs_folder, tab.id, [&](int out) -> std::error_code {
    auto in = open_source(request.path);
    if (!in) {
      source_failure = in.error();
      // Only stops the write; the caller is given source_failure instead of this code.
      return std::make_error_code(std::errc::io_error);
    }
    std::error_code copied = store::copy_all_bytes(*in, out);
    ::close(*in);
    return copied;
  });
  if (!staged) return store::fail(source_failure ? *source_failure : staged.error());
  tab.file_name = free_file_name(*name, taken);
  LIBRARY_TRY(store::insert_tab(library.connection, tab));
  store::reach_file_step(store::FileStep::Committed);
  // May change tab.file_name and update the row to match, so the tab is returned only after this
  // step.
  LIBRARY_TRY(name_tab_file(library, tab, *staged, *name, taken));
  return tab;
}

// Loads a whole regular file, at most kMaxFileBytes. Directories are refused here too, unlike in
// open_source.
store::Result<std::string> read_file_for_interface(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    struct stat info {};
    // The type of the path is looked at whatever the open error was, so anything other than a
    // regular file gives NotAFile instead of a system error.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return store::fail(store::LibraryErrorKind::NotAFile);
    return errno_failure(error);
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_failure(errno);
  if (!S_ISREG(info.st_mode)) return store::fail(store::LibraryErrorKind::NotAFile);
  if (static_cast<std::uint64_t>(info.st_size) > store::kMaxFileBytes)
    return store::fail(store::LibraryErrorKind::FileTooLarge);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The file may grow after fstat: never read past the limit and one byte.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  // The buffer has one byte more than the file. For a 10-byte file the first read can fill 10 of
  // 11, and the next finds the end without growing the buffer.
  std::size_t have = 0;
  for (;;) {
    // A full buffer means the file grew. It doubles, 11 to 22 for example, but stops at one byte
    // past the limit; filling that byte proves the file too large.
    if (have == bytes.size()) {
      if (have > store::kMaxFileBytes) return store::fail(store::LibraryErrorKind::FileTooLarge);
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, store::kMaxFileBytes + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failure(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > store::kMaxFileBytes) return store::fail(store::LibraryErrorKind::FileTooLarge);
  // Cuts off the unused tail, which still holds the zero bytes of the buffer.
  bytes.resize(have);
  return bytes;
}

namespace {

Answer bytes_answer(std::string& bytes) { return Answer::raw_bytes(std::move(bytes)); }

// Reading a library file: find its path under the lock, read it after.
template <class Locate>
Answer read_library_file(App& app, Locate locate) {
  auto held = hold_library(app, locate);
  // There are two ways to fail before reading: the library could not be held at all, or it was
  // held and the lookup of the path failed.
  if (held.refused) return read_error(std::move(*held.refused), false);
  if (!*held.result) return read_error(held.result->error());
  auto bytes = read_file_for_interface(**held.result);
  if (!bytes) return read_error(bytes.error());
  return bytes_answer(*bytes);
}

}  // namespace

void install_tab_import_and_reading(Dispatcher& d) {
  set_async(d, "library_import_tab", [](const Args& args) -> Job {
    // Braced values are evaluated from left to right, so with several bad arguments the first of
    // path, title, artist and folderId is the one reported.
    ImportRequest request{args.text("path"), args.text("title"), args.text("artist"), args.opt_text("folderId")};
    return [request](App& app) {
      return change_to(app, [&](Library& l) { return import_tab(l, request); },
                       [](store::Tab& tab) {
                         JsonOut out;
                         write_tab(out, tab);
                         return text_answer(out);
                       });
    };
  });
  set_async(d, "library_read_tab", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) { return read_library_file(app, [&](Library& l) { return store::tab_file_path(l, id); }); };
  });
  set_async(d, "library_read_exercise", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) {
      return read_library_file(app, [&](Library& l) { return store::exercise_file_path(l, id); });
    };
  });
  set_async(
      d, "library_read_file",
      [](const Args& args) -> Job {
        std::string path = args.text("path");
        // Works from the path alone and leaves the App unused, so nothing of the library is held
        // while the file is read.
        return [path](App&) {
          auto bytes = read_file_for_interface(path);
          if (!bytes) return Answer::failure(store::library_error_display(bytes.error()));
          return bytes_answer(*bytes);
        };
      },
      false);
}

}  // namespace chordova::app::library_service
