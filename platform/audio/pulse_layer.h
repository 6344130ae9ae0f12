// The PulseAudio backend of the device layer, on libpulse's threaded main
// loop. The main loop's thread is the audio thread: it renders straight into
// the server's buffers. When the server goes away the layer reconnects by
// itself, with a growing pause between tries.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/audio/device.h"

namespace chordova::platform::audio {

struct PulseOptions {
  std::string server;  // empty: PULSE_SERVER or the user's default server
  std::string client_name = "Chordova";
  std::chrono::milliseconds retry_first{100};
  std::chrono::milliseconds retry_longest{2000};
};

// Never fails: without a server the layer lists nothing and keeps trying.
// Returns once the first connection attempt succeeded or failed. Once closed,
// the layer lists nothing and opens nothing.
std::unique_ptr<DeviceLayer> open_pulse_layer(const PulseOptions& options = {});

}  // namespace chordova::platform::audio
