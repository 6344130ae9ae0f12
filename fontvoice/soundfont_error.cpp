/*
 * Builds the ids and errors that the bank reader returns, and turns them into text. The factories
 * start from a bare kind and fill in the fields that go with it; debug_text then picks its format
 * by the same kind. Factory and format must therefore agree, since a field filled for a kind that
 * debug_text does not list is left out of the text.
 */
#include "fontvoice/soundfont_error.h"

#include <fmt/format.h>

namespace chordova::fontvoice {

FourCc FourCc::from_bytes(const unsigned char* bytes) noexcept {
  FourCc id;
  for (int i = 0; i < 4; ++i) {
    id.chars[i] = (bytes[i] >= 32 && bytes[i] <= 126) ? static_cast<char>(bytes[i]) : '?';
  }
  return id;
}

FourCc FourCc::of(std::string_view text) noexcept {
  FourCc id;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) id.chars[i] = text[i];
  return id;
}

std::string FourCc::debug_text() const { return fmt::format("\"{}\"", view()); }

SoundFontError SoundFontError::io(std::string message) {
  SoundFontError e = of(Kind::IoError);
  e.message = std::move(message);
  return e;
}

SoundFontError SoundFontError::wrong_type(Kind kind, std::string_view expected, FourCc actual) {
  SoundFontError e = of(kind);
  e.expected = FourCc::of(expected);
  e.actual = actual;
  return e;
}

SoundFontError SoundFontError::with_id(Kind kind, FourCc id) {
  SoundFontError e = of(kind);
  e.actual = id;
  return e;
}

SoundFontError SoundFontError::with_index(Kind kind, uint64_t index) {
  SoundFontError e = of(kind);
  e.first = index;
  return e;
}

// The pair means preset and instrument for InvalidInstrumentId, but instrument and sample for
// InvalidSampleId. The fields are unsigned, so an id of -1 shows up as 18446744073709551615.
SoundFontError SoundFontError::with_pair(Kind kind, uint64_t first, uint64_t second) {
  SoundFontError e = of(kind);
  e.first = first;
  e.second = second;
  return e;
}

std::string_view kind_name(SoundFontError::Kind kind) noexcept {
  using K = SoundFontError::Kind;
  // Without a default label compilers can warn about an enumerator that has no case here; the
  // return after the switch serves values outside the enumeration.
  switch (kind) {
    case K::IoError: return "IoError";
    case K::RiffChunkNotFound: return "RiffChunkNotFound";
    case K::InvalidRiffChunkType: return "InvalidRiffChunkType";
    case K::ListChunkNotFound: return "ListChunkNotFound";
    case K::InvalidListChunkType: return "InvalidListChunkType";
    case K::ListContainsUnknownId: return "ListContainsUnknownId";
    case K::SampleDataNotFound: return "SampleDataNotFound";
    case K::UnsupportedSampleFormat: return "UnsupportedSampleFormat";
    case K::SubChunkNotFound: return "SubChunkNotFound";
    case K::InvalidPresetList: return "InvalidPresetList";
    case K::InvalidInstrumentId: return "InvalidInstrumentId";
    case K::InvalidPreset: return "InvalidPreset";
    case K::PresetNotFound: return "PresetNotFound";
    case K::InvalidInstrumentList: return "InvalidInstrumentList";
    case K::InvalidSampleId: return "InvalidSampleId";
    case K::InvalidInstrument: return "InvalidInstrument";
    case K::InstrumentNotFound: return "InstrumentNotFound";
    case K::InvalidSampleHeaderList: return "InvalidSampleHeaderList";
    case K::InvalidZoneList: return "InvalidZoneList";
    case K::ZoneNotFound: return "ZoneNotFound";
    case K::InvalidGeneratorList: return "InvalidGeneratorList";
    case K::SanityCheckFailed: return "SanityCheckFailed";
  }
  return "IoError";
}

std::string SoundFontError::debug_text() const {
  using K = Kind;
  const std::string_view name = kind_name(kind);
  switch (kind) {
    case K::IoError:
      return fmt::format("{}({})", name, message);
    case K::InvalidRiffChunkType:
    case K::InvalidListChunkType:
      return fmt::format("{} {{ expected: {}, actual: {} }}", name, expected.debug_text(),
                         actual.debug_text());
    case K::ListContainsUnknownId:
    case K::SubChunkNotFound:
      return fmt::format("{}({})", name, actual.debug_text());
    case K::InvalidPreset:
    case K::InvalidInstrument:
      return fmt::format("{}({})", name, first);
    case K::InvalidInstrumentId:
      return fmt::format("{} {{ preset_id: {}, instrument_id: {} }}", name, first, second);
    case K::InvalidSampleId:
      return fmt::format("{} {{ instrument_id: {}, sample_id: {} }}", name, first, second);
    // Kinds handled here print as their name alone, without any field.
    default:
      return std::string(name);
  }
}

}  // namespace chordova::fontvoice
