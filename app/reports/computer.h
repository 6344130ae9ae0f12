// The computer a problem report describes: machine, system, graphics with
// their screens, and sound cards, gathered from the system's own files in the
// profiler's shape and reduced to a fixed set of members. Serial numbers and
// machine ids are never read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/reports/problem_report.h"
#include "base/strict_json.h"

namespace chordova::app::reports {

struct FieldRow {
  const char* from;  // the profiler's key
  const char* to;    // the description's key
};

// The rows present in `object`, in table order; texts without the words.
base::Json pick_fields(const base::Json& object, const std::vector<FieldRow>& table,
                       const std::vector<std::string>& words);

// One graphics element with its `screens`.
base::Json describe_display(const base::Json& element, const std::vector<std::string>& words);

// {mac, macos, displays, audio} of a profiler answer (null when none).
base::Json describe_computer(const base::Json& answer, const std::vector<std::string>& words);

// The profiler's answer built from the files under `root`: DMI, cpuinfo,
// meminfo, os-release, the kernel's release, the DRM connectors and ALSA's
// cards.
base::Json profiler_answer(const std::filesystem::path& root);

// A fresh personal word list and the description of the machine under `root`.
ComputerFacts run_system_profiler(const std::filesystem::path& root = "/");

}  // namespace chordova::app::reports
