// Packs made at run time from Debian's drum kits, samples and sounds; every
// sample the loader accepts must equal what sox (or oggdec) decodes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/wav_reader.h"
#include "packs/decode.h"
#include "packs/load.h"
#include "packs/pack.h"
#include "packs/test_support.h"

// POSIX leaves this declaration to the program. run hands it to posix_spawnp so that the tools
// inherit the environment of the test.
extern char** environ;

namespace chordova::packs {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const fs::path kKits = "/usr/share/hydrogen/data/drumkits";
const fs::path kSonicPi = "/usr/share/sonic-pi/samples";
const fs::path kTheme = "/usr/share/sounds/freedesktop/stereo";

// Runs a tool with its standard output in `out`; answers its exit status.
int run(const std::vector<std::string>& args, const fs::path& out) {
  // The child carries out these actions before the tool starts: descriptor 1 goes to `out`,
  // emptied first, so a scratch file can serve many runs, and descriptor 2 goes to /dev/null.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp wants a null-terminated array of non-const pointers. They borrow the strings in
  // `args`, which outlive the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without a child there is nothing to wait for, and pid would still be 0, which waitpid takes as
  // "any child of this process group".
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit status and gives -1, as does one that could not be
  // started, so a comparison with 0 fails for both.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// EXPECT rather than ASSERT, because googletest's ASSERT macros work only in functions that return
// void. After a failed run the caller still gets what the scratch file holds.
std::string output_of(const std::vector<std::string>& args, const fs::path& scratch) {
  EXPECT_EQ(run(args, scratch), 0) << args[0] << " " << args.back();
  return base::read_whole_file(scratch);
}

// sox's float decode of a file, its channels averaged here.
DecodedSample sox_mono(const fs::path& file, const fs::path& scratch) {
  DecodedSample out;
  // soxi prints the number and a line break; stoi stops at the break.
  const int channels = std::stoi(output_of({"soxi", "-c", file}, scratch));
  out.sample_rate = static_cast<std::uint32_t>(std::stoul(output_of({"soxi", "-r", file}, scratch)));
  // Raw output has no header: the string is 32-bit floats and nothing else, with the channels of a
  // frame next to each other.
  const std::string raw = output_of({"sox", file, "-t", "raw", "-e", "floating-point", "-b", "32", "-"}, scratch);
  const std::size_t values = raw.size() / 4;
  // `i` steps by whole frames, and an incomplete last frame is left out: 7 stereo values give
  // frames at 0, 2 and 4, since 6 + 2 is more than 7.
  for (std::size_t i = 0; i + channels <= values; i += channels) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      float v;
      // Copied rather than cast, as the bytes of a string are neither float objects nor sure to be
      // aligned for them.
      std::memcpy(&v, raw.data() + 4 * (i + c), 4);
      sum += v;
    }
    // The sum stays in double, so the average is rounded to float once, here.
    out.frames.push_back(static_cast<float>(sum / channels));
  }
  return out;
}

// oggdec's 16-bit decode, averaged here.
DecodedSample oggdec_mono(const fs::path& file, const fs::path& scratch) {
  // oggdec writes to a file of its own, apart from `scratch`, which run opens for the tool's
  // standard output.
  const fs::path wav = scratch.string() + ".wav";
  EXPECT_EQ(run({"oggdec", "-Q", "-o", wav, file}, scratch), 0) << file;
  const std::string bytes = base::read_whole_file(wav);
  auto data = engine::read_wav(testing::bytes_of(bytes));
  EXPECT_TRUE(data) << data.error();
  DecodedSample out;
  out.sample_rate = data->sample_rate;
  for (std::size_t f = 0; f < data->frames(); ++f) {
    double sum = 0;
    for (int c = 0; c < data->channels; ++c) sum += data->samples[f * data->channels + c];
    out.frames.push_back(static_cast<float>(sum / data->channels));
  }
  return out;
}

std::vector<fs::path> files_in(const fs::path& folder, std::string_view ext, std::size_t most = SIZE_MAX) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ext) out.push_back(e.path());
  }
  // Directory order is unspecified. Sorting before the cut makes `most` pick the same files on
  // each run, and the order also decides which key a file gets in make_pack.
  std::sort(out.begin(), out.end());
  if (out.size() > most) out.resize(most);
  return out;
}

// The id does triple duty in make_pack: subfolder of the pack, instrument id and instrument name.
// The order of `files` is the order of the regions, which the tests rely on when they match
// samples to files by index.
struct KitSpec {
  std::string id;
  std::vector<fs::path> files;
  std::string link_ext;  // the extension the pack's copies carry, empty: their own
};

