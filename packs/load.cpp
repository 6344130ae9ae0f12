/*
 * Turns one checked pack instrument into samples and regions the sampler can play. The distinct
 * sample paths are numbered in order of first use, cut into chunks and decoded on worker threads,
 * each writing an answer slot of its own. After the join the slots are read in chunk order, so
 * sample numbers and the reported error do not depend on which thread ends first. Regions are then
 * converted, which needs the decoded frame counts, given their turns and, for drums, summed up in
 * a key map.
 */
#include "packs/load.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/voice_bank.h"
#include "packs/pack_path.h"

namespace chordova::packs {

namespace {

using base::unexpected;
using SampleList = base::Expected<std::vector<LoadedSample>, std::string>;

// What one worker leaves for the joining thread.
struct ChunkAnswer {
  // Empty until the worker has an answer; a filled one holds either the chunk's samples or the
  // text of its first failure.
  std::optional<SampleList> samples;
  bool abnormal = false;
};

// An exception that left a thread's function would end the process, so whatever is thrown here
// becomes `abnormal` and the joining thread reports it as an ordinary error.
void sample_thread_main(const std::filesystem::path& pack, std::string_view sfz_folder,
                        std::span<const std::string> paths, ChunkAnswer& answer) noexcept {
  try {
    answer.samples.emplace(load_instrument_samples(pack, sfz_folder, paths));
  } catch (...) {
    answer.samples.reset();
    answer.abnormal = true;
  }
}

using GroupKey = std::array<int, 15>;

// A missing range gives -1, which no controller value can equal.
int range_part(const std::optional<SfzRange>& r, int which) {
  if (!r) return -1;
  return which == 0 ? r->low : r->high;
}

// Regions with equal keys are siblings and share one random cycle. The 15 parts are six for keys,
// velocities and trigger, then three for each of the three controllers. Sample, volume and tuning
// are left out, so siblings may differ in them.
GroupKey sibling_key(const SfzRegion& r) {
  return {r.lokey, r.hikey, r.pitch_keycenter, r.lovel, r.hivel, static_cast<int>(r.trigger),
          r.cc102 ? 1 : 0, range_part(r.cc102, 0), range_part(r.cc102, 1),
          r.cc103 ? 1 : 0, range_part(r.cc103, 0), range_part(r.cc103, 1),
          r.cc104 ? 1 : 0, range_part(r.cc104, 0), range_part(r.cc104, 1)};
}

std::uint8_t cap255(std::size_t v) { return static_cast<std::uint8_t>(std::min<std::size_t>(v, 255)); }

ControllerRange controller(const std::optional<SfzRange>& r) {
  if (!r) return {};
  return {true, r->low, r->high};
}

// `frames` is the length of the decoded sample, needed to cut the loop end to what exists.
LoadedRegion convert(const SfzRegion& r, std::size_t sample, std::size_t frames) {
  LoadedRegion out;
  out.sample = sample;
  const bool looping = r.loop_mode == SfzLoopMode::Continuous || r.loop_mode == SfzLoopMode::Sustain;
  // Both loop points must be written; with either missing, the region keeps the default of no
  // loop.
  if (looping && r.loop_start && r.loop_end) {
    // The inclusive end + 1 in 64 bits: a written end of 4,294,967,295 must not wrap.
    const std::uint64_t end = std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(*r.loop_end) + 1);
    out.loop_start = *r.loop_start;
    out.loop_end = static_cast<std::uint32_t>(end);
    // A start at or past the cut end gives no loop: start 600 and written end 999 in a 500-frame
    // sample compare 600 < 500.
    out.loops = *r.loop_start < end;
  }
  out.offset = r.offset;
  out.tune = r.tune;
  // Decibels to a linear factor: 0 gives 1.0 and -6 gives about 0.501.
  out.gain = static_cast<float>(std::pow(10.0, static_cast<double>(r.volume) / 20.0));
  out.release = r.release.value_or(0.0f);
  if (r.cc103) {
    out.cc103_low = r.cc103->low;
    out.cc103_high = r.cc103->high;
  }
  out.cc102 = controller(r.cc102);
  out.cc104 = controller(r.cc104);
  out.release_trigger = r.trigger == SfzTrigger::Release;
  out.lokey = r.lokey;
  out.hikey = r.hikey;
  out.pitch_keycenter = r.pitch_keycenter;
  out.lovel = r.lovel;
  out.hivel = r.hivel;
  return out;
}

}  // namespace

