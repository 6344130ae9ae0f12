// SFZ instruments: the text preparation (comments, #include, #define), the
// sections with their inheritance, and the opcodes this program plays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace chordova::packs {

enum class SfzTrigger : std::uint8_t { Attack = 0, Release = 1 };
enum class SfzLoopMode : std::uint8_t { NoLoop = 0, OneShot = 1, Continuous = 2, Sustain = 3 };

struct SfzRange {
  std::uint8_t low = 0;
  std::uint8_t high = 127;
  bool operator==(const SfzRange&) const = default;
};

struct SfzRandom {
  float low = 0.0f;
  float high = 1.0f;
  bool operator==(const SfzRandom&) const = default;
};

struct SfzRegion {
  std::string sample;  // relative to the SFZ folder, "/"-separated, default_path in front
  std::uint8_t lokey = 0;
  std::uint8_t hikey = 127;
  std::uint8_t pitch_keycenter = 60;
  std::uint8_t lovel = 1;
  std::uint8_t hivel = 127;
  std::int32_t tune = 0;
  float volume = 0.0f;
  std::uint32_t offset = 0;
  std::optional<float> release;
  std::optional<SfzRandom> random;
  std::uint32_t seq_length = 1;
  std::uint32_t seq_position = 1;
  SfzTrigger trigger = SfzTrigger::Attack;
  SfzLoopMode loop_mode = SfzLoopMode::NoLoop;
  std::optional<std::uint32_t> loop_start;
  std::optional<std::uint32_t> loop_end;  // inclusive
  std::optional<SfzRange> cc102;
  std::optional<SfzRange> cc103;
  std::optional<SfzRange> cc104;

  bool operator==(const SfzRegion&) const = default;
};

// A region while its opcodes are applied: the region and the mark of a
// region that no key plays.
struct SfzRegionDraft {
  SfzRegion region;
  bool no_key = false;
};

struct SfzContext {
  std::filesystem::path pack_folder;
  std::string sfz_folder;  // pack-relative, empty at the top of the pack
  std::vector<std::string>* includes = nullptr;
};

struct SfzPrepared {
  std::string text;
  std::uint32_t include_count = 0;
  std::vector<std::pair<std::string, std::string>> defines;  // longest name first
};

inline constexpr std::size_t kMaxSfzPreparedBytes = 16'777'216;
inline constexpr std::uint32_t kMaxSfzIncludes = 256;
inline constexpr unsigned kMaxSfzIncludeDepth = 16;

base::Expected<std::vector<SfzRegion>, std::string> parse_sfz(std::string_view text, SfzContext& context);

base::Expected<void, std::string> preprocess_sfz(std::string_view text, SfzContext& context, SfzPrepared& prepared,
                                                 unsigned depth);

// Notes the include, finds it relative to the SFZ folder and reads it as text.
base::Expected<std::string, std::string> read_sfz_include(SfzContext& context, std::string_view path);

// Sets a field, skips an unknown opcode, or answers "Bad value for {}: {}".
base::Expected<void, std::string> apply_sfz_opcode(SfzRegionDraft& draft, std::string_view name,
                                                   std::string_view value);

// A MIDI key from a number below 128 or a note name such as c4, Db4, a#-1.
std::optional<std::uint8_t> parse_note_name(std::string_view text);

}  // namespace chordova::packs
