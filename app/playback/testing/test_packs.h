// Small packs on disk for the sound tests: a pitched instrument, a drum kit
// and tones whose files the test chooses.
#pragma once

#include <filesystem>
#include <string>

#include "packs/test_support.h"

namespace chordova::app::playback::testing {

inline std::string tiny_wav() {
  using namespace packs::testing;
  return make_wav({}, pcm16({0, 8000, 16000, 8000, 0, -8000, -16000, -8000, 0, 4000}));
}

// A pack with instrument "lead" (electric) and "kit" (drums), each one
// sample, plus the tones given as JSON members of "tones".
inline void write_test_pack(const std::filesystem::path& folder, const std::string& id,
                            const std::string& tones = "[]") {
  using packs::testing::write_file;
  write_file(folder / "pack.json",
             R"({"format": 1, "id": ")" + id + R"(", "name": "Test )" + id +
                 R"(", "version": "2.0", "licence": "CC0", "credits": ["Someone"],
                 "instruments": [
                   {"id": "lead", "name": "Lead", "role": "electric", "sfz": "lead.sfz", "uses": ["clean"]},
                   {"id": "kit", "name": "Kit", "role": "drums", "sfz": "kit/kit.sfz"}],
                 "tones": )" + tones + "}");
  write_file(folder / "lead.sfz", "<region> sample=s/lead.wav pitch_keycenter=60\n");
  write_file(folder / "kit/kit.sfz", "<region> sample=kick.wav key=36\n");
  write_file(folder / "s/lead.wav", tiny_wav());
  write_file(folder / "kit/kick.wav", tiny_wav());
}

}  // namespace chordova::app::playback::testing