unsigned sample_decoder_threads() noexcept {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 when it cannot tell, which must not be cast to unsigned.
  return online > 0 ? static_cast<unsigned>(online) : 4u;
}

// Rounds up so that the chunks never outnumber the threads: 10 paths on 8 threads give (10 + 7) /
// 8 = 2, thus 5 chunks. Zero threads count as one, and the result is at least 1 because the caller
// divides by it.
std::size_t sample_chunk_size(std::size_t paths, unsigned threads) noexcept {
  const std::size_t t = std::max(threads, 1u);
  return std::max<std::size_t>(1, (paths + t - 1) / t);
}

base::Expected<std::vector<LoadedSample>, std::string> load_instrument_samples(const std::filesystem::path& pack,
                                                                               std::string_view sfz_folder,
                                                                               std::span<const std::string> paths) {
  std::vector<LoadedSample> out;
  out.reserve(paths.size());
  // One read buffer for the chunk, as large as its largest file from the
  // start: growing it file by file would fault its pages in again each time.
  ReadBuffer scratch;
  std::uint64_t largest = 0;
  // This pass only measures. A path that does not resolve or is no regular file is passed over,
  // and its error comes from the loading loop below, in path order.
  for (const std::string& path : paths) {
    auto rel = resolve_pack_path(sfz_folder, path);
    struct stat status {};
    if (rel && ::stat((pack / *rel).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(status.st_size));
    }
  }
  // The cap bounds the reservation however large a file claims to be.
  scratch.reserve(static_cast<std::size_t>(std::min(largest, kMaxPackFileBytes)));
  for (const std::string& path : paths) {
    auto sample = load_pack_sample(pack, sfz_folder, path, scratch);
    if (!sample) return unexpected(std::move(sample.error()));
    out.push_back(std::move(*sample));
  }
  return out;
}

// `loaded` must already hold one entry for each region, at the same index. The first pass gathers
// the low ends of each sibling group; the second gives each region its group's size and its rank
// by low end. Lows of 0.66, 0.0 and 0.33 get places 3, 1 and 2 of 3.
void assign_turns(const std::vector<SfzRegion>& regions, std::vector<LoadedRegion>& loaded) {
  std::map<GroupKey, std::vector<float>> random_lows;
  for (const SfzRegion& r : regions) {
    if (r.random) random_lows[sibling_key(r)].push_back(r.random->low);
  }
  // The binary search below needs the lows sorted.
  for (auto& [key, lows] : random_lows) std::sort(lows.begin(), lows.end());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const SfzRegion& r = regions[i];
    if (r.random) {
      const auto& lows = random_lows[sibling_key(r)];
      // Counts the strictly smaller lows, so siblings with equal lows get the same place.
      const auto smaller = std::lower_bound(lows.begin(), lows.end(), r.random->low) - lows.begin();
      loaded[i].seq_length = cap255(lows.size());
      loaded[i].seq_position = cap255(static_cast<std::size_t>(smaller) + 1);
    } else {
      loaded[i].seq_length = cap255(r.seq_length);
      loaded[i].seq_position = cap255(r.seq_position);
    }
  }
}

// Works in two steps: `covered` records what attack regions reach, then uncovered keys borrow from
// it. Substitutes are looked up in `covered`, not in `keys`, so a borrowed key never serves as a
// substitute itself.
DrumKeys build_drum_keys(const std::vector<LoadedRegion>& regions) {
  std::array<bool, 128> covered{};
  for (const LoadedRegion& r : regions) {
    if (r.release_trigger) continue;
    // The bound of 128 keeps a larger `hikey` from writing past the array.
    for (int k = r.lokey; k <= r.hikey && k < 128; ++k) covered[k] = true;
  }
  DrumKeys keys{};
  for (int k = 0; k < 128; ++k) {
    if (covered[k]) keys[k] = {true, static_cast<std::uint8_t>(k)};
  }
  for (const engine::DrumSubstitute& row : engine::drum_substitute_table()) {
    if (keys[row.key].playable) continue;
    // The row's order is its preference: the first covered substitute wins.
    for (std::uint8_t i = 0; i < row.count; ++i) {
      if (covered[row.substitutes[i]]) {
        keys[row.key] = {true, row.substitutes[i]};
        break;
      }
    }
  }
  return keys;
}

