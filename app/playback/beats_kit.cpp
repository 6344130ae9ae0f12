/*
 * Finds the first drum kit among the shipped packs, gets its instrument from a cache or from the
 * pack, and pushes a sampler built from it to the engine. `load_beats_kit` runs these steps in
 * order and publishes the pack id only after the push succeeded, so `kit_pack` and the event name
 * a kit the engine was sent. Each failure goes through one exit that clears `kit_pack` and sends
 * null.
 */
#include "app/playback/beats_kit.h"

#include "base/log.h"
#include "engine/pack_sampler.h"
#include "packs/load.h"

namespace chordova::app::playback {
namespace {

// Borrows from the registry searched, which must outlive the choice.
struct KitChoice {
  const packs::Pack* pack = nullptr;
  std::size_t index = 0;
};

std::optional<KitChoice> find_kit(const packs::PackRegistry& registry) {
  for (const packs::Pack& pack : registry.packs) {
    // A pack without contents has no manifest to search, so it is passed over like one that isn't
    // shipped.
    if (!pack.shipped || !pack.contents) continue;
    const auto& instruments = pack.contents->manifest.instruments;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      if (instruments[i].role == "drums") return KitChoice{&pack, i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<engine::PackSampler> make_drum_sampler(std::shared_ptr<const packs::LoadedInstrument> kit,
                                                       std::uint32_t rate) {
  return engine::sampler_new({std::move(kit)}, {}, rate);
}

std::optional<std::string> send_drum_sampler(Audio& audio, std::shared_ptr<const packs::LoadedInstrument> kit,
                                             const DrumSamplerMaker& make) {
  return push_built_for_output_rate(
      audio,
      [&](std::uint32_t rate) -> base::Expected<std::unique_ptr<engine::PackSampler>, std::string> {
        // May run more than once if the output's rate moves during a build, so `kit` is copied
        // here, not moved.
        return make(kit, rate);
      },
      [](std::unique_ptr<engine::PackSampler> sampler) {
        return engine::EngineCommand::set_drum_sampler(std::move(sampler));
      });
}

void load_beats_kit(Sounds& sounds, Audio* audio, const EventOut& events, const DrumSamplerMaker& make) {
  // The interface drops whatever kit it showed as soon as it hears null.
  auto fail = [&](std::string_view reason) {
    base::log_warn(kSoundsTarget, "the drum beats play on the built-in drums, without their kit: {}", reason);
    sounds.kit_pack.lock()->reset();
    if (events) events("beats-kit", base::Json(nullptr));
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
  // Checked after loading, so a kit that can't be loaded is reported with its own error even
  // without an output.
  if (audio == nullptr) return fail(kNoAudioOutput);
  if (auto error = send_drum_sampler(*audio, kit, make)) return fail(*error);

  *sounds.kit_pack.lock() = key.first;
  {
    auto entries = sounds.kit_cache.lock();
    // After this the cache holds at most the new kit; without a fingerprint to match it by later,
    // it stays empty.
    entries->clear();
    if (fingerprint) (*entries)[key] = {*fingerprint, kit};
  }
  base::log_info(kSoundsTarget, "drum kit loaded for the drum beats");
  if (events) events("beats-kit", base::Json(key.first));
}

}  // namespace chordova::app::playback
