/*
 * Checks sample decoding from names and format choice through scaling, length limits and damaged
 * input to loading from a pack folder. WAV and FLAC inputs are built in memory by helpers, while
 * the Ogg input is a sound file installed on the system. Most tests run a table of cases through
 * `decode`, and the loading tests write real files to a temporary folder. Expected values are
 * mostly exact, as are the error texts, except where the words are the decoder library's own.
 */
#include "packs/decode.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "packs/flac_test_encoder.h"
#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using namespace testing;

base::Expected<DecodedSample, std::string> decode(std::string_view name, std::string_view bytes) {
  return decode_sample(name, bytes_of(bytes));
}

std::vector<std::int32_t> ramp(std::size_t n, int scale) {
  std::vector<std::int32_t> v(n);
  // Runs through 200 values from -100 to 99 in steps of 37, times `scale`: with a scale of 1 it
  // starts -100, -63, -26. A scale of 100 stays within ±10,000, well inside 16 bits.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int32_t>((i * 37) % 200) * scale - 100 * scale;
  return v;
}

TEST(SampleNames, ExtensionsAndDisplayNames) {
  struct Case {
    const char* path;
    const char* extension;
    bool accepted;
    const char* shown;
  } cases[] = {
      {"x.y.WAV", "wav", true, "x.y.WAV"},    {"dir/a.Wave", "wave", true, "a.Wave"},
      {"a.flac", "flac", true, "a.flac"},     {"s/a.ogg", "ogg", true, "a.ogg"},
      {"a.oga", "oga", false, "a.oga"},       {"a.aiff", "aiff", false, "a.aiff"},
      {".wav", "", false, ".wav"},            {"noext", "", false, "noext"},
      {"a/..", "", false, "a/.."},            {"", "", false, ""},
      {"dir.wav/", "wav", true, "dir.wav"},   {"a.", "", false, "a."},
  };
  // The table holds two easily confused cases: "dir.wav/" still ends in the component "dir.wav",
  // whereas "a/.." has no final component, so the whole path is shown.
  for (const Case& c : cases) {
    EXPECT_EQ(sample_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(is_sample_extension(c.path), c.accepted) << c.path;
    EXPECT_EQ(sample_display_name(c.path), c.shown) << c.path;
  }
}

TEST(DecodeSample, ContentWinsOverTheExtension) {
  // FLAC data under a .wav name: all three samples must come back, which the WAV reader could not
  // manage.
  const std::string flac = make_flac({100, -100, 200}, 1, 16, 44100);
  auto as_wav = decode("C4.wav", flac);
  ASSERT_TRUE(as_wav) << as_wav.error();
  EXPECT_EQ(as_wav->frames.size(), 3u);

  const std::string wav = make_wav({}, pcm16({1, 2}));
  EXPECT_TRUE(decode("noise.mp3", wav));

  struct Refusal {
    const char* name;
    std::string bytes;
    // Null where the message is libFLAC's own; then only the refusal is checked.
    const char* text;
  } refusals[] = {
      {"a.mp3", "abc", "not a WAV, FLAC or Ogg file (.mp3)"},
      {"noext", "abcdef", "not a WAV, FLAC or Ogg file (.)"},
      {"a.WAVE", std::string("FORM\0\0\0\x10" "AIFF", 12), "not a RIFF/WAVE file"},
      {"a.ogg", "abc", "not Vorbis data"},
      {"a.flac", "abc", nullptr},
  };
  for (const Refusal& r : refusals) {
    // None of these inputs begins with a known marker, so the extension decides which decoder, if
    // any, refuses them.
    auto d = decode(r.name, r.bytes);
    ASSERT_FALSE(d) << r.name;
    if (r.text) {
      EXPECT_EQ(d.error(), r.text) << r.name;
    }
  }
}

TEST(DecodeSample, WavSamplesBecomeFloatsAndChannelsTheirMean) {
  struct Case {
    const char* name;
    std::string wav;
    std::vector<float> frames;
  } cases[] = {
      {"stereo halves cancel", make_wav({.channels = 2}, pcm16({16384, -16384, 16384, -16384})), {0.0f, 0.0f}},
      {"16-bit extremes", make_wav({}, pcm16({-32768, 32767})), {-1.0f, 32767.0f / 32768}},
      {"8-bit", make_wav({.bits = 8}, std::string("\x80\x00\xFF", 3)), {0.0f, -1.0f, 127.0f / 128}},
      {"24-bit packed", make_wav({.bits = 24}, std::string("\x00\x00\x80\xFF\xFF\x7F", 6)),
       {-1.0f, 8388607.0f / 8388608}},
      {"24 valid bits high in 4 bytes (extensible)",
       make_wav({.tag = 0xFFFE, .bits = 32, .valid_bits = 24}, std::string("\x00\x00\x00\x80\x00\x00\x00\x40", 8)),
       {-1.0f, 0.5f}},
      {"24 bits declared over 4-byte blocks: the low bits",
       make_wav({.bits = 24, .block_align = 4}, std::string("\x00\x00\x80\x00\x00\x00\x40\x00", 8)), {-1.0f, 0.5f}},
      {"32-bit integer", make_wav({.bits = 32}, std::string("\x00\x00\x00\xC0", 4)), {-0.5f}},
      {"32-bit float", make_wav({.tag = 3, .bits = 32}, float32({1.5f, -0.25f})), {1.5f, -0.25f}},
      {"extensible float", make_wav({.tag = 0xFFFE, .bits = 32, .valid_bits = 32, .sub_format = 3}, float32({0.75f})),
       {0.75f}},
      {"no audio data", make_wav({}, ""), {}},
  };
  for (const Case& c : cases) {
    auto d = decode("a.wav", c.wav);
    ASSERT_TRUE(d) << c.name << ": " << d.error();
    EXPECT_EQ(d->sample_rate, 44100u) << c.name;
    // Exact comparison works because the integer scales are powers of two and each expected value
    // fits a float's 24-bit significand, 8388607/8388608 included.
    EXPECT_EQ(d->frames, c.frames) << c.name;
  }
  // Float data is accepted at 32 bits only; the width is refused when the WAV is opened.
  auto f64 = decode("a.wav", make_wav({.tag = 3, .bits = 64}, std::string(16, '\0')));
  ASSERT_FALSE(f64);
  EXPECT_EQ(f64.error(), "unsupported float width 64");
}

// A file that ends early is damaged: refused in every format, never played
// as a shorter sample.
TEST(DecodeSample, RefusesFilesCutShort) {
  const std::string wav = make_wav({}, pcm16({1, 2, 3, 4, 5, 6}));
  const std::string flac = make_flac(ramp(20000, 100), 1, 16, 44100);
  std::ifstream in("/usr/share/sounds/freedesktop/stereo/bell.oga", std::ios::binary);
  const std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file reads as an empty string, so this stops the test with the reason instead of
  // failing later in a puzzling way.
  ASSERT_GT(ogg.size(), 4000u) << "sound-theme-freedesktop is not installed";
  // The whole file must decode first; otherwise the refusals of its cut copies would prove
  // nothing.
  ASSERT_TRUE(decode("a.ogg", ogg));
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;  // null: the decoder's own words
  } cases[] = {
      {"a.wav", wav.substr(0, wav.size() - 3), "data chunk past the end of the file"},
      {"a.wav", wav.substr(0, wav.size() - 1), "data chunk past the end of the file"},
      {"a.wav", wav.substr(0, 30), "fmt chunk past the end of the file"},
      {"a.wav", wav.substr(0, 40), "no data chunk"},
      {"a.flac", flac.substr(0, flac.size() / 2), nullptr},
      {"a.ogg", ogg.substr(0, ogg.size() / 2), "the Ogg stream is cut short"},
      {"a.ogg", ogg.substr(0, ogg.size() - 1), nullptr},
  };
  base::TestTempFolder pack;
  for (const Case& c : cases) {
    // Several cases share a name, so the byte count tells them apart in a failure.
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes.size()) + " bytes");
    auto d = decode(c.name, c.bytes);
    ASSERT_FALSE(d) << d->frames.size() << " frames";
    if (c.text) {
      EXPECT_EQ(d.error(), c.text);
    }
    // The same bytes go through a real file as well. This covers the 16-bit decoding, which must
    // fail with the same reason, wrapped in the sample's name.
    write_file(pack / c.name, c.bytes);
    auto loaded = load_pack_sample(pack.path(), "", c.name);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), std::string("Sample cannot be decoded: ") + c.name + " (" + d.error() + ")");
  }
}

