/*
 * Decodes standard MIDI files, bare or wrapped in a RIFF RMID container, into tracks of events at
 * absolute ticks. read_midi_file() unwraps the container, read_standard_file() checks the header
 * and walks the chunks, and read_track() decodes the events of one track. Each layer hands down
 * the position of its bytes in the whole file, so that an error found deep inside still names the
 * right offset. The first error ends the reading and no partial file is returned. merge_tracks()
 * then puts the events of all tracks into one time order.
 */
#include "engine/beats/midi_file.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace chordova::engine {
namespace {

using base::unexpected;

// A bounded view that never reads past its end; offsets are reported
// relative to the whole file.
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> bytes, std::uint64_t base) : bytes_(bytes), base_(base) {}

  // The unsigned subtraction holds only while pos_ stays within the bytes. peek(), take() and
  // skip() do not check this themselves, so callers test at_end() or left() first.
  std::size_t left() const noexcept { return bytes_.size() - pos_; }
  bool at_end() const noexcept { return pos_ >= bytes_.size(); }
  std::uint64_t offset() const noexcept { return base_ + pos_; }
  std::uint8_t peek() const noexcept { return bytes_[pos_]; }
  std::uint8_t take() noexcept { return bytes_[pos_++]; }
  void skip(std::size_t n) noexcept { pos_ += n; }

  MidiError error(MidiErrorKind kind) const noexcept { return MidiError{kind, offset(), 0, 0}; }

  // Variable-length quantity of at most four bytes.
  base::Expected<std::uint32_t, MidiError> length() noexcept {
    // Each byte adds seven bits, highest first, and a set top bit means that more follow: 0x81
    // 0x48 gives 1 * 128 + 72 = 200. Four bytes make 28 bits, so the value cannot overflow.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return unexpected(error(MidiErrorKind::Truncated));
      const std::uint8_t byte = take();
      value = (value << 7) | (byte & 0x7Fu);
      if ((byte & 0x80u) == 0) return value;
    }
    return unexpected(error(MidiErrorKind::LengthTooLong));
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t base_;
  std::size_t pos_ = 0;
};

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  // Too few bytes count as no match, so callers may ask about a tag without checking the length
  // first.
  if (bytes.size() < at + tag.size()) return false;
  return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  // The bytes are widened before the shift, as a plain byte would become a signed int and could
  // overflow at 24 bits. The caller must have checked that four bytes are there.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

MidiEventKind channel_kind(std::uint8_t status) {
  switch (status & 0xF0u) {
    case 0x80: return MidiEventKind::NoteOff;
    case 0x90: return MidiEventKind::NoteOn;
    case 0xA0: return MidiEventKind::PolyPressure;
    case 0xB0: return MidiEventKind::ControlChange;
    case 0xC0: return MidiEventKind::ProgramChange;
    case 0xD0: return MidiEventKind::ChannelPressure;
    // Only 0xE0 is left here, because read_track() passes status bytes from 0x80 to 0xEF.
    default: return MidiEventKind::PitchBend;
  }
}

void add_meta(MidiTrack& track, std::uint64_t tick, std::uint8_t type,
              std::span<const std::uint8_t> data) {
  // Tempo is a 24-bit number of microseconds per quarter: 07 A1 20 gives 500000, or 120 BPM. Data
  // too short for its type is ignored without an error, and so are other meta types.
  if (type == 0x51 && data.size() >= 3) {
    MidiEvent event{tick, MidiEventKind::Tempo, 0, 0, 0, 0};
    event.value = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
    track.events.push_back(event);
  } else if (type == 0x58 && data.size() >= 2) {
    track.events.push_back(MidiEvent{tick, MidiEventKind::TimeSignature, 0, data[0], data[1], 0});
  }
}

