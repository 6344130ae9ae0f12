/*
 * Turns the slots of a piece into one sampler that the engine plays. The readers check the JSON
 * arguments, and load_sound_slots then resolves the slots in order through the caches or from
 * disk, prepares the tones, records what the owner uses, prunes two caches and sends the sampler.
 * A counter in Sounds is shared between requests: each takes a number at its start and gives up at
 * its next check once the counter has moved on. A slot that fails becomes an error text in its
 * place and leaves the others running.
 */
#include "app/playback/sound_slots.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/playback/beats_kit.h"
#include "app/playback/tone_slots.h"
#include "base/log.h"
#include "engine/pack_sampler.h"
#include "packs/load.h"

namespace chordova::app::playback {
namespace {

using Clock = std::chrono::steady_clock;
using SlotAnswers = std::vector<std::optional<std::string>>;

// A null slot reads as an empty optional and not as an error, so a gap keeps its position in the
// list and the answers still line up.
Read<std::optional<SlotJson>> read_slot(const Json& value) {
  if (value.is_null()) return std::optional<SlotJson>();
  auto record = base::RecordReader::open(value, "struct SlotJson", {{"pack"}, {"instrument"}});
  if (!record) return base::unexpected(record.error());
  auto pack = record->read("pack", base::json_string);
  if (!pack) return base::unexpected(pack.error());
  auto instrument = record->read("instrument", base::json_string);
  if (!instrument) return base::unexpected(instrument.error());
  return std::optional<SlotJson>(SlotJson{std::move(*pack), std::move(*instrument)});
}

Read<ToneSlotJson> read_tone_slot(const Json& value) {
  auto record = base::RecordReader::open(value, "struct ToneSlotJson", {{"channel"}, {"pack"}, {"tone"}});
  if (!record) return base::unexpected(record.error());
  // Read as an unsigned byte, so 256 is refused here instead of wrapping to 0.
  auto channel = record->read("channel", base::json_u8);
  if (!channel) return base::unexpected(channel.error());
  auto pack = record->read("pack", base::json_string);
  if (!pack) return base::unexpected(pack.error());
  auto tone = record->read("tone", base::json_string);
  if (!tone) return base::unexpected(tone.error());
  return ToneSlotJson{*channel, std::move(*pack), std::move(*tone)};
}

// On a match, index is the position of the first instrument with this id; on a miss it ends at
// m.instruments.size(). The pointer refers into m and must not outlive it.
const packs::Instrument* find_instrument(const packs::Manifest& m, std::string_view id, std::size_t& index) {
  for (index = 0; index < m.instruments.size(); ++index) {
    if (m.instruments[index].id == id) return &m.instruments[index];
  }
  return nullptr;
}

// The registry's pack and instrument of one slot, loaded.
base::Expected<std::shared_ptr<const packs::LoadedInstrument>, std::string> load_slot(
    const packs::PackRegistry& registry, const SlotJson& slot) {
  const packs::Pack* pack = registry.find(slot.pack);
  if (pack == nullptr) return base::unexpected(fmt::format("The pack \"{}\" is missing", slot.pack));
  std::size_t index = 0;
  // Only the index is needed here, because the loader takes a position; the returned pointer just
  // tells whether the instrument exists.
  if (find_instrument(pack->contents->manifest, slot.instrument, index) == nullptr)
    return base::unexpected(fmt::format("The pack has no instrument \"{}\"", slot.instrument));
  auto loaded = packs::load_pack_instruments(*pack->contents, index);
  if (!loaded) return base::unexpected(std::move(loaded.error()));
  return std::make_shared<const packs::LoadedInstrument>(std::move(*loaded));
}

// One run of load_sound_slots. It holds a reference, so it must not outlive the Sounds it was made
// from.
struct Request {
  Sounds& sounds;
  std::uint64_t number;
  // True as soon as another request has raised the counter: number 5 is current while the counter
  // reads 5 and stale once it reads 6.
  bool superseded() const { return sounds.prepare_count.load() != number; }
};

// Erasing an absent key does nothing, so callers need not look first. The lock lasts for this one
// statement.
template <class Cache>
void remove_entry(Cache& cache, const SoundKey& key) {
  cache.lock()->erase(key);
}

// Drops the entries whose key is not in the set, under one lock. Sounds still held through a
// shared pointer elsewhere stay alive.
template <class Cache>
void keep_only(Cache& cache, const std::set<SoundKey>& keys) {
  auto entries = cache.lock();
  std::erase_if(*entries, [&](const auto& entry) { return !keys.contains(entry.first); });
}

}  // namespace

std::string channel_list(const std::vector<engine::ChannelChain>& chains) {
  std::string out = "[";
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(chains[i].first);
  }
  return out + "]";
}