TEST(DecodeSample, RefusesMoreThan120Seconds) {
  EXPECT_EQ(sample_frame_limit(48000), 48000u * 120);
  // Above 384 kHz the limit stops growing with the rate.
  EXPECT_EQ(sample_frame_limit(768000), 384000u * 120);
  // A rate of 1000 Hz keeps the longest permitted sample down to 120,000 frames.
  const std::size_t limit = 1000 * 120;
  // Both sides of the boundary: the limit itself is accepted, one frame more is not.
  for (std::size_t frames : {limit, limit + 1}) {
    const bool fits = frames == limit;
    // 0x80 is silence in 8-bit WAV, at one byte per frame.
    auto wav = decode("a.wav", make_wav({.rate = 1000, .bits = 8}, std::string(frames, '\x80')));
    // Two values per frame, as the samples are interleaved stereo; this runs the limit check in
    // the two-channel loop.
    auto flac = decode("a.flac", make_flac(std::vector<std::int32_t>(frames * 2, 5), 2, 16, 1000));
    for (auto* d : {&wav, &flac}) {
      ASSERT_EQ(d->has_value(), fits) << frames;
      if (fits) {
        EXPECT_EQ((*d)->frames.size(), limit);
      } else {
        EXPECT_EQ(d->error(), "longer than 120 s");
      }
    }
  }
}

