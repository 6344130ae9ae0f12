// The one error of reading and building a bank, with the debug text that the
// bank loader logs and keeps as the failure text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace chordova::fontvoice {

// A RIFF chunk id; bytes outside printable ASCII are stored as '?'.
struct FourCc {
  std::array<char, 4> chars{'?', '?', '?', '?'};

  static FourCc from_bytes(const unsigned char* bytes) noexcept;
  static FourCc of(std::string_view text) noexcept;  // exactly four characters
  std::string_view view() const noexcept { return {chars.data(), 4}; }
  bool operator==(std::string_view text) const noexcept { return view() == text; }
  friend bool operator==(const FourCc&, const FourCc&) = default;
  // The four characters between double quotes.
  std::string debug_text() const;
};

struct SoundFontError {
  enum class Kind {
    IoError,
    RiffChunkNotFound,
    InvalidRiffChunkType,
    ListChunkNotFound,
    InvalidListChunkType,
    ListContainsUnknownId,
    SampleDataNotFound,
    UnsupportedSampleFormat,
    SubChunkNotFound,
    InvalidPresetList,
    InvalidInstrumentId,
    InvalidPreset,
    PresetNotFound,
    InvalidInstrumentList,
    InvalidSampleId,
    InvalidInstrument,
    InstrumentNotFound,
    InvalidSampleHeaderList,
    InvalidZoneList,
    ZoneNotFound,
    InvalidGeneratorList,
    SanityCheckFailed,
  };

  Kind kind = Kind::IoError;
  std::string message;   // IoError
  FourCc expected;       // InvalidRiffChunkType, InvalidListChunkType
  FourCc actual;         // the same two, ListContainsUnknownId, SubChunkNotFound
  uint64_t first = 0;    // preset_id, instrument_id, or the index of InvalidPreset/InvalidInstrument
  uint64_t second = 0;   // instrument_id, sample_id

  static SoundFontError of(Kind kind) {
    SoundFontError e;
    e.kind = kind;
    return e;
  }
  static SoundFontError io(std::string message);
  static SoundFontError wrong_type(Kind kind, std::string_view expected, FourCc actual);
  static SoundFontError with_id(Kind kind, FourCc id);
  static SoundFontError with_index(Kind kind, uint64_t index);
  static SoundFontError with_pair(Kind kind, uint64_t first, uint64_t second);

  // The variant's name, with its fields as `Name { a: 1, b: 2 }` or `Name(x)`.
  std::string debug_text() const;
};

std::string_view kind_name(SoundFontError::Kind kind) noexcept;

}  // namespace chordova::fontvoice
