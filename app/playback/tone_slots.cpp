/*
 * Turns a tone named in a pack's manifest into data the engine can use, in two stages. Preparation
 * looks the tone up, reads and checks its files and copies its settings, stopping at the first
 * fault with a text that names it. Chain building then makes a chain for each kept tone at a given
 * sample rate, and there a fault costs only that one tone. The fingerprint covers the same files
 * through their metadata, so it can be taken without reading them.
 */
#include "app/playback/tone_slots.h"

#include <fmt/format.h>

#include "app/playback/audio.h"
#include "engine/tone_chain.h"
#include "base/log.h"
#include "base/text.h"
#include "packs/decode.h"
#include "packs/pack_path.h"

namespace chordova::app::playback {
namespace {

// The pointer leads into the manifest and is valid only as long as the registry's pack is.
const packs::Tone* find_tone(const packs::Manifest& manifest, std::string_view id) {
  for (const packs::Tone& t : manifest.tones) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Checks the model only as far as being a JSON object with an "architecture" member. The text is
// returned as it was read, since the parsed form serves the check alone.
base::Expected<std::string, std::string> read_model(const packs::LoadedPack& pack, const std::string& amp) {
  auto bytes = packs::read_pack_sample_file(pack.folder, "", amp);
  if (!bytes) return base::unexpected(fmt::format("Amp model cannot be read: {} ({})", amp, bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  // Tested before parsing so that wrong encoding gets its own message; the parser would reject it
  // as well, but without telling it from broken JSON.
  if (!base::is_valid_utf8(text)) {
    return base::unexpected(
        fmt::format("Amp model cannot be read: {} ({})", amp, "stream did not contain valid UTF-8"));
  }
  auto json = base::Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("architecture"))
    return base::unexpected(fmt::format("Amp model is no Neural Amp Modeler file: {}", amp));
  return text;
}

base::Expected<engine::CabinetResponse, std::string> read_cabinet(const packs::LoadedPack& pack, const std::string& cab) {
  auto bytes = packs::read_pack_sample_file(pack.folder, "", cab);
  if (!bytes) return base::unexpected(fmt::format("Cabinet cannot be read: {} ({})", cab, bytes.error()));
  auto decoded = packs::decode_sample(cab, *bytes);
  if (!decoded) return base::unexpected(fmt::format("Cabinet cannot be read: {} ({})", cab, decoded.error()));
  // A file can decode without fault and still hold no frames, which is reported apart from a read
  // failure.
  if (decoded->frames.empty()) return base::unexpected(fmt::format("Cabinet holds no sound: {}", cab));
  return engine::CabinetResponse{std::move(decoded->frames), decoded->sample_rate};
}

}  // namespace

std::optional<FileFingerprint> tone_fingerprint(const packs::PackRegistry& registry, std::string_view pack,
                                                std::string_view tone) {
  const packs::Pack* found = registry.find(pack);
  if (found == nullptr) return std::nullopt;
  const packs::Tone* t = find_tone(found->contents->manifest, tone);
  if (t == nullptr) return std::nullopt;
  std::vector<std::string> files;
  // The amp comes before the cabinet, and this order must stay fixed because the hash depends on
  // it. A tone with neither file is fingerprinted over pack.json alone.
  for (const auto& path : {t->amp, t->cab}) {
    if (!path) continue;
    auto rel = packs::resolve_pack_path("", *path);
    // One path that does not resolve voids the whole fingerprint, so no hash is made from only
    // part of the tone's files.
    if (!rel) return std::nullopt;
    files.push_back(std::move(*rel));
  }
  return files_fingerprint(*found->contents, files);
}

base::Expected<engine::PreparedTone, std::string> prepare_tone(const packs::PackRegistry& registry,
                                                                std::string_view pack, std::string_view tone) {
  const packs::Pack* found = registry.find(pack);
  if (found == nullptr) return base::unexpected(fmt::format("The pack \"{}\" is missing", pack));
  const packs::LoadedPack& loaded = *found->contents;
  const packs::Tone* t = find_tone(loaded.manifest, tone);
  if (t == nullptr) return base::unexpected(fmt::format("The pack has no tone \"{}\"", tone));

  engine::PreparedTone out;
  out.id = t->id;
  out.use = t->use;
  // A tone without an amp or cabinet is valid: the matching field stays unset and no file is read
  // for it.
  if (t->amp) {
    auto model = read_model(loaded, *t->amp);
    if (!model) return base::unexpected(model.error());
    out.amp_model = std::move(*model);
  }
  if (t->cab) {
    auto cabinet = read_cabinet(loaded, *t->cab);
    if (!cabinet) return base::unexpected(cabinet.error());
    out.cabinet = std::move(*cabinet);
  }
  out.reverb_mix = t->reverb.mix;
  out.reverb_size = t->reverb.size;
  out.eq_low = t->eq.low;
  out.eq_mid = t->eq.mid;
  out.eq_high = t->eq.high;
  out.input_db = t->input_db;
  out.output_db = t->output_db;
  return out;
}

// Builds a separate chain for each entry, even when two channels share one prepared tone.
std::vector<engine::ChannelChain> setup_tone_slot(const std::vector<KeptTone>& tones, std::uint32_t rate) {
  std::vector<engine::ChannelChain> chains;
  for (const KeptTone& kept : tones) {
    auto chain = engine::build_tone_chain(kept.tone, rate);
    if (!chain) {
      base::log_error(kAudioTarget, "tone {} › {} not set up: {}", kept.pack, kept.tone->id, chain.error());
      // The result can be shorter than the input, so a chain is matched by its channel and not by
      // its position. If tones on channels 0, 63 and 1 are given and the second fails, the result
      // holds channels 0 and 1.
      continue;
    }
    chains.emplace_back(kept.channel, std::make_shared<engine::ToneChain>(std::move(*chain)));
  }
  return chains;
}

}  // namespace chordova::app::playback
