/*
 * Takes a bank from its path to the engine: the file is opened, a supplied reader turns the
 * descriptor into a synthesizer source, and synthesizers built from it are pushed as one command.
 * The first step to fail ends the load with its text. The outcome then becomes one log line and
 * one bank status.
 */
#include "app/playback/general_midi_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "engine/soundfont_synth.h"
#include "base/log.h"

namespace chordova::app::playback {
namespace {

// Owns the descriptor and cannot be copied, so it is closed once. A failed open leaves a negative
// value, which the destructor skips.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Builds the synthesizer for the output's rate and pushes it while that rate still holds.
std::optional<std::string> send_synth(Audio& audio, std::shared_ptr<const engine::SynthesizerSource> source) {
  // The build may run again when the rate moves, so it shares `source` and must not move from it.
  return push_built_for_output_rate(
      audio, [&](std::uint32_t rate) { return engine::create_gm_synth(source, rate); },
      [](auto synth) { return engine::EngineCommand::set_general_midi(std::move(synth)); });
}

std::optional<std::string> load(const base::Expected<std::filesystem::path, std::string>& bank_path, Audio& audio,
                                const BankReader& read_bank) {
  if (!bank_path) return bank_path.error();
  OpenFile file(*bank_path);
  if (file.fd() < 0) return fmt::format("{}: {}", bank_path->string(), std::strerror(errno));
  // The descriptor closes when this function returns, so a source that lives longer must not
  // depend on it.
  auto source = read_bank(file.fd());
  if (!source) return source.error();
  return send_synth(audio, std::move(*source));
}

}  // namespace

BankReader soundfont_bank_reader() {
  return [](int fd) -> base::Expected<std::shared_ptr<const engine::SynthesizerSource>, std::string> {
    auto source = engine::read_soundfont_source(fd);
    if (!source) return base::unexpected(source.error());
    return std::shared_ptr<const engine::SynthesizerSource>(*source);
  };
}

void load_general_midi_bank(const base::Expected<std::filesystem::path, std::string>& bank_path, Audio& audio,
                            const BankReader& read_bank) {
  const std::optional<std::string> error = load(bank_path, audio, read_bank);
  // Both branches settle the status, so whoever waits on it is released after a failure too.
  if (error) {
    base::log_error(kAudioTarget, "General-MIDI bank not loaded: {}", *error);
    audio.bank.set({BankStatus::State::Failed, *error});
  } else {
    base::log_info(kAudioTarget, "General-MIDI bank loaded");
    audio.bank.set({BankStatus::State::Loaded, {}});
  }
}

}  // namespace chordova::app::playback
