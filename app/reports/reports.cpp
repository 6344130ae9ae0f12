#include "app/reports/reports.h"

namespace chordova::app::reports {

base::Json pending_crash_json(const std::optional<PendingRecord>& record) {
  if (!record || (!record->panic && !record->crash)) return nullptr;
  base::Json j = base::Json::object();
  if (record->panic)
    j["panic"] = {{"message", record->panic->message},
                  {"location", record->panic->location},
                  {"thread", record->panic->thread}};
  if (record->crash) {
    const SystemCrash& c = *record->crash;
    j["macos"] = {{"time", c.time},     {"version", c.version}, {"exception", c.exception},
                  {"termination", c.termination}, {"thread", c.thread}, {"frames", c.frames}};
  }
  return j;
}

}  // namespace chordova::app::reports
