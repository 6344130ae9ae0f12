/*
 * Loads a SoundFont bank from a file descriptor or a path and makes synthesizers from it, handing
 * errors on as text.
 */
#include "engine/soundfont_synth.h"

#include "fontvoice/binary_reader.h"

namespace chordova::engine {

// Const, so one shared source can make several synthesizers from the same bank_.
base::Expected<std::unique_ptr<Synthesizer>, std::string> SoundFontSource::make(std::uint32_t rate) const {
  fontvoice::SynthesizerSettings settings;
  // The setting is signed, so a rate above 0x7FFFFFFF is clamped instead of turning negative.
  settings.sample_rate = static_cast<std::int32_t>(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
  settings.block_size = 64;
  settings.maximum_polyphony = 128;
  settings.with_effects = false;
  auto synth = fontvoice::synthesizer_new(bank_, settings);
  if (!synth) return base::unexpected(synth.error().debug_text());
  return std::unique_ptr<Synthesizer>(std::make_unique<SoundFontSynthesizer>(std::move(*synth)));
}

base::Expected<std::shared_ptr<const SoundFontSource>, std::string> read_soundfont_source(int fd) {
  fontvoice::FdSource source(fd);
  auto bank = fontvoice::read_soundfont(source);
  if (!bank) return base::unexpected(bank.error().debug_text());
  return std::shared_ptr<const SoundFontSource>(std::make_shared<SoundFontSource>(std::move(*bank)));
}

base::Expected<std::shared_ptr<const SoundFontSource>, std::string> load_soundfont_source(
    const std::filesystem::path& path) {
  auto bank = fontvoice::read_soundfont_file(path);
  // This error is passed on as it is, unlike the one from read_soundfont, which needs
  // debug_text().
  if (!bank) return base::unexpected(bank.error());
  return std::shared_ptr<const SoundFontSource>(std::make_shared<SoundFontSource>(std::move(*bank)));
}

}  // namespace chordova::engine
