// synth_bench [--bank PATH] [--runs N] [--keep]
// Renders one dense 15-channel MIDI file through our synthesizer (the
// fontrender tool) and through fluidsynth with linear interpolation, side by
// side, each in a child process, and reports CPU time, peak memory and the
// bank load cost (a run on an empty file). Each figure is the best of N runs;
// the two renderers take turns, and the median of each turn's own ratio is
// printed too, which a load that comes and goes moves less than either best.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Writes a dense and an empty MIDI file into a fresh temporary directory, then times child
// processes that render them. In each turn fluidsynth renders the dense file first, because the
// length of its WAV sets how many frames fontrender is asked for; both then run on the empty file.
// The kernel's usage figures for each child are folded into one best record per renderer and file,
// from which the table at the end is printed. A dense render that fails ends the program with
// status 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The starting values mean "no run yet": keep_best replaces the huge times with those of the first
// run, and reads a peak of 0 as unset.
struct Usage {
  double cpu = 1e30;   // user + system seconds
  double wall = 1e30;  // seconds
  long peak_kb = 0;
};

// Appends a MIDI variable-length number: seven bits a byte, highest group first, the top bit set
// on each byte but the last. The groups come out lowest first, so they wait in tmp and are copied
// backwards. 240 gives 0x70, then 0x81, and is written as 81 70. Five groups hold 35 bits, enough
// for any uint32_t.
void put_var(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while ((v >>= 7) != 0) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) b.push_back(tmp[--n]);
}

