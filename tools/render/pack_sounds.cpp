/*
 * Turns references to pack folders into decoded instruments, tone chains and the engine's
 * samplers. Text becomes a reference, load_pack_instrument reads that folder's manifest and
 * decodes one instrument, and the sampler builders pass the result to engine::sampler_new.
 * build_instrument_sampler first gives equal references one shared slot, then has
 * build_slot_sampler load them in that same order, so the slot numbers it returns match the
 * sampler's. The first failure ends a build and comes back as a message.
 */
#include "tools/render/pack_sounds.h"

#include <algorithm>
#include <system_error>

#include "app/playback/tone_slots.h"
#include "packs/load.h"
#include "packs/pack.h"

namespace chordova::render {

PackInstrumentRef parse_pack_instrument(std::string_view text) {
  // The last colon is the one tried, so a folder may hold colons itself: "/a:b/pack:lead" splits
  // into "/a:b/pack" and "lead".
  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::error_code ignored;
    const std::filesystem::path folder(text.substr(0, colon));
    // A folder whose full name holds the colon wins over the split. The error_code overloads
    // answer false when a lookup fails instead of throwing, so a path that doesn't exist falls
    // through to the whole-text case and fails later, at loading.
    if (std::filesystem::is_directory(folder, ignored) &&
        !std::filesystem::is_directory(std::filesystem::path(text), ignored)) {
      return {folder, std::string(text.substr(colon + 1))};
    }
  }
  return {std::filesystem::path(text), {}};
}

base::Expected<std::shared_ptr<const packs::LoadedInstrument>, std::string> load_pack_instrument(
    const PackInstrumentRef& ref, bool kit) {
  auto pack = packs::load_pack_manifest(ref.pack);
  if (!pack) return base::unexpected(ref.pack.string() + ": " + pack.error());
  const auto& list = pack->manifest.instruments;
  auto wanted = [&](const packs::Instrument& i) {
    // A given id decides alone: the role is not looked at, even when a kit is wanted.
    if (!ref.instrument.empty()) return i.id == ref.instrument;
    return !kit || i.role == "drums";
  };
  const auto found = std::find_if(list.begin(), list.end(), wanted);
  if (found == list.end()) {
    const std::string what = !ref.instrument.empty() ? "no instrument \"" + ref.instrument + "\""
                             : kit                   ? std::string("no drum kit")
                                                     : std::string("no instruments");
    return base::unexpected(ref.pack.string() + ": " + what);
  }
  // The loader takes a position in the manifest's list. `list` refers into `pack`, so the pack
  // must stay alive and unmoved until here.
  auto loaded = packs::load_pack_instruments(*pack, static_cast<std::size_t>(found - list.begin()));
  if (!loaded) return base::unexpected(ref.pack.string() + ": " + loaded.error());
  return std::make_shared<const packs::LoadedInstrument>(std::move(*loaded));
}

base::Expected<engine::ChannelChain, std::string> build_tone(std::uint8_t channel, const PackInstrumentRef& tone,
                                                             std::uint32_t rate) {
  auto pack = packs::load_pack_manifest(tone.pack);
  if (!pack) return base::unexpected(tone.pack.string() + ": " + pack.error());
  // Copied out because the manifest is moved into the registry two lines down, while prepare_tone
  // still needs the id.
  const std::string id = pack->manifest.id;
  packs::PackRegistry registry;
  registry.packs.push_back({tone.pack, true, std::move(*pack), std::nullopt});
  auto prepared = app::playback::prepare_tone(registry, id, tone.instrument);
  if (!prepared) return base::unexpected(tone.pack.string() + ": " + prepared.error());
  auto chain = engine::build_tone_chain(std::make_shared<const engine::PreparedTone>(std::move(*prepared)), rate);
  if (!chain) return base::unexpected(tone.pack.string() + ": " + chain.error());
  return engine::ChannelChain{channel, std::make_shared<engine::ToneChain>(std::move(*chain))};
}

base::Expected<std::unique_ptr<engine::PackSampler>, std::string> build_slot_sampler(
    const std::vector<PackInstrumentRef>& slots, std::uint32_t rate, std::vector<engine::ChannelChain> chains) {
  std::vector<std::shared_ptr<const packs::LoadedInstrument>> instruments;
  for (const PackInstrumentRef& ref : slots) {
    // With `kit` false, a reference without an id takes the pack's first instrument whatever its
    // role.
    auto loaded = load_pack_instrument(ref, false);
    if (!loaded) return base::unexpected(loaded.error());
    instruments.push_back(std::move(*loaded));
  }
  return engine::sampler_new(std::move(instruments), std::move(chains), rate);
}

base::Expected<InstrumentSampler, std::string> build_instrument_sampler(const std::vector<ChannelInstrument>& channels,
                                                                        std::uint32_t rate) {
  std::vector<PackInstrumentRef> slots;
  std::vector<engine::ChannelChain> chains;
  InstrumentSampler out;
  for (const ChannelInstrument& c : channels) {
    if (c.channel >= engine::kChannels) return base::unexpected("no channel " + std::to_string(c.channel));
    // Chains belong to channels, not slots, so two channels can share one instrument and still
    // play through different tones.
    if (c.tone) {
      auto chain = build_tone(c.channel, *c.tone, rate);
      if (!chain) return base::unexpected(chain.error());
      chains.push_back(std::move(*chain));
    }
    auto at = std::find(slots.begin(), slots.end(), c.instrument);
    if (at == slots.end()) {
      // A slot number is stored in a std::uint8_t, so 0 to 255 fit and a 257th distinct instrument
      // would wrap to 0. Channels that repeat a known instrument are still accepted at 256.
      if (slots.size() == 256) return base::unexpected(std::string("more than 256 instruments"));
      at = slots.insert(slots.end(), c.instrument);
    }
    out.sampled.emplace_back(c.channel, static_cast<std::uint8_t>(at - slots.begin()));
  }
  auto sampler = build_slot_sampler(slots, rate, std::move(chains));
  if (!sampler) return base::unexpected(sampler.error());
  out.sampler = std::move(*sampler);
  return out;
}

base::Expected<std::unique_ptr<engine::PackSampler>, std::string> build_kit_sampler(const PackInstrumentRef& kit,
                                                                                    std::uint32_t rate) {
  auto loaded = load_pack_instrument(kit, true);
  if (!loaded) return base::unexpected(loaded.error());
  return engine::sampler_new({std::move(*loaded)}, {}, rate);
}

}  // namespace chordova::render
