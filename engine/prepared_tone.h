// A pack tone read and checked, ready for building channel chains at any
// rate. Shared read-only by the tone cache, the request and every chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chordova::engine {

struct CabinetResponse {
  std::vector<float> frames;  // mono
  std::uint32_t rate = 0;     // 0: the engine's rate
};

struct PreparedTone {
  std::string id;  // the tone's identity in messages
  std::string use;
  std::optional<std::string> amp_model;  // the model's JSON text
  std::optional<CabinetResponse> cabinet;
  float reverb_mix = 0;
  float reverb_size = 0;
  float eq_low = 0, eq_mid = 0, eq_high = 0;  // dB
  float input_db = 0;
  float output_db = 0;
};

}  // namespace chordova::engine
