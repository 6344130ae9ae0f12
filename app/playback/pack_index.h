// The pack index: every installed pack as the interface lists it, loaded or
// broken, and the pack whose drum kit plays the grooves.
#pragma once

#include <string>

#include "app/playback/sounds.h"
#include "base/strict_json.h"
#include "packs/pack.h"

namespace chordova::app::playback {

// The name of a pack's folder as text; "" when the path ends in no name.
std::string pack_folder_name(const std::filesystem::path& folder);

// {folder, id, name, version, licence, credits, shipped, instruments, tones, broken}
base::Json pack_json(const packs::Pack& pack);

// Every pack of a registry read afresh from the two folders, in registry order.
base::Json packs_index(const Sounds& sounds);

// The kit's pack id as a JSON text, or null while no kit was loaded.
base::Json beats_kit_pack(Sounds& sounds);

}  // namespace chordova::app::playback
