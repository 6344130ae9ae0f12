// The engine's metronome mode: the metronome's triggers played inside each
// chunk of the render callback, and its stop as the commands need it.
#pragma once

#include <cstdint>

namespace chordova::engine {

struct Engine;

// Plays the metronome's ticks inside [cursor, chunk_end), rendering up to
// each one; leaves `cursor` at the last tick.
void metronome_step(Engine& engine, std::uint64_t block_start, std::uint64_t chunk_end,
                    std::uint64_t& cursor) noexcept;

// Stops a running metronome at frame f (silence, status with jump) and
// leaves metronome mode in every case.
void stop_metronome(Engine& engine, std::uint64_t f) noexcept;
// The same stop without status, staying in metronome mode.
void stop_metronome_quiet(Engine& engine, std::uint64_t f) noexcept;

}  // namespace chordova::engine
