/*
 * Describes sound packs as JSON for the interface. A pack whose contents loaded is described from
 * its manifest, and one without contents gets the same keys with empty or null values, so the
 * reader can treat both alike.
 */
#include "app/playback/pack_index.h"

#include "base/text.h"

namespace chordova::app::playback {

using base::Json;

// Empty when the path has no last component. Bytes that aren't valid UTF-8 are replaced, so the
// result can always go into JSON.
std::string pack_folder_name(const std::filesystem::path& folder) {
  auto name = base::last_path_component(folder.native());
  if (!name) return {};
  return base::decode_utf8_lossy(*name);
}

namespace {

Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// Needs pack.contents to be set. It takes over the object that pack_json began, so folder stays
// the first key added.
Json loaded_json(Json out, const packs::Pack& pack) {
  const packs::Manifest& m = pack.contents->manifest;
  out["id"] = m.id;
  out["name"] = m.name;
  out["version"] = m.version;
  out["licence"] = m.licence;
  out["credits"] = texts(m.credits);
  out["shipped"] = pack.shipped;
  Json instruments = Json::array();
  for (const packs::Instrument& i : m.instruments) {
    Json entry = Json::object();
    entry["id"] = i.id;
    entry["name"] = i.name;
    entry["role"] = i.role;
    entry["uses"] = texts(i.uses);
    instruments.push_back(std::move(entry));
  }
  out["instruments"] = std::move(instruments);
  Json tones = Json::array();
  for (const packs::Tone& t : m.tones) {
    Json entry = Json::object();
    entry["id"] = t.id;
    entry["name"] = t.name;
    entry["use"] = t.use;
    tones.push_back(std::move(entry));
  }
  out["tones"] = std::move(tones);
  // Written even for a loaded pack, so null here tells it apart from one with a reason.
  out["broken"] = nullptr;
  return out;
}

}  // namespace

Json pack_json(const packs::Pack& pack) {
  Json out = Json::object();
  const std::string folder = pack_folder_name(pack.folder);
  out["folder"] = folder;
  if (pack.contents) return loaded_json(std::move(out), pack);
  out["id"] = nullptr;
  // Without a manifest there is no name, so the folder's name stands in, while id stays null.
  out["name"] = folder;
  out["version"] = "";
  out["licence"] = "";
  out["credits"] = Json::array();
  out["shipped"] = pack.shipped;
  out["instruments"] = Json::array();
  out["tones"] = Json::array();
  out["broken"] = pack.broken ? Json(*pack.broken) : Json(nullptr);
  return out;
}

Json packs_index(const Sounds& sounds) {
  const packs::PackRegistry registry = sounds.load_registry();
  Json out = Json::array();
  for (const packs::Pack& pack : registry.packs) out.push_back(pack_json(pack));
  return out;
}

Json beats_kit_pack(Sounds& sounds) {
  // The text is copied while the lock is held, and the lock ends with this statement, so the JSON
  // is built without it.
  std::optional<std::string> id = *sounds.kit_pack.lock();
  return id ? Json(std::move(*id)) : Json(nullptr);
}

}  // namespace chordova::app::playback