base::Expected<LoadedInstrument, std::string> load_pack_instruments(const LoadedPack& pack, std::size_t index) {
  return load_pack_instruments(pack, index, sample_decoder_threads());
}

base::Expected<LoadedInstrument, std::string> load_pack_instruments(const LoadedPack& pack, std::size_t index,
                                                                    unsigned threads) {
  // 1. The instrument.
  if (index >= pack.manifest.instruments.size() || index >= pack.sfz_instruments.size()) {
    return unexpected(std::string("No such instrument"));
  }
  const Instrument& instrument = pack.manifest.instruments[index];
  const std::vector<SfzRegion>& regions = pack.sfz_instruments[index].regions;

  // 2. The SFZ folder.
  auto rel = resolve_pack_path("", instrument.sfz);
  if (!rel) return unexpected(rel.error());
  const std::string sfz_folder = parent_folder(*rel);

  // 3. Distinct samples in order of first use.
  std::vector<std::string> work;
  std::vector<std::size_t> sample_of(regions.size());
  {
    // The keys view the regions' own strings, which stay put; views into `work` could dangle when
    // it grows.
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      // `work.size()` is the number a new path is about to get. A path seen before keeps its first
      // number, and nothing is added.
      auto [it, fresh] = seen.try_emplace(regions[i].sample, work.size());
      if (fresh) work.push_back(regions[i].sample);
      sample_of[i] = it->second;
    }
  }

  // 4-6. Chunks on worker threads, joined in chunk order.
  const std::size_t chunk = sample_chunk_size(work.size(), threads);
  // With 11 paths and 3 threads a chunk is 4 paths, giving 3 chunks of 4, 4 and 3.
  const std::size_t chunks = work.empty() ? 0 : (work.size() + chunk - 1) / chunk;
  // Sized before any thread starts, because workers hold references to their elements. Each writes
  // only its own, so no lock is needed.
  std::vector<ChunkAnswer> answers(chunks);
  {
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    const std::span<const std::string> all(work);
    for (std::size_t c = 0; c < chunks; ++c) {
      const auto part = all.subspan(c * chunk, std::min(chunk, work.size() - c * chunk));
      try {
        workers.emplace_back(
            [&pack, &sfz_folder, part, &answer = answers[c]] { sample_thread_main(pack.folder, sfz_folder, part, answer); });
      } catch (const std::system_error&) {
        // The system refused a thread: this chunk is decoded here instead.
        sample_thread_main(pack.folder, sfz_folder, part, answers[c]);
      }
    }
    // Joining makes the workers' writes visible here and ends their use of the captured references
    // before those variables go away.
    for (std::jthread& worker : workers) worker.join();
  }
  LoadedInstrument out;
  out.samples.reserve(work.size());
  // Appending in chunk order restores the order of `work`, which the numbers in `sample_of` rely
  // on. It also makes the earliest failing chunk the one reported.
  for (ChunkAnswer& answer : answers) {
    if (answer.abnormal || !answer.samples) return unexpected(std::string("A sample decoder failed"));
    if (!*answer.samples) return unexpected(std::move(answer.samples->error()));
    for (LoadedSample& s : answer.samples->value()) out.samples.push_back(std::move(s));
  }

  // 7-8. Regions with their turns.
  out.regions.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    out.regions.push_back(convert(regions[i], sample_of[i], out.samples[sample_of[i]].frames.size()));
  }
  // Runs after the loop above because it fills in regions that must already exist.
  assign_turns(regions, out.regions);

  // 9. Drum keys for kits only.
  if (instrument.role == "drums") out.drum_keys = build_drum_keys(out.regions);
  return out;
}

}  // namespace chordova::packs
