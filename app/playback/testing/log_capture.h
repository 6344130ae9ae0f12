// The log file of one test.
#pragma once

#include "base/test_log_capture.h"

namespace chordova::app::playback::testing {

using LogCapture = base::TestLogCapture;

}  // namespace chordova::app::playback::testing
