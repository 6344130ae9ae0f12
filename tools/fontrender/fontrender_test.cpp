// Renders a MIDI file written by another program (python3-mido) with our
// fontrender and with fluidsynth on the same bank, and compares note onsets,
// pitches and loudness note by note.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
const char* kGm = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Notes every half second (on fluidsynth's 64-frame grid), 0.3 s long, velocity 127:
// seven on the piano, then seven on an organ.
const int kKeys[] = {48, 55, 60, 64, 67, 72, 79};
const char* kMidiScript = R"(
import sys, mido
mid = mido.MidiFile(ticks_per_beat=480)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
keys = [48, 55, 60, 64, 67, 72, 79]
last = 0
for i, (program, key) in enumerate([(0, k) for k in keys] + [(19, k) for k in keys]):
    on = 480 + 480 * i
    if i % 7 == 0:
        track.append(mido.Message('program_change', program=program, time=on - last)); last = on
    track.append(mido.Message('note_on', note=key, velocity=127, time=on - last))
    track.append(mido.Message('note_off', note=key, velocity=0, time=288))
    last = on + 288
track.append(mido.MetaMessage('end_of_track', time=960))
mid.save(sys.argv[1])
)";

std::vector<float> read_wav_mono(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> mono;
  for (size_t i = 12; i + 8 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, "data", 4) != 0) continue;
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + i + 4, 4);
    const size_t frames = std::min<size_t>(size, bytes.size() - i - 8) / 4;
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + i + 8);
    for (size_t f = 0; f < frames; ++f) mono.push_back((pcm[2 * f] + pcm[2 * f + 1]) / 65536.0f);
    break;
  }
  return mono;
}

struct Note {
  double hz = 0;
  double db = -200;
};

double rms_db(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, x.size());
  for (size_t i = from; i < to; ++i) sum += double{x[i]} * x[i];
  return 10 * std::log10(sum / std::max<size_t>(1, to - from) + 1e-20);
}

// The period by normalised autocorrelation, searched within three semitones
// of the note's nominal pitch so that octave errors cannot creep in.
double pitch(const std::vector<float>& x, size_t from, size_t length, double nominal) {
  const int low = static_cast<int>(kRate / (nominal * 1.19)), high = static_cast<int>(kRate / (nominal / 1.19)) + 1;
  if (from + length + high + 1 >= x.size()) return 0;
  double best = -1;
  int best_lag = 0;
  std::vector<double> score(static_cast<size_t>(high) + 2, 0);
  for (int lag = low - 1; lag <= high + 1; ++lag) {
    double num = 0, e1 = 0, e2 = 0;
    for (size_t i = from; i < from + length; ++i) {
      num += double{x[i]} * x[i + lag];
      e1 += double{x[i]} * x[i];
      e2 += double{x[i + lag]} * x[i + lag];
    }
    score[lag] = num / std::sqrt(e1 * e2 + 1e-20);
  }
  for (int lag = low; lag <= high; ++lag) {
    if (score[lag] > best) {
      best = score[lag];
      best_lag = lag;
    }
  }
  if (best_lag == 0) return 0;
  const double a = score[best_lag - 1], b = score[best_lag], c = score[best_lag + 1];
  const double shift = 0.5 * (a - c) / (a - 2 * b + c);
  return kRate / (best_lag + shift);
}

std::vector<Note> analyse(const std::vector<float>& x) {
  std::vector<Note> notes;
  for (int i = 0; i < 14; ++i) {
    const auto nominal = static_cast<size_t>((0.5 + 0.5 * i) * kRate);
    Note n;
    n.db = rms_db(x, nominal, nominal + kRate * 3 / 10);
    n.hz = pitch(x, nominal + kRate * 3 / 100, kRate / 10, 440.0 * std::pow(2.0, (kKeys[i % 7] - 69) / 12.0));
    notes.push_back(n);
  }
  return notes;
}

// How many samples later the note starts in `b` than in `a`: the lag of the
// best cross-correlation around its nominal onset, within ±5 ms.
int onset_lag(const std::vector<float>& a, const std::vector<float>& b, size_t nominal) {
  const int reach = kRate / 200;
  const size_t from = nominal - static_cast<size_t>(reach), to = nominal + kRate / 20;
  double best = -1e30;
  int best_lag = 0;
  for (int lag = -reach; lag <= reach; ++lag) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double{a[i]} * b[static_cast<size_t>(static_cast<int64_t>(i) + lag)];
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  return best_lag;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

TEST(Fontrender, MatchesFluidsynthNoteByNote) {
  if (!fs::exists(kGm)) GTEST_SKIP() << "fluid-soundfont-gm is not installed";
  if (sh("command -v fluidsynth >/dev/null") != 0) GTEST_SKIP() << "fluidsynth is not installed";
  if (sh("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0) GTEST_SKIP() << "python3-mido is not installed";

  char tmpl[] = "/tmp/fontrender_test.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "make.py") << kMidiScript;
  const fs::path midi = dir / "notes.mid";
  ASSERT_EQ(sh("/usr/bin/python3 " + (dir / "make.py").string() + " " + midi.string()), 0);
  std::ofstream(dir / "fluid.cfg") << "interp 1\n";
  const std::string fontrender = std::string(CHORDOVA_BINARY_DIR) + "/bin/fontrender";
  ASSERT_EQ(sh(fontrender + " " + kGm + " " + midi.string() + " " + (dir / "ours.wav").string()), 0);
  ASSERT_EQ(sh("fluidsynth -ni -q -R 0 -C 0 -r 48000 -f " + (dir / "fluid.cfg").string() + " -F " +
               (dir / "fluid.wav").string() + " " + kGm + " " + midi.string() + " >/dev/null 2>&1"),
            0);
  const std::vector<float> our_wave = read_wav_mono(dir / "ours.wav");
  const std::vector<float> their_wave = read_wav_mono(dir / "fluid.wav");
  fs::remove_all(dir);
  ASSERT_GT(our_wave.size(), static_cast<size_t>(8 * kRate));
  ASSERT_GT(their_wave.size(), static_cast<size_t>(8 * kRate));
  const auto ours = analyse(our_wave);
  const auto theirs = analyse(their_wave);

  // fluidsynth starts events at its next 64-frame block, a constant delay of
  // at most one block; each onset must sit within 1 ms once that is taken out.
  std::vector<int> lags;
  for (int i = 0; i < 14; ++i) lags.push_back(onset_lag(our_wave, their_wave, static_cast<size_t>((0.5 + 0.5 * i) * kRate)));
  std::vector<int> sorted = lags;
  std::sort(sorted.begin(), sorted.end());
  const int common = sorted[sorted.size() / 2];
  EXPECT_GE(common, 0);
  EXPECT_LE(common, 64) << "more than one block of fluidsynth's delay";

  // Our master volume differs from fluidsynth's gain: compare loudness after the mean offset.
  double offset = 0;
  for (size_t i = 0; i < ours.size(); ++i) offset += (ours[i].db - theirs[i].db) / static_cast<double>(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i) + " key " + std::to_string(kKeys[i % 7]));
    EXPECT_LE(std::abs(lags[i] - common), kRate / 1000) << "lag " << lags[i] << " against " << common;
    ASSERT_GT(theirs[i].hz, 0);
    EXPECT_NEAR(ours[i].hz / theirs[i].hz, 1.0, 0.01) << ours[i].hz << " Hz against " << theirs[i].hz << " Hz";
    EXPECT_NEAR(ours[i].db - theirs[i].db, offset, 3.0);
  }
}

}  // namespace
