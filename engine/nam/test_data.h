// The amp-model files among the test data: reference models, their input
// signals and outputs as raw floats, and the example models.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/test_temp_folder.h"

namespace chordova::nam::testing {

inline const std::string kNamData = std::string(CHORDOVA_TESTDATA_DIR) + "/nam/";
inline const std::string kNamReference = kNamData + "reference/";

// A file of native-endian 32-bit floats; empty when it cannot be read.
inline std::vector<float> read_f32(const std::string& path) {
  const std::string bytes = base::read_whole_file(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// The text of a reference model such as "wavenet_small.nam".
inline std::string reference_model(const std::string& name) {
  return base::read_whole_file(kNamReference + "models/" + name);
}

}  // namespace chordova::nam::testing
