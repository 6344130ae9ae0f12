// packs_bench [SECONDS]
// 1. Decode CPU per format: the same real recording (drum hits of Debian's
//    ForzeeStereo kit joined to SECONDS, default 100) as 16- and 24-bit WAV,
//    16- and 24-bit FLAC and Ogg Vorbis, decoded by load_pack_sample (read,
//    decode, mono, 16-bit) and by sox (WAV), flac -d (FLAC) and oggdec (Ogg)
//    writing to /dev/null; the best CPU time of nine runs each. Ours keeps its
//    read buffer between runs, as each decoding worker does between files.
// 2. load_pack_instruments of the whole ForzeeStereo kit (124 24-bit stereo
//    WAVs, 156 MB) with every hardware thread against one worker.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/test_temp_folder.h"
#include "packs/decode.h"
#include "packs/load.h"
#include "packs/pack.h"

extern char** environ;

namespace fs = std::filesystem;
namespace packs = chordova::packs;

namespace {

const fs::path kKit = "/usr/share/hydrogen/data/drumkits/ForzeeStereo";

// CPU seconds (user + system) of a child run with its output on /dev/null.
double child_cpu(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "packs_bench: cannot run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "packs_bench: %s failed\n", argv[0]);
    std::exit(1);
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double own_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// As a sample-decoding worker runs: the read buffer is kept from file to file.
double ours_cpu(const fs::path& file) {
  static packs::ReadBuffer scratch;
  const double t0 = own_cpu_now();
  auto sample = packs::load_pack_sample(file.parent_path(), "", file.filename().string(), scratch);
  const double t1 = own_cpu_now();
  if (!sample) {
    std::fprintf(stderr, "packs_bench: %s\n", sample.error().c_str());
    std::exit(1);
  }
  return t1 - t0;
}

template <class F>
double best_of(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

void run_quiet(const std::vector<std::string>& args) { (void)child_cpu(args); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 100.0;
  if (!fs::is_directory(kKit)) {
    std::fprintf(stderr, "packs_bench: %s is missing (hydrogen-drumkits)\n", kKit.c_str());
    return 1;
  }
  chordova::base::TestTempFolder dir;
  std::vector<fs::path> kit;
  for (const auto& e : fs::directory_iterator(kKit)) {
    if (e.path().extension() == ".wav") kit.push_back(e.path());
  }
  std::sort(kit.begin(), kit.end());

  // One recording of `seconds`, from the kit's hits joined end to end.
  std::vector<std::string> join = {"sox"};
  double total = 0;
  for (const fs::path& f : kit) {
    join.push_back(f.string());
    total += fs::file_size(f) / (48000.0 * 6);
    if (total >= seconds) break;
  }
  const fs::path wav24 = dir / "rec24.wav";
  join.insert(join.end(), {wav24.string(), "trim", "0", fmt::format("{}", seconds)});
  run_quiet(join);
  const fs::path wav16 = dir / "rec16.wav";
  run_quiet({"sox", wav24, "-b", "16", wav16});
  const fs::path flac16 = dir / "rec16.flac";
  const fs::path flac24 = dir / "rec24.flac";
  const fs::path ogg = dir / "rec.ogg";
  run_quiet({"flac", "-s", "-f", "-o", flac16, wav16});
  run_quiet({"flac", "-s", "-f", "-o", flac24, wav24});
  run_quiet({"oggenc", "-Q", "-o", ogg, wav16});

  struct Row {
    const char* format;
    fs::path file;
    std::vector<std::string> reference;
  } rows[] = {
      {"WAV 16-bit stereo", wav16, {"sox", wav16, "-t", "raw", "-e", "floating-point", "-b", "32", "/dev/null"}},
      {"WAV 24-bit stereo", wav24, {"sox", wav24, "-t", "raw", "-e", "floating-point", "-b", "32", "/dev/null"}},
      {"FLAC 16-bit stereo", flac16, {"flac", "-d", "-s", "-f", "-o", "/dev/null", flac16}},
      {"FLAC 24-bit stereo", flac24, {"flac", "-d", "-s", "-f", "-o", "/dev/null", flac24}},
      {"Ogg Vorbis stereo", ogg, {"oggdec", "-Q", "-o", "/dev/null", ogg}},
  };
  fmt::print("decode CPU, {} s of 48 kHz stereo, best of 9 (goal: ours <= 1.2 x reference)\n", seconds);
  fmt::print("{:<20} {:>10} {:>10} {:>12} {:>7}\n", "format", "ours ms", "ref ms", "reference", "ratio");
  bool all_met = true;
  for (const Row& row : rows) {
    // Interleaved, so that a busy spell of the machine falls on both.
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < 9; ++i) {
      ours = std::min(ours, ours_cpu(row.file));
      theirs = std::min(theirs, child_cpu(row.reference));
    }
    all_met = all_met && ours <= 1.2 * theirs;
    fmt::print("{:<20} {:>10.1f} {:>10.1f} {:>12} {:>7.2f}\n", row.format, ours * 1e3, theirs * 1e3, row.reference[0],
               ours / theirs);
  }

  // The whole kit as one drum instrument.
  const fs::path pack = dir / "forzee";
  std::string sfz;
  int key = 0;
  for (const fs::path& f : kit) {
    fs::create_directories(pack / "kit");
    fs::create_symlink(f, pack / "kit" / f.filename());
    sfz += fmt::format("<region> sample={} key={}\n", f.filename().string(), key++ % 128);
  }
  std::FILE* out = std::fopen((pack / "kit/kit.sfz").c_str(), "w");
  std::fputs(sfz.c_str(), out);
  std::fclose(out);
  out = std::fopen((pack / "pack.json").c_str(), "w");
  std::fputs(R"({"format": 1, "id": "forzee", "name": "F", "version": "1", "licence": "L",
                 "instruments": [{"id": "kit", "name": "K", "role": "drums", "sfz": "kit/kit.sfz"}]})",
             out);
  std::fclose(out);
  auto loaded = packs::load_pack_manifest(pack);
  if (!loaded) {
    std::fprintf(stderr, "packs_bench: %s\n", loaded.error().c_str());
    return 1;
  }
  const unsigned threads = packs::sample_decoder_threads();
  auto wall = [&](unsigned n) {
    return best_of(5, [&] {
      const auto t0 = std::chrono::steady_clock::now();
      auto inst = packs::load_pack_instruments(*loaded, 0, n);
      const auto t1 = std::chrono::steady_clock::now();
      if (!inst) {
        std::fprintf(stderr, "packs_bench: %s\n", inst.error().c_str());
        std::exit(1);
      }
      return std::chrono::duration<double>(t1 - t0).count();
    });
  };
  const double one = wall(1);
  const double many = wall(threads);
  fmt::print("\nload_pack_instruments, ForzeeStereo ({} samples), best of 5 (goal on 8+ threads: <= 0.25 x one worker)\n",
             kit.size());
  fmt::print("one worker {:.1f} ms, {} threads {:.1f} ms, ratio {:.2f}\n", one * 1e3, threads, many * 1e3, many / one);
  if (threads >= 8) all_met = all_met && many <= 0.25 * one;
  fmt::print("{}\n", all_met ? "goals met" : "goals NOT met");
  return 0;
}
