// The sound packs' shared state as start-up registers it: the user's pack
// folder and the shipped one; the instrument caches and the grooves' kit
// start empty and are filled by the pack and kit loaders.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace chordova::app::playback {

struct Sounds {
  std::optional<std::filesystem::path> user_packs;     // <data>/Sound Packs
  std::optional<std::filesystem::path> shipped_packs;  // <resources>/packs
  std::mutex kit_lock;
  std::optional<std::string> kit_pack;  // the pack whose drum kit the grooves play on
};

}  // namespace chordova::app::playback
