// The engine's builder of a channel's tone chain from a prepared tone, as
// pack preparation calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.h"
#include "engine/pack_sampler.h"
#include "engine/prepared_tone.h"

namespace chordova::app::playback {

// A chain for `rate` holding a share of `tone`, or why it cannot be built.
base::Expected<std::shared_ptr<engine::ToneChain>, std::string> build_tone_chain(
    std::shared_ptr<const engine::PreparedTone> tone, std::uint32_t rate);

}  // namespace chordova::app::playback
