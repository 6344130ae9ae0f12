// A private PulseAudio daemon for tests: its own runtime and home folders in a
// temporary folder, a unix socket there, and null sinks at chosen rates. Tests
// plug and unplug devices with modules, record a sink's monitor, and stop or
// restart the daemon.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::testing {

struct NullSink {
  std::string name;         // the sink's name; its monitor is "<name>.monitor"
  std::string description;  // what listings show
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
};

// A recording, with when its frames came: each read of parec's output, the
// monotonic time it came and how many frames had come by then.
struct Recording {
  struct Arrival {
    double monotonic_ns;
    std::uint64_t frames;
  };
  std::vector<float> samples;  // interleaved
  std::vector<Arrival> arrivals;

  // The rate the frames came at by the monotonic clock, fitted over those
  // from from_frame to to_frame: the sink's own speed while it played them,
  // whatever its `nominal` rate (an idle sink sends in bursts).
  double frames_per_second(std::uint64_t from_frame, std::uint64_t to_frame, std::uint32_t nominal) const;
  // When the sink played `frame`, on the monotonic clock in nanoseconds, up
  // to the constant delay of the monitor and parec: the earliest that any
  // read of the next half second puts it at the `nominal` rate. A sink whose
  // timeline slips (a late processing cycle that is not caught up) shows here
  // and not in the frame count. NaN when no read came after the frame.
  double played_ns(std::uint64_t frame, std::uint32_t nominal) const;
};

struct ProcessResult {
  int exit_code = -1;
  std::string output;  // standard output
};

class PulseServer {
 public:
  // Starts the daemon with `sinks` (the first becomes the default) and waits
  // until it answers. Errors are texts; a missing pulseaudio says so.
  //
  // An idle null sink works in two-second blocks, so a new stream's first
  // callbacks would come late; each null sink made here therefore gets a
  // silent low-latency keeper stream (pacat) that keeps it running.
  //
  // The daemon and its helpers are killed when the thread that started them
  // ends (also when the test dies), so start and restart from a thread that
  // lives as long as the server is needed.
  //
  // Without keepers (for measuring the server's own load) the sinks idle as
  // they would on a desktop.
  static base::Expected<std::unique_ptr<PulseServer>, std::string> start(std::vector<NullSink> sinks,
                                                                          bool keepers = true);
  // The same, served by PipeWire's PulseAudio server (pipewire, wireplumber
  // and pipewire-pulse on a private session bus), as most desktops run it.
  static base::Expected<std::unique_ptr<PulseServer>, std::string> start_pipewire(std::vector<NullSink> sinks,
                                                                                   bool keepers = true);
  // start_pipewire when the variable CHORDOVA_SOUND_SERVER is "pipewire",
  // else start (for benchmarks run on either server).
  static base::Expected<std::unique_ptr<PulseServer>, std::string> start_chosen(std::vector<NullSink> sinks,
                                                                                 bool keepers = true);

  ~PulseServer();  // stops the daemon and removes the folder
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<folder>/native", for PulseOptions::server or PULSE_SERVER.
  const std::string& server() const { return server_; }
  const std::filesystem::path& folder() const { return folder_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // SIGTERM, then SIGKILL when it does not end within two seconds.
  void stop();
  // SIGKILL, as if the daemon crashed.
  void kill();
  // Starts the daemon again with the same sinks and socket; waits until it answers.
  base::Expected<void, std::string> restart();

  // pactl against this daemon.
  ProcessResult pactl(const std::vector<std::string>& args) const;
  // Returns the module's index.
  base::Expected<std::uint32_t, std::string> load_module(const std::string& name, const std::string& args);
  base::Expected<void, std::string> unload_module(std::uint32_t index);
  // A null sink as a module; returns the module's index.
  base::Expected<std::uint32_t, std::string> add_null_sink(const NullSink& sink);

  // A microphone: module-pipe-source reading float32 from a FIFO in the
  // folder. Returns the module's index; feed it with feed_source.
  base::Expected<std::uint32_t, std::string> add_pipe_source(const NullSink& source);
  // Writes interleaved float32 samples into the FIFO of the pipe source `name`.
  base::Expected<void, std::string> feed_source(const std::string& name, const std::vector<float>& samples) const;

  // Records `source` (e.g. "x.monitor") with parec as float32 at `rate` and
  // `channels`: waits until parec's own recording stream is on the server (an
  // error when it never comes), runs `play`, and returns the interleaved
  // samples once they hold `seconds` of sound, however long parec takes.
  base::Expected<std::vector<float>, std::string> record_while(const std::string& source, double seconds,
                                                               std::uint32_t rate, std::uint16_t channels,
                                                               const std::function<void()>& play) const;
  // record_while, also keeping when the frames came.
  base::Expected<Recording, std::string> record_timed_while(const std::string& source, double seconds,
                                                            std::uint32_t rate, std::uint16_t channels,
                                                            const std::function<void()>& play) const;
  // When the server's graph let a cycle go by because a client was late, on
  // the monotonic clock in nanoseconds, as its log tells so far: what the
  // sink plays moves then without an under-run reaching the streams.
  // PipeWire logs these; PulseAudio has no such graph (empty). A line that
  // tells of one without a readable time is an error.
  base::Expected<std::vector<double>, std::string> skipped_cycles_ns() const;

  // record_while with nothing to play.
  base::Expected<std::vector<float>, std::string> record(const std::string& source, double seconds,
                                                         std::uint32_t rate, std::uint16_t channels) const;

 private:
  PulseServer() = default;
  base::Expected<void, std::string> launch();
  base::Expected<void, std::string> launch_pipewire();
  base::Expected<void, std::string> wait_until_answering(pid_t daemon, const std::string& log);
  std::vector<std::string> environment() const;

  void start_keeper(const NullSink& sink);
  void wait_for_keepers();
  void end_keepers();
  void end_helpers();

  std::filesystem::path folder_;
  std::string server_;
  pid_t pid_ = -1;
  bool pipewire_ = false;
  std::vector<pid_t> helpers_;  // PipeWire's bus, daemon and session manager
  std::vector<NullSink> sinks_;  // those of the start script
  bool keepers_wanted_ = true;
  std::vector<pid_t> keepers_;
};

// The null-sink module arguments for `sink`.
std::string null_sink_arguments(const NullSink& sink);

}  // namespace chordova::testing
