#include "app/playback/beats_kit.h"

#include "base/log.h"
#include "engine/pack_sampler.h"
#include "packs/load.h"

namespace chordova::app::playback {
namespace {

struct KitChoice {
  const packs::Pack* pack = nullptr;
  std::size_t index = 0;
};

std::optional<KitChoice> find_kit(const packs::PackRegistry& registry) {
  for (const packs::Pack& pack : registry.packs) {
    if (!pack.shipped || !pack.contents) continue;
    const auto& instruments = pack.contents->manifest.instruments;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      if (instruments[i].role == "drums") return KitChoice{&pack, i};
    }
  }
  return std::nullopt;
}

std::uint32_t output_rate(Audio& audio) { return audio.output.lock_ignoring_poison()->sample_rate; }

}  // namespace

std::optional<std::string> send_drum_sampler(Audio& audio, std::shared_ptr<const packs::LoadedInstrument> kit) {
  std::uint32_t rate = output_rate(audio);
  while (true) {
    if (rate == 0) return std::string("no output device");
    std::unique_ptr<engine::PackSampler> sampler = engine::sampler_new({kit}, {}, rate);
    auto output = audio.output.lock_ignoring_poison();
    if (output->sample_rate != rate) {
      rate = output->sample_rate;
      continue;  // the lock is released before the old sampler is freed
    }
    auto ends = audio.rings.lock_ignoring_poison();
    return push_locked(*ends, engine::EngineCommand::set_drum_sampler(std::move(sampler)));
  }
}

void load_beats_kit(Sounds& sounds, Audio* audio, const EventOut& events) {
  auto fail = [](std::string_view reason) {
    base::log_warn(kSoundsTarget, "the drum beats play on the built-in drums, without their kit: {}", reason);
  };
  const packs::PackRegistry registry = sounds.load_registry();
  const std::optional<KitChoice> choice = find_kit(registry);
  if (!choice) return fail("no pack Chordova ships has a drum kit");
  const packs::LoadedPack& pack = *choice->pack->contents;
  const SoundKey key{pack.manifest.id, pack.manifest.instruments[choice->index].id};
  const std::optional<FileFingerprint> fingerprint = instrument_fingerprint(registry, key.first, key.second);

  std::shared_ptr<const packs::LoadedInstrument> kit = find_cached_instrument(sounds.instrument_cache, key, fingerprint);
  if (!kit) kit = find_cached_instrument(sounds.kit_cache, key, fingerprint);
  if (!kit) {
    auto loaded = packs::load_pack_instruments(pack, choice->index);
    if (!loaded) return fail(loaded.error());
    kit = std::make_shared<const packs::LoadedInstrument>(std::move(*loaded));
  }
  if (audio == nullptr) return fail(kNoAudioOutput);
  if (auto error = send_drum_sampler(*audio, kit)) return fail(*error);

  *sounds.kit_pack.lock() = key.first;
  {
    auto entries = sounds.kit_cache.lock();
    entries->clear();
    if (fingerprint) (*entries)[key] = {*fingerprint, kit};
  }
  base::log_info(kSoundsTarget, "drum kit loaded for the drum beats");
  if (events) events("beats-kit", base::Json(key.first));
}

}  // namespace chordova::app::playback