// One pack whose instruments link to the files, each file on a key of its own.
fs::path make_pack(const fs::path& root, std::string_view id, const std::vector<KitSpec>& kits) {
  const fs::path folder = root / id;
  std::string instruments;
  for (const KitSpec& kit : kits) {
    std::string sfz;
    // Keys count up from 35 and stop at 127, the highest MIDI key: the first file gets 35, the
    // 93rd gets 127, and files after that would share 127.
    int key = 35;
    for (const fs::path& file : kit.files) {
      // With link_ext ".ogg", a file bell.oga is linked as bell.ogg. The loader refuses a sample
      // named .oga, so the link's name is what lets such files in.
      const std::string name = kit.link_ext.empty() ? file.filename().string() : file.stem().string() + kit.link_ext;
      fs::create_directories(folder / kit.id);
      // create_symlink throws if the name exists, so the names within one kit must differ, also
      // after their extension is replaced.
      fs::create_symlink(file, folder / kit.id / name);
      sfz += fmt::format("<region> sample={} key={}\n", name, std::min(key++, 127));
    }
    write_file(folder / kit.id / "kit.sfz", sfz);
    if (!instruments.empty()) instruments += ", ";
    // Doubled braces are fmt's way to write one literal brace; the single pairs take the
    // arguments.
    instruments += fmt::format(R"({{"id": "{}", "name": "{}", "role": "drums", "sfz": "{}/kit.sfz"}})", kit.id,
                               kit.id, kit.id);
  }
  write_file(folder / "pack.json",
             fmt::format(R"({{"format": 1, "id": "{}", "name": "N", "version": "1", "licence": "free",
                            "instruments": [{}]}})",
                         id, instruments));
  return folder;
}

// googletest builds a new fixture for each test, so `dir` is not shared between tests. A failed
// ASSERT in SetUp keeps the test body from running, so a missing folder is reported as such and
// not as a decoding error.
class DebianPacks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& p : {kKits, kSonicPi, kTheme}) {
      ASSERT_TRUE(fs::is_directory(p)) << p << " is missing: run scripts/setup";
    }
  }
  base::TestTempFolder dir;
};

TEST_F(DebianPacks, EveryAcceptedSampleEqualsTheReferenceDecode) {
  const fs::path audiophob = kKits / "Audiophob";
  // This file is named .wav but holds AIFF data. One sample that cannot be decoded fails the whole
  // instrument, so it is kept out here and tested in RefusesWhatIsNotWavFlacOrOgg.
  const fs::path aiff_as_wav = audiophob / "25671__walter-odington__garage-city-snare-snappy.wav";
  std::vector<fs::path> wavs;
  for (const fs::path& f : files_in(audiophob, ".wav")) {
    if (f != aiff_as_wav) wavs.push_back(f);
  }
  const std::vector<KitSpec> kits = {
      {"audiophob", wavs, ""},  // 8-bit, 16- and 24-bit WAV, mono and stereo
      {"rumpf", files_in(kKits / "rumpf_kit_z01_h2", ".flac", 30), ""},     // 24-bit FLAC mono, 48 kHz
      {"colombo", files_in(kKits / "ColomboAcousticDrumkit", ".flac"), ""},  // 16-bit FLAC stereo
      {"sonic", files_in(kSonicPi, ".flac", 12), ""},
      {"theme", files_in(kTheme, ".oga", 8), ".ogg"},
  };
  const fs::path shipped = dir / "packs";
  make_pack(shipped, "debian", kits);
  auto registry = load_packs(shipped, std::nullopt);
  ASSERT_EQ(registry.packs.size(), 1u);
  ASSERT_TRUE(registry.packs[0].contents) << *registry.packs[0].broken;
  const LoadedPack& pack = *registry.packs[0].contents;

  const fs::path scratch = dir / "scratch";
  // make_pack lists the instruments in the order of `kits`, so `k` indexes both the specs and the
  // pack's instruments.
  for (std::size_t k = 0; k < kits.size(); ++k) {
    auto inst = load_pack_instruments(pack, k);
    ASSERT_TRUE(inst) << kits[k].id << ": " << inst.error();
    ASSERT_EQ(inst->samples.size(), kits[k].files.size());
    ASSERT_TRUE(inst->drum_keys);
    for (std::size_t i = 0; i < kits[k].files.size(); ++i) {
      const fs::path& file = kits[k].files[i];
      const DecodedSample want = kits[k].link_ext == ".ogg" ? oggdec_mono(file, scratch) : sox_mono(file, scratch);
      const std::string bytes = base::read_whole_file(file);
      // The theme files end in .oga on disk, so the decoder gets a name ending in .ogg, as their
      // links in the pack have.
      auto got = decode_sample(kits[k].link_ext.empty() ? file.filename().string() : "x.ogg", testing::bytes_of(bytes));
      ASSERT_TRUE(got) << file << ": " << got.error();
      EXPECT_EQ(got->sample_rate, want.sample_rate) << file;
      // Fatal, because the loop below indexes both vectors by the length of `want`.
      ASSERT_EQ(got->frames.size(), want.frames.size()) << file;
      float worst = 0;
      for (std::size_t f = 0; f < want.frames.size(); ++f) worst = std::max(worst, std::abs(got->frames[f] - want.frames[f]));
      // The bound is below one step of 24-bit audio, 2^-23 or about 1.19e-7, so a sample that is
      // off by one such step fails. Only the largest difference is kept, which gives one message
      // per file instead of one per frame.
      EXPECT_LE(worst, 1e-7f) << file;
      const LoadedSample& loaded = inst->samples[i];
      EXPECT_EQ(loaded.sample_rate, want.sample_rate);
      ASSERT_EQ(loaded.frames.size(), want.frames.size());
      for (std::size_t f = 0; f < want.frames.size(); ++f) {
        // The loaded instrument holds 16-bit samples, so the reference is converted first. One
        // step of difference is allowed for rounding: 1000 against 1001 passes, 1000 against 1002
        // does not.
        ASSERT_LE(std::abs(loaded.frames[f] - to_sample16(want.frames[f])), 1) << file << " frame " << f;
      }
    }
  }
}

