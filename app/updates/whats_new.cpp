/*
 * Stores the running version as JSON in the seen file, creating its folder first; without a path
 * it does nothing, and a failure never reaches the caller.
 */
#include "app/updates/whats_new.h"

#include "base/file_write.h"
#include "base/log.h"
#include "base/strict_json.h"

namespace chordova::app::updates {

void remember_seen_version(const WhatsNew& whats_new) {
  if (!whats_new.seen_file) return;
  std::error_code error;
  // Passing error makes a failure land there instead of being thrown.
  std::filesystem::create_directories(whats_new.seen_file->parent_path(), error);
  if (!error) {
    base::Json j = {{"version", whats_new.running.text()}};
    error = base::write_file_whole(*whats_new.seen_file, j.dump() + "\n");
  }
  if (error)
    base::log_warn("chordova_lib::whats_new", "What's New: the version shown could not be remembered: {}",
                   error.message());
}

}  // namespace chordova::app::updates