base::Expected<MidiTrack, MidiError> read_track(std::span<const std::uint8_t> bytes, std::uint64_t base) {
  ByteReader in(bytes, base);
  MidiTrack track;
  // Deltas add up here, so events carry the time since the track's start.
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (!in.at_end()) {
    auto delta = in.length();
    if (!delta) return unexpected(delta.error());
    tick += *delta;
    if (in.at_end()) return unexpected(in.error(MidiErrorKind::Truncated));

    // Looks without taking, since the byte may already be data. After 90 3C 64, an event that goes
    // on with 3E 64 has no status of its own: 0x90 is used again and 3E stays unread as its first
    // data byte.
    std::uint8_t status = in.peek();
    if (status & 0x80u) {
      in.skip(1);
    } else if (running == 0) {
      return unexpected(in.error(MidiErrorKind::NoRunningStatus));
    } else {
      status = running;
    }

    if (status < 0xF0) {
      running = status;
      const std::size_t count = (status & 0xE0u) == 0xC0u ? 1 : 2;  // C0 and D0 carry one byte
      if (in.left() < count) return unexpected(in.error(MidiErrorKind::Truncated));
      std::uint8_t data[2] = {0, 0};
      for (std::size_t i = 0; i < count; ++i) {
        // Checked before the byte is taken, so the error's offset points at the bad byte itself.
        if (in.peek() & 0x80u) return unexpected(in.error(MidiErrorKind::BadDataByte));
        data[i] = in.take();
      }
      MidiEvent event{tick, channel_kind(status), static_cast<std::uint8_t>(status & 0x0Fu), data[0],
                      data[1], 0};
      if (event.kind == MidiEventKind::PitchBend) {
        // Two seven-bit halves, low one first: 00 40 gives 64 * 128 = 8192, the centre position.
        event.value = std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 7);
      }
      track.events.push_back(event);
    } else if (status == 0xF0 || status == 0xF7) {
      running = 0;  // sysex and meta events cancel running status
      auto size = in.length();
      if (!size) return unexpected(size.error());
      if (in.left() < *size) return unexpected(in.error(MidiErrorKind::Truncated));
      in.skip(*size);
    } else if (status == 0xFF) {
      running = 0;
      if (in.at_end()) return unexpected(in.error(MidiErrorKind::Truncated));
      const std::uint8_t type = in.take();
      auto size = in.length();
      if (!size) return unexpected(size.error());
      if (in.left() < *size) return unexpected(in.error(MidiErrorKind::Truncated));
      // Finds the reader's position within this track's bytes. The check above makes sure that the
      // subspan fits.
      const std::size_t at = bytes.size() - in.left();
      add_meta(track, tick, type, bytes.subspan(at, *size));
      in.skip(*size);
      // Set here because both the break and the continue below bypass the assignment at the loop's
      // end. The end-of-track event's own delta thus counts towards the length.
      track.length = tick;
      if (type == 0x2F) break;  // end of track; anything after it is padding
      continue;
    } else {
      MidiError error = in.error(MidiErrorKind::BadStatus);
      // The status byte has already been taken, so the offset steps back onto it.
      error.offset -= 1;
      error.count = status;
      return unexpected(error);
    }
    track.length = tick;
  }
  return track;
}

base::Expected<MidiFile, MidiError> read_standard_file(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t base) {
  if (!has_tag(bytes, 0, "MThd")) return unexpected(MidiError{MidiErrorKind::NotMidi, base, 0, 0});
  if (bytes.size() < 8) return unexpected(MidiError{MidiErrorKind::Truncated, base + bytes.size(), 0, 0});
  const std::uint32_t header_length = be32(bytes, 4);
  if (header_length < 6) return unexpected(MidiError{MidiErrorKind::BadHeader, base + 4, 0, 0});
  // Subtracting from the size, known to be at least 8, avoids a sum that might overflow. With a
  // header of at least 6 bytes, the three fields up to byte 13 can then be read.
  if (bytes.size() - 8 < header_length) {
    return unexpected(MidiError{MidiErrorKind::Truncated, base + bytes.size(), 0, 0});
  }
  MidiFile file;
  file.format = be16(bytes, 8);
  const std::uint16_t announced = be16(bytes, 10);
  file.division = be16(bytes, 12);
  if (file.format > 2) {
    return unexpected(MidiError{MidiErrorKind::UnknownFormat, base + 8, file.format, 0});
  }

  // Chunks other than "MTrk" are skipped, as the format asks; a tail shorter
  // than a chunk header is padding.
  std::size_t pos = 8 + std::size_t{header_length};
  // pos never passes the end, because each chunk's length is checked before the step over it;
  // otherwise this subtraction would wrap around.
  while (bytes.size() - pos >= 8) {
    const std::uint32_t length = be32(bytes, pos + 4);
    if (bytes.size() - pos - 8 < length) {
      return unexpected(MidiError{MidiErrorKind::Truncated, base + bytes.size(), 0, 0});
    }
    if (has_tag(bytes, pos, "MTrk")) {
      auto track = read_track(bytes.subspan(pos + 8, length), base + pos + 8);
      if (!track) return unexpected(track.error());
      file.tracks.push_back(std::move(*track));
    }
    pos += 8 + std::size_t{length};
  }

  const auto found = static_cast<std::uint32_t>(file.tracks.size());
  // Only "MTrk" chunks count towards the announced number. The error points at the header field
  // that holds it, ten bytes in.
  if (found != announced) {
    return unexpected(MidiError{MidiErrorKind::TrackCount, base + 10, found, announced});
  }
  if (file.format == 0 && found > 1) {
    return unexpected(MidiError{MidiErrorKind::Format0Tracks, base + 10, found, 0});
  }
  return file;
}

}  // namespace