TEST(DecodeSample, FlacSamplesScaleByTheirBits) {
  for (unsigned bits : {16u, 24u}) {
    // 256 lifts the ramp by 8 bits, so the 24-bit samples have the same relative level as the
    // 16-bit ones.
    const int scale = bits == 16 ? 1 : 256;
    const auto samples = ramp(4000, scale);
    auto d = decode("a.flac", make_flac(samples, 2, bits, 48000));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->sample_rate, 48000u);
    ASSERT_EQ(d->frames.size(), 2000u);
    const double unit = std::ldexp(1.0, -static_cast<int>(bits - 1));
    for (std::size_t i = 0; i < 2000; ++i) {
      // Samples 2i and 2i + 1 are the left and right of frame i. At 16 bits, the first pair, -100
      // and -63, gives -81.5 / 32768.
      EXPECT_FLOAT_EQ(d->frames[i], static_cast<float>((samples[2 * i] + samples[2 * i + 1]) * unit / 2)) << i;
    }
  }
}

TEST(DecodeSample, RefusesDamagedFlac) {
  const std::string flac = make_flac(ramp(20000, 100), 1, 16, 44100);
  // The marker and the STREAMINFO block take 42 bytes, so keeping 50 leaves a valid start with no
  // complete audio.
  for (std::size_t keep : {flac.size() - 1, flac.size() / 2, std::size_t{50}}) {
    auto d = decode("a.flac", flac.substr(0, keep));
    EXPECT_FALSE(d) << "kept " << keep << " of " << flac.size();
  }
  std::string flipped = flac;
  // The length is unchanged, so the refusal has to come from the damage itself and not from an
  // early end.
  flipped[flac.size() / 2] ^= 0x55;
  EXPECT_FALSE(decode("a.flac", flipped));
}

TEST(ToSample16, RoundsHalvesAwayFromZeroAndClamps) {
  // 1.0 has no 16-bit counterpart and clamps to 32767, while -1.0 is exactly -32768. The half
  // steps pin the rounding away from zero on both sides.
  const std::pair<float, int> cases[] = {
      {0.0f, 0},        {-1.0f, -32768},      {1.0f, 32767},   {1.5f, 32767},
      {-1.5f, -32768},  {0.5f / 32768, 1},    {-0.5f / 32768, -1}, {1.49f / 32768, 1},
      {std::numeric_limits<float>::infinity(), 32767}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [x, expected] : cases) EXPECT_EQ(to_sample16(x), expected) << x;
}

TEST(LoadPackSample, NamesTheSampleInItsFailures) {
  base::TestTempFolder pack;
  write_file(pack / "inst/a.wav", make_wav({}, pcm16({-32768, 16384})));
  // Just long enough to match the WAV marker, so the file is read without trouble and then fails
  // in decoding.
  write_file(pack / "inst/bad.wav", "RIFF");
  auto ok = load_pack_sample(pack.path(), "inst", "a.wav");
  ASSERT_TRUE(ok) << ok.error();
  // 16-bit samples pass through the float mean and come back unchanged, down to the lowest value.
  EXPECT_EQ(ok->frames, (std::vector<std::int16_t>{-32768, 16384}));
  EXPECT_EQ(ok->sample_rate, 44100u);

  // The opening words separate files that could not be read from files that could not be decoded.
  // The bracketed reason shows the path as given, while the name before it is only the final
  // component.
  const std::pair<const char*, const char*> failures[] = {
      {"../../x.wav", "Sample cannot be read: x.wav (Outside the pack: ../../x.wav)"},
      {"sub/missing.wav", "Sample cannot be read: missing.wav (No such file or directory (os error 2))"},
      {"bad.wav", "Sample cannot be decoded: bad.wav (not a RIFF/WAVE file)"},
  };
  for (auto [path, text] : failures) {
    auto r = load_pack_sample(pack.path(), "inst", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text);
  }
  // The link lies inside the pack but leads to an endless device, so it has to be refused by its
  // file type; reading it to the end would never finish.
  std::filesystem::create_symlink("/dev/zero", pack / "inst/zero.wav");
  EXPECT_EQ(load_pack_sample(pack.path(), "inst", "zero.wav").error(),
            "Sample cannot be read: zero.wav (not a regular file)");
}

}  // namespace
}  // namespace chordova::packs
