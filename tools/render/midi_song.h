// A standard MIDI file as the engine's song: the tempo map from the file's
// tempo events, its channel messages as channel events, and clicks on the
// beats of its time signatures.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.h"
#include "engine/beats/midi_file.h"
#include "engine/song.h"
#include "tools/render/render_song.h"

namespace chordova::render {

base::Expected<engine::SongInput, std::string> song_input_from_midi(const engine::MidiFile& file);

// Reads `midi` and renders it through the engine; without a bank in the
// options the shipped General MIDI bank of the resource folder plays it.
base::Expected<RenderReport, std::string> render_midi_file(const std::filesystem::path& midi, RenderOptions options,
                                                           const std::filesystem::path& wav);

// <resource folder>/soundfont/FluidR3_GM.sf2
std::filesystem::path default_soundfont();

}  // namespace chordova::render