Read<std::vector<std::optional<SlotJson>>> read_slots(const Json& value) { return base::read_list(value, read_slot); }

Read<std::vector<ToneSlotJson>> read_tone_slots(const Json& value) {
  if (value.is_null()) return std::vector<ToneSlotJson>();
  return base::read_list(value, read_tone_slot);
}

Read<SoundOwner> read_sound_owner(const Json& value) {
  if (value.is_null()) return SoundOwner::None;
  // The index follows the order of the names given here, so the mapping below must change with the
  // list. None has no name and comes only from null.
  auto index = read_unit_variant(value, {"tab", "reference"});
  if (!index) return base::unexpected(index.error());
  return *index == 0 ? SoundOwner::Tab : SoundOwner::Reference;
}

// Whole-request errors are a newer request, no audio, a zero output rate or a failed push; a bad
// slot is reported in its answer. A bad tone is only logged.
base::Expected<SlotAnswers, std::string> load_sound_slots(Sounds& sounds, Audio* audio,
                                                          const std::vector<std::optional<SlotJson>>& slots,
                                                          const std::vector<ToneSlotJson>& tones, SoundOwner owner,
                                                          const PrepareOptions& options) {
  // 1, 2
  const Request request{sounds, sounds.prepare_count.fetch_add(1) + 1};
  const Clock::time_point started = Clock::now();
  const std::string superseded(kSuperseded);
  // Loaded once, so the slots and tones of this request are looked up in the same set of packs.
  const packs::PackRegistry registry = sounds.load_registry();

  // 3: the instruments, slot by slot.
  std::vector<std::shared_ptr<const packs::LoadedInstrument>> instruments;
  // Includes slots that fail to load but not empty ones; it becomes the owner's list of used
  // sounds.
  std::vector<SoundKey> instrument_keys;
  SlotAnswers answers;
  for (const std::optional<SlotJson>& slot : slots) {
    if (request.superseded()) return base::unexpected(superseded);
    if (!slot) {
      // The placeholder keeps instruments the same length as slots, so later slots do not shift.
      instruments.push_back(empty_instrument());
      answers.emplace_back();
      continue;
    }
    const SoundKey key{slot->pack, slot->instrument};
    instrument_keys.push_back(key);
    // Taken before loading: if a file changes during the load, the stored entry carries the old
    // fingerprint and no longer matches next time.
    const std::optional<FileFingerprint> fingerprint = instrument_fingerprint(registry, key.first, key.second);
    std::shared_ptr<const packs::LoadedInstrument> found =
        find_cached_instrument(sounds.instrument_cache, key, fingerprint);
    // The kit cache is only read. A hit is stored in the instrument cache below under the same
    // key.
    if (!found) found = find_cached_instrument(sounds.kit_cache, key, fingerprint);
    // May hold a null pointer for a moment; the next line replaces it with the result of a load.
    base::Expected<std::shared_ptr<const packs::LoadedInstrument>, std::string> got = found;
    if (!found) got = load_slot(registry, *slot);
    // The answer is appended later, so answers.size() is still this slot's index. The hook also
    // runs after a failed load.
    if (options.slot_loaded) options.slot_loaded(answers.size());
    // Sits between load and store, so a stale request does not add this slot to the cache.
    if (request.superseded()) return base::unexpected(superseded);
    if (got) {
      // Must copy the pointer before the next line moves it. Without a fingerprint a later change
      // could not be noticed, so nothing is stored.
      if (fingerprint) store_cached(sounds.instrument_cache, key, *fingerprint, *got);
      instruments.push_back(std::move(*got));
      answers.emplace_back();
    } else {
      base::log_error(kSoundsTarget, "instrument {} › {} not loaded: {}", key.first, key.second, got.error());
      // Removes an entry left from an earlier load whose files have since changed.
      remove_entry(sounds.instrument_cache, key);
      instruments.push_back(empty_instrument());
      answers.emplace_back(got.error());
    }
  }
  // 4
  if (request.superseded()) return base::unexpected(superseded);

  // 5: the tones, without a check in between.
  std::vector<KeptTone> kept;
  std::vector<SoundKey> tone_keys;
  for (const ToneSlotJson& slot : tones) {
    const SoundKey key{slot.pack, slot.tone};
    tone_keys.push_back(key);
    const std::optional<FileFingerprint> fingerprint = tone_fingerprint(registry, key.first, key.second);
    std::shared_ptr<const engine::PreparedTone> tone;
    if (fingerprint) {
      // The lock ends with this block, so it is not held while a tone is prepared.
      auto entries = sounds.tone_cache.lock();
      auto it = entries->find(key);
      if (it != entries->end() && it->second.fingerprint == *fingerprint) tone = it->second.value;
    }
    if (!tone) {
      auto prepared = prepare_tone(registry, key.first, key.second);
      if (!prepared) {
        base::log_error(kSoundsTarget, "tone {} › {} not loaded: {}", key.first, key.second, prepared.error());
        remove_entry(sounds.tone_cache, key);
        // The tone is left out of kept, so no chain is set up for it, while its key stays in
        // tone_keys.
        continue;
      }
      tone = std::make_shared<const engine::PreparedTone>(std::move(*prepared));
    }
    // Copies the pointer before it is moved into kept below.
    if (fingerprint) (*sounds.tone_cache.lock())[key] = {*fingerprint, tone};
    kept.push_back({slot.pack, slot.channel, std::move(tone)});
  }
  // 6
  if (request.superseded()) return base::unexpected(superseded);

  // 7, 8: this owner's sounds, then the caches pruned to every owner's.
  std::set<SoundKey> used_instruments, used_tones;
  {
    auto in_use = sounds.sounds_in_use.lock();
    (*in_use)[owner] = {std::move(instrument_keys), std::move(tone_keys)};
    for (const auto& [who, owned] : *in_use) {
      used_instruments.insert(owned.instruments.begin(), owned.instruments.end());
      used_tones.insert(owned.tones.begin(), owned.tones.end());
    }
  }
  keep_only(sounds.instrument_cache, used_instruments);
  keep_only(sounds.tone_cache, used_tones);

  // 9
  const auto loaded = std::count_if(instruments.begin(), instruments.end(),
                                    [](const auto& i) { return !i->regions.empty(); });

  // 10 to 14: build outside the locks, send under them at an unchanged rate.
  if (audio == nullptr) return base::unexpected(std::string(kNoAudioOutput));
  // Only the rate is copied under the lock; building the sampler takes place without it.
  std::uint32_t rate = audio->output.lock_ignoring_poison()->sample_rate;
  std::vector<engine::ChannelChain> chains;
  // Repeats until the rate used for building is still the output's rate. If it was built for 48000
  // and the output now runs at 44100, the sampler is dropped and built again; a rate that fell to
  // 0 ends the request at the top of the loop.
  while (true) {
    if (rate == 0) return base::unexpected(std::string(kNoOutputDevice));
    chains = setup_tone_slot(kept, rate);
    std::unique_ptr<engine::PackSampler> sampler = engine::sampler_new(instruments, chains, rate);
    auto output = audio->output.lock_ignoring_poison();
    if (output->sample_rate != rate) {
      rate = output->sample_rate;
      continue;
    }
    // Checked with the output locked, which stays locked through the push. A newer request needs
    // the same lock to send, so its sampler arrives after this one.
    if (request.superseded()) return base::unexpected(superseded);
    auto ends = audio->rings.lock_ignoring_poison();
    if (auto error = push_locked(*ends, engine::EngineCommand::set_instrument_sampler(std::move(sampler))))
      return base::unexpected(std::move(*error));
    break;
  }

  // 15, 16, 17
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  base::log_info(kSoundsTarget, "{} instruments loaded, tones on channels {}, in {} ms", loaded,
                 channel_list(chains), elapsed.count());
  // Both locks were released when the loop ended, so the wait does not hold up the output or the
  // rings.
  audio->bank.wait_for(options.bank_wait);
  return answers;
}

}  // namespace chordova::app::playback