TEST_F(DebianPacks, RefusesWhatIsNotWavFlacOrOgg) {
  const fs::path user = dir / "Sound Packs";
  make_pack(user, "aiff", {{"bja", files_in(kKits / "BJA_Pacific", ".aiff", 3), ""}});
  make_pack(user, "oga", {{"theme", files_in(kTheme, ".oga", 2), ""}});
  make_pack(user, "disguised", {{"audiophob", {kKits / "Audiophob/101450__menegass__tomh.wav",
                                               kKits / "Audiophob/25671__walter-odington__garage-city-snare-snappy.wav"},
                                 ""}});
  auto registry = load_packs(std::nullopt, user);
  // The packs are expected in order of folder name, not of creation: aiff, disguised, oga. The
  // indexes below depend on it.
  ASSERT_EQ(registry.packs.size(), 3u);
  // value_or turns a pack that is not broken into an empty text, so the comparison fails with a
  // message instead of reading an empty optional.
  EXPECT_EQ(registry.packs[0].broken.value_or(""), "Sample is not a WAV, FLAC or Ogg file: BD_01.aiff");
  ASSERT_TRUE(registry.packs[1].contents) << "an AIFF named .wav passes the manifest check";
  EXPECT_EQ(registry.packs[2].broken.value_or(""), "Sample is not a WAV, FLAC or Ogg file: alarm-clock-elapsed.oga");
  // The content of a sample is looked at only when the instrument is loaded, so the disguised file
  // gets through load_packs and is refused here.
  auto inst = load_pack_instruments(*registry.packs[1].contents, 0);
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error(),
            "Sample cannot be decoded: 25671__walter-odington__garage-city-snare-snappy.wav (not a RIFF/WAVE file)");
}

TEST_F(DebianPacks, OggLongerThan120SecondsIsRefused) {
  // At 8000 frames a second, 960,000 frames are exactly 120 s. The pair pins the limit as
  // inclusive: one frame more must be refused.
  for (std::size_t frames : {std::size_t{960'000}, std::size_t{960'001}}) {
    const fs::path wav = dir / "long.wav";
    const fs::path ogg = dir / "long.ogg";
    std::string pcm(frames * 2, '\0');
    // Only the high byte of each little-endian 16-bit sample is set, giving 0xF000 (-4096) for 20
    // frames, then 0x1000 (4096) for 20: a square wave with a period of 40 frames, or 200 Hz.
    for (std::size_t i = 0; i < frames; ++i) pcm[2 * i + 1] = static_cast<char>((i / 20) % 2 ? 0x10 : 0xF0);
    write_file(wav, testing::make_wav({.rate = 8000}, pcm));
    ASSERT_EQ(run({"oggenc", "-Q", "-o", ogg, wav}, dir / "out"), 0);
    const std::string bytes = base::read_whole_file(ogg);
    auto d = decode_sample("long.ogg", testing::bytes_of(bytes));
    if (frames == 960'000) {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(d->frames.size(), frames);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), "longer than 120 s");
    }
  }
}

}  // namespace
}  // namespace chordova::packs