// Writes the lowest given number of bytes of v, highest first, as MIDI chunk fields need: 480 in
// two bytes is 01 E0.
void put_be(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A format-1 file: 15 melodic channels of random one- to three-note chords
// in eighths, quarters and halves, 30 bars at 120 BPM (60 s).
std::vector<uint8_t> dense_midi(bool empty) {
  // One program for each track, indexed by track and not by channel, since the two part after
  // channel 9 is skipped.
  const int programs[] = {0, 4, 24, 25, 26, 32, 33, 40, 48, 52, 56, 61, 65, 73, 80};
  // The fixed seed makes the file the same on every run, so results can be compared. The tracks
  // draw from one sequence, so each gets its own notes.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken.
    return (seed >> 8) % n;
  };
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  const int tracks = empty ? 1 : 15;
  put_be(file, static_cast<uint32_t>(tracks), 2);
  // 480 ticks to a quarter note. No tempo event is written, so MIDI's default of 120 BPM holds: 30
  // bars are 57600 ticks, or 60 s.
  put_be(file, 480, 2);
  int channel = 0;
  for (int t = 0; t < tracks; ++t, ++channel) {
    // Counting from 0, channel 9 is General MIDI's percussion channel. Track 9 therefore plays on
    // channel 10, and track 14 on 15.
    if (channel == 9) ++channel;
    struct Ev {
      uint32_t tick;
      bool on;
      uint8_t key;
    };
    std::vector<Ev> events;
    if (!empty) {
      // The limit is on where a chord starts, so the last one may ring past it: a start at 57480
      // with a length of 480 ends at 57960.
      for (uint32_t tick = 0; tick < 480 * 4 * 30;) {
        const uint32_t dur = std::vector<uint32_t>{120, 240, 480}[next(3)];
        const uint32_t notes = 1 + next(3);
        for (uint32_t k = 0; k < notes; ++k) {
          // Keys run from 40 to 84. A chord may draw the same key twice and then carries two
          // note-ons and two note-offs for it.
          const auto key = static_cast<uint8_t>(40 + next(45));
          events.push_back({tick, true, key});
          events.push_back({tick + dur, false, key});
        }
        tick += dur;
      }
    }
    // Offs go before ons at the same tick; otherwise a key repeated by the next chord would be
    // silenced as soon as it started.
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) {
      return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    std::vector<uint8_t> track;
    put_var(track, 0);
    track.push_back(static_cast<uint8_t>(0xC0 | channel));
    track.push_back(static_cast<uint8_t>(programs[t]));
    uint32_t last = 0;
    for (const Ev& e : events) {
      // Times are stored as the distance from the event before. The subtraction is unsigned, so it
      // relies on the sort above.
      put_var(track, e.tick - last);
      last = e.tick;
      track.push_back(static_cast<uint8_t>((e.on ? 0x90 : 0x80) | channel));
      track.push_back(e.key);
      track.push_back(e.on ? 100 : 0);
    }
    put_var(track, 0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The chunk's length precedes its data, which is why the track is built apart. The empty
    // file's track is 7 bytes: a program change of 3 and an end-of-track event of 4, delta times
    // included.
    put_be(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
  }
  return file;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are handed over before
  // a child opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Runs args[0], looked up on PATH if it has no slash, and waits for it. Gives nothing back if it
// can't be started, is killed by a signal or exits with a status other than 0.
std::optional<Usage> run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // These pointers borrow from args, which must stay unchanged until the spawn.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, where getrusage for children would add up all the
  // earlier runs.
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  Usage u;
  u.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  u.wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  u.peak_kb = ru.ru_maxrss;
  return u;
}

// Each field takes its own minimum, so the best record may mix figures from different runs.
void keep_best(Usage& best, const Usage& u) {
  best.cpu = std::min(best.cpu, u.cpu);
  best.wall = std::min(best.wall, u.wall);
  best.peak_kb = best.peak_kb == 0 ? u.peak_kb : std::min(best.peak_kb, u.peak_kb);
}

// Frames in a 16-bit stereo WAV written by either renderer.
uint64_t wav_frames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(4096);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto got = static_cast<size_t>(in.gcount());
  // Looks for the tag byte by byte from just after the 12-byte RIFF header. The bound keeps the
  // tag and its size field inside what was read; with no tag in the first 4096 bytes the result is
  // 0.
  for (size_t i = 12; i + 8 <= got; ++i) {
    if (std::memcmp(head.data() + i, "data", 4) == 0) {
      uint32_t size = 0;
      std::memcpy(&size, head.data() + i + 4, 4);
      // Two channels of two bytes make 4 bytes a frame: 11520000 bytes are 2880000 frames, or 60 s
      // at 48000 Hz.
      return size / 4;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  int runs = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bank" && i + 1 < argc) bank = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep") keep = true;
  }
  const fs::path ours = fs::canonical("/proc/self/exe").parent_path() / "fontrender";
  if (!fs::exists(ours)) {
    std::fprintf(stderr, "synth_bench: %s is missing; build the fontrender target\n", ours.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/synth_bench.XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl has to be a writable array.
  const fs::path dir = mkdtemp(tmpl);
  write_file(dir / "dense.mid", dense_midi(false));
  write_file(dir / "empty.mid", dense_midi(true));
  std::ofstream(dir / "fluid.cfg") << "interp 1\n";

  const auto fluid = [&](const char* midi, const char* out) {
    return run({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-r", "48000", "-o", "synth.polyphony=128", "-o",
                "synth.cpu-cores=1", "-f", (dir / "fluid.cfg").string(), "-F", (dir / out).string(), bank,
                (dir / midi).string()});
  };
  Usage fluid_render, fluid_load, our_render, our_load;
  std::vector<double> turn_ratios;
  uint64_t frames = 0;
  for (int r = 0; r < runs; ++r) {
    auto f = fluid("dense.mid", "fluid.wav");
    if (!f) {
      std::fprintf(stderr, "synth_bench: fluidsynth did not run (is the fluidsynth package installed?)\n");
      return 1;
    }
    keep_best(fluid_render, *f);
    // The same number of frames as fluidsynth wrote, so both do the same work.
    frames = wav_frames(dir / "fluid.wav");
    auto o = run({ours.string(), bank, (dir / "dense.mid").string(), (dir / "ours.wav").string(), "--frames",
                  std::to_string(frames)});
    if (!o) {
      std::fprintf(stderr, "synth_bench: fontrender failed\n");
      return 1;
    }
    keep_best(our_render, *o);
    // Both times come from the same turn, before keep_best can pair figures from different ones.
    turn_ratios.push_back(o->cpu / f->cpu);
    if (auto fl = fluid("empty.mid", "fluid-empty.wav")) keep_best(fluid_load, *fl);
    if (auto ol = run({ours.string(), bank, (dir / "empty.mid").string(), (dir / "ours-empty.wav").string(),
                       "--tail", "0"})) {
      keep_best(our_load, *ol);
    }
  }
  std::printf("synth_bench: %s, dense 15-channel file, %.1f s of audio at 48000 Hz, best of %d runs\n", bank.c_str(),
              static_cast<double>(frames) / 48000.0, runs);
  std::printf("%-28s %12s %12s %12s\n", "", "ours", "fluidsynth", "ours/fluid");
  std::printf("%-28s %12.3f %12.3f %12.2f\n", "render CPU time (s)", our_render.cpu, fluid_render.cpu,
              our_render.cpu / fluid_render.cpu);
  std::sort(turn_ratios.begin(), turn_ratios.end());
  const size_t half = turn_ratios.size() / 2;
  // Three turns give the middle ratio, four the mean of the second and third. At least one run is
  // forced above, so the list is never empty here.
  const double median = turn_ratios.size() % 2 == 1 ? turn_ratios[half] : (turn_ratios[half - 1] + turn_ratios[half]) / 2;
  std::printf("%-28s %12s %12s %12.2f\n", "render CPU, median of turns", "", "", median);
  std::printf("%-28s %12.3f %12.3f %12.2f\n", "render CPU minus load (s)", our_render.cpu - our_load.cpu,
              fluid_render.cpu - fluid_load.cpu, (our_render.cpu - our_load.cpu) / (fluid_render.cpu - fluid_load.cpu));
  std::printf("%-28s %12.3f %12.3f %12.2f\n", "render wall time (s)", our_render.wall, fluid_render.wall,
              our_render.wall / fluid_render.wall);
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
  std::printf("%-28s %12.1f %12.1f %12.2f\n", "render peak memory (MiB)", our_render.peak_kb / 1024.0,
              fluid_render.peak_kb / 1024.0, static_cast<double>(our_render.peak_kb) / static_cast<double>(fluid_render.peak_kb));
  std::printf("%-28s %12.3f %12.3f %12.2f\n", "bank load CPU time (s)", our_load.cpu, fluid_load.cpu,
              our_load.cpu / fluid_load.cpu);
  std::printf("%-28s %12.3f %12.3f %12.2f\n", "bank load wall time (s)", our_load.wall, fluid_load.wall,
              our_load.wall / fluid_load.wall);
  std::printf("%-28s %12.1f %12.1f %12.2f\n", "bank load peak memory (MiB)", our_load.peak_kb / 1024.0,
              fluid_load.peak_kb / 1024.0, static_cast<double>(our_load.peak_kb) / static_cast<double>(fluid_load.peak_kb));
  if (keep) {
    std::printf("files kept in %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
