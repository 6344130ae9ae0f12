// Until the engine builds tone chains, every tone plays without one.
#include "app/playback/tone_chain_builder.h"

namespace chordova::app::playback {

base::Expected<std::shared_ptr<engine::ToneChain>, std::string> build_tone_chain(
    std::shared_ptr<const engine::PreparedTone>, std::uint32_t) {
  return base::unexpected(std::string("tone chains are not available"));
}

}  // namespace chordova::app::playback
