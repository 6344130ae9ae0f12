// Instrument loading: one pack instrument's distinct samples decoded on
// worker threads, its regions turned into what the sampler plays.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "packs/loaded_instrument.h"
#include "packs/pack.h"

namespace chordova::packs {

// The hardware threads the system reports online; 4 when it cannot tell.
unsigned sample_decoder_threads() noexcept;

// How many paths each worker takes: max(1, ceil(paths / threads)).
std::size_t sample_chunk_size(std::size_t paths, unsigned threads) noexcept;

base::Expected<LoadedInstrument, std::string> load_pack_instruments(const LoadedPack& pack, std::size_t index);
// As above with a given number of hardware threads.
base::Expected<LoadedInstrument, std::string> load_pack_instruments(const LoadedPack& pack, std::size_t index,
                                                                    unsigned threads);

// Each path's sample in order, or the text of the first that fails.
base::Expected<std::vector<LoadedSample>, std::string> load_instrument_samples(const std::filesystem::path& pack,
                                                                               std::string_view sfz_folder,
                                                                               std::span<const std::string> paths);

// The drum keys of a kit from its regions: what attack regions cover, then
// the fallback table's substitutes among those keys.
DrumKeys build_drum_keys(const std::vector<LoadedRegion>& regions);

// The cycle lengths and places of the regions: random siblings share one
// cycle, other regions keep their own round robin.
void assign_turns(const std::vector<SfzRegion>& regions, std::vector<LoadedRegion>& loaded);

}  // namespace chordova::packs
