// The General MIDI bank loader: reads the shipped SoundFont once, builds the
// engine's four synthesizers for the output's current rate (again when the
// rate moved meanwhile), sends them to the engine and settles the bank status.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/playback/audio.h"
#include "base/expected.h"
#include "engine/general_midi.h"

namespace chordova::app::playback {

inline constexpr std::string_view kGeneralMidiBank = "soundfont/FluidR3_GM.sf2";

// Reads a bank from an open file into a synthesizer source, or the reader's
// error in its debug form.
using BankReader =
    std::function<base::Expected<std::shared_ptr<const engine::SynthesizerSource>, std::string>(int fd)>;

// The SoundFont reader of the synthesizer.
BankReader soundfont_bank_reader();

// The whole load: logs "General-MIDI bank loaded" or "General-MIDI bank not
// loaded: {}" and sets the bank status of `audio`.
void load_general_midi_bank(const base::Expected<std::filesystem::path, std::string>& bank_path, Audio& audio,
                            const BankReader& read_bank);

}  // namespace chordova::app::playback
