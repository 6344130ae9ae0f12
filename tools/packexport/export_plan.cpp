#include "tools/packexport/export_plan.h"

#include <fmt/format.h>

namespace chordova::packexport {
namespace {

std::vector<int> grid(int first, int last, int step) {
  std::vector<int> keys;
  for (int k = first; k <= last; k += step) keys.push_back(k);
  return keys;
}

}  // namespace

const std::vector<InstrumentPlan>& plans() {
  // Technique numbers of controller 103: 0 sustain, 1 palm mute, 3 and 4 harmonics.
  static const std::vector<InstrumentPlan> all = {
      {"guitar",
       "guitar.sfz",
       {{"sustain", 27, 0, 0, 3.0, 0.6, 0.3},
        {"mute", 28, 1, 1, 0.35, 0.25, 0.08},
        {"harmonic", 31, 3, 4, 2.5, 0.6, 0.4}},
       grid(40, 88, 3),
       -16.5},
      {"bass",
       "bass.sfz",
       {{"finger", 33, 0, 0, 3.0, 0.5, 0.25}, {"mute", 33, 1, 1, 0.3, 0.2, 0.06}},
       grid(28, 67, 3),
       -20.3},
  };
  return all;
}

std::string sample_name(const Technique& t, int key) { return fmt::format("{}_{:03}.wav", t.name, key); }

std::string sfz_text(const InstrumentPlan& plan) {
  std::string out = fmt::format("// {} from packexport: one region per technique and root key\n", plan.folder);
  if (plan.volume_db != 0) out += fmt::format("\n<global> volume={}\n", plan.volume_db);
  for (const Technique& t : plan.techniques) {
    out += fmt::format("\n<group> locc103={} hicc103={} ampeg_release={}\n", t.cc103_low, t.cc103_high,
                       t.region_release);
    for (std::size_t i = 0; i < plan.roots.size(); ++i) {
      const int root = plan.roots[i];
      const int low = i == 0 ? 0 : root - 1;
      const int high = i + 1 == plan.roots.size() ? 127 : root + 1;
      out += fmt::format("<region> sample=samples/{} lokey={} hikey={} pitch_keycenter={}\n", sample_name(t, root),
                         low, high, root);
    }
  }
  return out;
}

}  // namespace chordova::packexport
