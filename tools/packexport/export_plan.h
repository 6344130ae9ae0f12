// What packexport renders for each shipped instrument: the General MIDI
// program of each technique, the controller-103 range its regions answer,
// and the grid of root keys. The packs' committed SFZ files are this plan
// written out (sfz_text), so the two cannot drift apart unnoticed.
#pragma once

#include <string>
#include <vector>

namespace chordova::packexport {

inline constexpr int kVelocity = 100;

struct Technique {
  const char* name;  // file name prefix
  int program;       // General MIDI program, from 0
  int cc103_low, cc103_high;
  double held_seconds, release_seconds;
  double region_release;  // ampeg_release of its regions
};

struct InstrumentPlan {
  const char* folder;  // the pack's folder under packs/
  const char* sfz;     // the SFZ file inside it
  std::vector<Technique> techniques;
  std::vector<int> roots;
  // The SFZ volume of every region, in dB: the samples are scaled to one peak
  // per instrument, and this brings the instrument to the loudness of the
  // other shipped sounds.
  double volume_db = 0;
};

const std::vector<InstrumentPlan>& plans();

std::string sample_name(const Technique& t, int key);

// The SFZ file of an instrument: one region per technique and root.
std::string sfz_text(const InstrumentPlan& plan);

}  // namespace chordova::packexport