base::Expected<MidiFile, MidiError> read_midi_file(std::span<const std::uint8_t> bytes) {
  if (!has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "RMID")) return read_standard_file(bytes, 0);

  // RIFF chunks are little-endian and padded to even lengths. A RIFF size
  // beyond the file is read as far as the file goes.
  const std::size_t end = std::min<std::size_t>(bytes.size(), std::size_t{le32(bytes, 4)} + 8);
  std::size_t pos = 12;
  // Written as a sum because a small RIFF size can put end below 12, where end - pos would wrap.
  // Such a file falls through to the missing data chunk error.
  while (end >= pos + 8) {
    const std::uint32_t length = le32(bytes, pos + 4);
    if (has_tag(bytes, pos, "data")) {
      if (end - pos - 8 < length) {
        return unexpected(MidiError{MidiErrorKind::Truncated, end, 0, 0});
      }
      return read_standard_file(bytes.subspan(pos + 8, length), pos + 8);
    }
    // An odd chunk is followed by one pad byte: a length of 5 takes 8 + 5 + 1 = 14 bytes.
    const std::size_t step = 8 + std::size_t{length} + (length & 1u);
    if (end - pos < step) break;
    pos += step;
  }
  return unexpected(MidiError{MidiErrorKind::NoDataChunk, pos, 0, 0});
}

std::string to_string(const MidiError& error) {
  // What count holds depends on the kind: a format number, a number of tracks or a status byte.
  // The return after the switch serves values outside the enum.
  switch (error.kind) {
    case MidiErrorKind::NotMidi: return "not a standard MIDI file";
    case MidiErrorKind::NoDataChunk: return "the RMID file has no data chunk";
    case MidiErrorKind::BadHeader: return "the MIDI file's header is too short";
    case MidiErrorKind::UnknownFormat: return fmt::format("unknown MIDI file format {}", error.count);
    case MidiErrorKind::Truncated:
      return fmt::format("the MIDI file is cut short at byte {}", error.offset);
    case MidiErrorKind::TrackCount:
      return fmt::format("the MIDI file announces {} tracks but holds {}", error.expected, error.count);
    case MidiErrorKind::Format0Tracks:
      return fmt::format("a format 0 MIDI file with {} tracks", error.count);
    case MidiErrorKind::NoRunningStatus:
      return fmt::format("a MIDI event without a status byte at byte {}", error.offset);
    case MidiErrorKind::BadStatus:
      return fmt::format("MIDI status byte 0x{:02X} at byte {} does not belong in a file", error.count,
                         error.offset);
    case MidiErrorKind::BadDataByte:
      return fmt::format("a MIDI data byte above 127 at byte {}", error.offset);
    case MidiErrorKind::LengthTooLong:
      return fmt::format("a MIDI length longer than four bytes at byte {}", error.offset);
  }
  return "unreadable MIDI file";
}

std::vector<MergedMidiEvent> merge_tracks(const MidiFile& file) {
  std::size_t total = 0;
  for (const auto& track : file.tracks) total += track.events.size();
  std::vector<MergedMidiEvent> merged;
  merged.reserve(total);
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    for (const auto& event : file.tracks[t].events) {
      merged.push_back(MergedMidiEvent{event, static_cast<std::uint32_t>(t)});
    }
  }
  // The sort must be stable. Events were added track by track, so those on the same tick keep
  // their track order and, within a track, their file order. A tempo in track 0 at tick 0 thus
  // stays ahead of a note in track 1 at tick 0.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const MergedMidiEvent& a, const MergedMidiEvent& b) { return a.event.tick < b.event.tick; });
  return merged;
}

}  // namespace chordova::engine
