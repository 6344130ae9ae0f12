// Levels of the mix on the shipped sounds, rendered offline: each shipped
// sound's loudness on a fixed phrase beside its General MIDI equivalents
// (the anchor, same phrase and velocity, same run), and the peak and
// clipped runs of a dense nine-track piece, a strum and a progression.
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/audio_levels.h"
#include "tools/render/mix_scenes.h"

namespace {

using namespace chordova::render;
namespace levels = chordova::testing;

struct Measured {
  double lufs = 0, rms = 0, peak = 0;
  levels::ClippedRuns clipped;
};

Measured measure(const SceneRender& r) {
  return {levels::loudness_lufs(r.samples, 2, kSceneRate), levels::rms_db(r.samples), levels::peak_db(r.samples),
          levels::clipped_runs(r.samples, 2)};
}

void print(const std::string& label, const Measured& m, const char* extra = "") {
  std::printf("%-26s %8.1f %8.1f %8.2f %8zu %8zu  %s\n", label.c_str(), m.lufs, m.rms, m.peak, m.clipped.runs,
              m.clipped.longest, extra);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path work =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "chordova-mix-levels";
  std::filesystem::create_directories(work);
  const SceneFolders folders{std::filesystem::path(CHORDOVA_BINARY_DIR) / "share/chordova/packs",
                             "/usr/share/sounds/sf2/FluidR3_GM.sf2", work};
  std::printf("%-26s %8s %8s %8s %8s %8s\n", "render", "LUFS", "RMS dB", "peak dB", "clipped", "longest");
  // Every render of the run, in order; false after the first that fails.
  auto measured = [](const std::string& label, const chordova::base::Expected<SceneRender, std::string>& r,
                     Measured& m) {
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", label.c_str(), r.error().c_str());
      return false;
    }
    m = measure(*r);
    return true;
  };
  double gm[3] = {0, 0, 0};
  int gm_count[3] = {0, 0, 0};
  Measured m;
  for (const SceneSound& s : general_midi_sounds()) {
    if (!measured(s.label, render_phrase(s, folders), m)) return 1;
    gm[static_cast<int>(s.phrase)] += m.lufs;
    ++gm_count[static_cast<int>(s.phrase)];
    print(s.label, m);
  }
  for (const SceneSound& s : shipped_sounds()) {
    if (!measured(s.label, render_phrase(s, folders), m)) return 1;
    const int p = static_cast<int>(s.phrase);
    char extra[64];
    std::snprintf(extra, sizeof extra, "%+.1f dB against General MIDI", m.lufs - gm[p] / gm_count[p]);
    print(s.label, m, extra);
  }
  struct Scene {
    const char* label;
    chordova::base::Expected<SceneRender, std::string> (*render)(const SceneFolders&);
  };
  for (const Scene& scene : {Scene{"dense nine-track piece", render_dense_piece}, Scene{"strum", render_strum},
                             Scene{"progression", render_progression}}) {
    if (!measured(scene.label, scene.render(folders), m)) return 1;
    print(scene.label, m);
  }
  return 0;
}
