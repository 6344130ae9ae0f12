// chordova-render: plays a song file (the engine's song as JSON), a standard
// MIDI file, the free metronome or an audition through the engine on the fake
// output device into a WAV file.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/song_json.h"
#include "tools/render/midi_song.h"
#include "tools/render/render_audition.h"
#include "tools/render/render_metronome.h"
#include "tools/render/render_song.h"
#include "tools/render/render_tone.h"

namespace {

using chordova::render::AuditionRenderOptions;
using chordova::render::MetronomeRenderOptions;
using chordova::render::RenderOptions;

constexpr const char* kUsage =
    "usage: chordova-render SONG.json OUT.wav [options]\n"
    "       chordova-render --midi FILE.mid OUT.wav [options]\n"
    "       chordova-render --metronome OUT.wav [metronome options]\n"
    "       chordova-render --audition NOTES.json OUT.wav [audition options]\n"
    "       chordova-render --tone OUT.wav [tone options]\n"
    "options:\n"
    "  --count-in BEATS      count-in clicks before the song (1 to 8)\n"
    "  --beat-ms MS          time between count-in clicks (default: one beat)\n"
    "  --lead-ms MS          last count-in click to the song start (default: --beat-ms)\n"
    "  --at-tick TICK        where the song starts\n"
    "  --loop START:END      loop between two ticks\n"
    "  --loops N             loop passes to render (default 2)\n"
    "  --speed X             speed factor, 0.05 to 4\n"
    "  --click               sound the song's clicks\n"
    "  --subdivision S       none, eighth or triplet\n"
    "  --volume V            master volume 0 to 1\n"
    "  --click-gain G        click gain 0 to 2\n"
    "  --drone NOTE[:GAIN]   a drone on a MIDI note\n"
    "  --rate HZ             sample rate (default 48000)\n"
    "  --buffer FRAMES       device buffer (default 256)\n"
    "  --seconds S           render this long instead of to the end\n"
    "  --pcm16               write 16-bit PCM instead of 32-bit float\n"
    "  --soundfont FILE.sf2  play the General MIDI channels on this bank\n"
    "                        (for --midi the default is the shipped bank)\n"
    "  --instrument CH=PACK[:ID][@TONE]  channel CH is sampled, played by the\n"
    "                        pack's instrument ID (default: its first) through\n"
    "                        the pack's tone TONE; repeatable\n"

    "metronome options:\n"
    "  --bpm BPM             tempo, 30 to 300 (default 100)\n"
    "  --beats N             beats per bar, 2 to 8 (default 4)\n"
    "  --accents LIST        accented beats, e.g. 1,3 (default 1; none for none)\n"
    "  --subdivision S       none, eighth or triplet\n"
    "  --sound NAME          click (default) or a groove id\n"
    "  --skip PERCENT        chance of leaving out an unaccented beat, 0 to 70 in steps of 5\n"
    "  --seed N              seed of the skipped beats (default 1)\n"
    "  --ramp S:T:I:E        tempo ramp: start, target, increase, every N bars\n"
    "  --start-bar N         bar the count starts at (feeds the ramp)\n"
    "  --count-in            four count-in clicks first\n"
    "  --muted               only the count-in sounds\n"
    "  --seconds S           length (default 10)\n"
    "  --kit PACK[:ID]       the grooves play on this kit (default: the pack's first\n"
    "                        drums instrument), not on the built-in samples\n"
    "  --rate, --buffer, --volume, --click-gain, --pcm16 as above\n"
    "audition options (NOTES.json holds engine_audition's arguments: notes, target):\n"
    "  --slot PACK[:ID]      the next sound slot (0, 1, ...) plays this instrument\n"
    "  --tone PACK:TONE      the audition plays through this pack tone\n"
    "  --soundfont FILE.sf2  the bank of a program target (default: the shipped bank)\n"
    "  --seconds S           length (default: the last note's end plus 1 s)\n"
    "  --rate, --buffer, --volume, --pcm16 as above\n"
    "tone options (plucks through a tone chain with a made cabinet):\n"
    "  --model FILE.nam      an amp model (default: the cabinet alone)\n"
    "  --input-db DB, --output-db DB   the tone's gains\n"
    "  --seconds S           length (default 6)\n"
    "  --rate, --buffer, --pcm16 as above\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Walks the options after the positional arguments.
class Args {
 public:
  Args(int argc, char** argv, int first) : argc_(argc), argv_(argv), i_(first - 1) {}
  bool next() { return ++i_ < argc_ && (option_ = argv_[i_], true); }
  const std::string& option() const { return option_; }
  std::string value() {
    if (i_ + 1 >= argc_) throw UsageError(option_ + " needs a value");
    return argv_[++i_];
  }
  double real() {
    const std::string v = value();
    try {
      std::size_t used = 0;
      const double d = std::stod(v, &used);
      if (used == v.size()) return d;
    } catch (const std::logic_error&) {
    }
    throw UsageError("invalid value for " + option_ + ": " + v);
  }
  unsigned long long whole(unsigned long long low, unsigned long long high) { return whole_of(value(), low, high); }
  unsigned long long whole_of(const std::string& v, unsigned long long low, unsigned long long high) const {
    try {
      std::size_t used = 0;
      if (!v.empty() && v[0] != '-') {
        const unsigned long long n = std::stoull(v, &used);
        if (used == v.size() && n >= low && n <= high) return n;
      }
    } catch (const std::logic_error&) {
    }
    throw UsageError(option_ + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }

 private:
  int argc_;
  char** argv_;
  int i_;
  std::string option_;
};

std::uint8_t subdivision(const std::string& v) {
  if (v == "none") return 0;
  if (v == "eighth") return 1;
  if (v == "triplet") return 2;
  throw UsageError("--subdivision wants none, eighth or triplet");
}

// Options shared by every mode; false when `a` is none of them.
bool common_option(Args& a, std::uint32_t& rate, std::uint32_t& buffer, float& volume, float& click_gain,
                   bool& pcm16) {
  const std::string& o = a.option();
  if (o == "--rate") rate = static_cast<std::uint32_t>(a.whole(8000, 192000));
  else if (o == "--buffer") buffer = static_cast<std::uint32_t>(a.whole(16, 8192));
  else if (o == "--volume") volume = static_cast<float>(a.real());
  else if (o == "--click-gain") click_gain = static_cast<float>(a.real());
  else if (o == "--pcm16") pcm16 = true;
  else return false;
  return true;
}

RenderOptions song_options(Args a) {
  RenderOptions o;
  while (a.next()) {
    const std::string& opt = a.option();
    if (common_option(a, o.sample_rate, o.buffer_frames, o.volume, o.click_gain, o.pcm16)) continue;
    if (opt == "--count-in") o.count_in_beats = static_cast<std::uint32_t>(a.whole(0, 8));
    else if (opt == "--beat-ms") o.beat_ms = a.real();
    else if (opt == "--lead-ms") o.lead_ms = a.real();
    else if (opt == "--at-tick") o.at_tick = a.whole(0, ~0ull);
    else if (opt == "--loop") {
      const std::string v = a.value();
      const auto colon = v.find(':');
      if (colon == std::string::npos) throw UsageError("--loop wants START:END");
      o.loop = {{a.whole_of(v.substr(0, colon), 0, ~0ull), a.whole_of(v.substr(colon + 1), 0, ~0ull)}};
    } else if (opt == "--loops") o.loop_passes = static_cast<std::uint32_t>(a.whole(1, 1000));
    else if (opt == "--speed") o.speed = a.real();
    else if (opt == "--click") o.click = true;
    else if (opt == "--subdivision") o.subdivision = subdivision(a.value());
    else if (opt == "--drone") {
      const std::string v = a.value();
      const auto colon = v.find(':');
      o.drone_note = static_cast<std::uint8_t>(a.whole_of(v.substr(0, colon), 0, 127));
      if (colon != std::string::npos) o.drone_gain = std::stof(v.substr(colon + 1));
    } else if (opt == "--seconds") o.seconds = a.real();
    else if (opt == "--soundfont") o.soundfont = a.value();
    else if (opt == "--instrument") {
      const std::string v = a.value();
      const auto equals = v.find('=');
      if (equals == std::string::npos) throw UsageError("--instrument wants CHANNEL=PACK[:ID]");
      std::string sound = v.substr(equals + 1);
      std::optional<std::string> tone;
      if (const auto at = sound.rfind('@'); at != std::string::npos) {
        tone = sound.substr(at + 1);
        sound.resize(at);
      }
      auto instrument = chordova::render::parse_pack_instrument(sound);
      std::optional<chordova::render::PackInstrumentRef> tone_ref;
      if (tone) tone_ref = chordova::render::PackInstrumentRef{instrument.pack, *tone};
      o.instruments.push_back(
          {static_cast<std::uint8_t>(a.whole_of(v.substr(0, equals), 0, 63)), std::move(instrument), tone_ref});
    } else throw UsageError("unknown option " + opt);
  }
  return o;
}

AuditionRenderOptions audition_options(Args a) {
  AuditionRenderOptions o;
  float click_gain = 1.0f;
  while (a.next()) {
    const std::string& opt = a.option();
    if (common_option(a, o.sample_rate, o.buffer_frames, o.volume, click_gain, o.pcm16)) continue;
    if (opt == "--slot") o.slots.push_back(chordova::render::parse_pack_instrument(a.value()));
    else if (opt == "--tone") o.tone = chordova::render::parse_pack_instrument(a.value());
    else if (opt == "--soundfont") o.soundfont = a.value();
    else if (opt == "--seconds") o.seconds = a.real();
    else throw UsageError("unknown option " + opt);
  }
  if (!o.soundfont) o.soundfont = chordova::render::default_soundfont();
  return o;
}

MetronomeRenderOptions metronome_options(Args a) {
  MetronomeRenderOptions o;
  auto& p = o.params;
  while (a.next()) {
    const std::string& opt = a.option();
    if (common_option(a, o.sample_rate, o.buffer_frames, o.volume, o.click_gain, o.pcm16)) continue;
    if (opt == "--bpm") p.bpm = static_cast<std::uint16_t>(a.whole(30, 300));
    else if (opt == "--beats") p.beats = static_cast<std::uint8_t>(a.whole(2, 8));
    else if (opt == "--accents") {
      const std::string v = a.value();
      p.accents = 0;
      if (v != "none") {
        std::istringstream list(v);
        for (std::string beat; std::getline(list, beat, ',');) p.accents |= 1u << (a.whole_of(beat, 1, 8) - 1);
      }
    } else if (opt == "--subdivision") p.subdivision = subdivision(a.value());
    else if (opt == "--sound") {
      const std::string v = a.value();
      const auto sound = chordova::render::metronome_sound(v);
      if (!sound) throw UsageError("no metronome sound \"" + v + "\"");
      p.sound_kind = sound->kind;
      p.sound_index = sound->index;
    } else if (opt == "--skip") p.skip_percent = static_cast<std::uint8_t>(a.whole(0, 70));
    else if (opt == "--seed") o.seed = a.whole(0, ~0ull);
    else if (opt == "--ramp") {
      std::istringstream parts(a.value());
      std::uint16_t* fields[] = {&p.ramp_start, &p.ramp_target, &p.ramp_increase, &p.ramp_every};
      std::size_t n = 0;
      for (std::string part; std::getline(parts, part, ':'); ++n) {
        if (n >= 4) throw UsageError("--ramp wants START:TARGET:INCREASE:EVERY");
        *fields[n] = static_cast<std::uint16_t>(a.whole_of(part, 0, 300));
      }
      if (n != 4) throw UsageError("--ramp wants START:TARGET:INCREASE:EVERY");
      p.ramp_present = 1;
    } else if (opt == "--start-bar") p.start_bar = static_cast<std::uint32_t>(a.whole(0, 4294967295ull));
    else if (opt == "--count-in") p.count_in = 1;
    else if (opt == "--muted") p.muted = 1;
    else if (opt == "--seconds") o.seconds = a.real();
    else if (opt == "--kit") o.kit = chordova::render::parse_pack_instrument(a.value());
    else throw UsageError("unknown option " + opt);
  }
  return o;
}

chordova::render::ToneRenderOptions tone_options(Args a) {
  chordova::render::ToneRenderOptions o;
  float volume = 1, click_gain = 1;
  while (a.next()) {
    const std::string& opt = a.option();
    if (common_option(a, o.sample_rate, o.buffer_frames, volume, click_gain, o.pcm16)) continue;
    if (opt == "--model") o.model = a.value();
    else if (opt == "--input-db") o.input_db = static_cast<float>(a.real());
    else if (opt == "--output-db") o.output_db = static_cast<float>(a.real());
    else if (opt == "--seconds") o.seconds = a.real();
    else throw UsageError("unknown option " + opt);
  }
  return o;
}

int report(const chordova::base::Expected<chordova::render::RenderReport, std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "chordova-render: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("rendered %llu frames (%.3f s) in %.3f s, %.1f x real time\n",
              static_cast<unsigned long long>(r->frames), r->audio_seconds, r->wall_seconds, r->realtime_factor);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "--metronome") {
      if (argc < 3) throw UsageError("--metronome needs OUT.wav");
      return report(chordova::render::render_metronome(metronome_options(Args(argc, argv, 3)), argv[2]));
    }
    if (mode == "--audition") {
      if (argc < 4) throw UsageError("--audition needs NOTES.json and OUT.wav");
      const AuditionRenderOptions options = audition_options(Args(argc, argv, 4));
      std::string text;
      if (!read_file(argv[2], text)) {
        std::fprintf(stderr, "chordova-render: cannot read %s\n", argv[2]);
        return 1;
      }
      return report(chordova::render::render_audition(text, options, argv[3]));
    }
    if (mode == "--tone") {
      if (argc < 3) throw UsageError("--tone needs OUT.wav");
      return report(chordova::render::render_tone(tone_options(Args(argc, argv, 3)), argv[2]));
    }
    if (mode == "--midi") {
      if (argc < 4) throw UsageError("--midi needs FILE.mid and OUT.wav");
      return report(chordova::render::render_midi_file(argv[2], song_options(Args(argc, argv, 4)), argv[3]));
    }
    if (argc < 3) throw UsageError("a song and an output file are needed");
    const RenderOptions options = song_options(Args(argc, argv, 3));
    std::string text;
    if (!read_file(argv[1], text)) {
      std::fprintf(stderr, "chordova-render: cannot read %s\n", argv[1]);
      return 1;
    }
    auto input = chordova::engine::parse_song_input(text);
    if (!input) {
      std::fprintf(stderr, "chordova-render: %s\n", input.error().c_str());
      return 1;
    }
    return report(chordova::render::render_song(*input, options, argv[2]));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "chordova-render: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::logic_error&) {
    std::fprintf(stderr, "chordova-render: invalid option value\n%s", kUsage);
    return 2;
  }
}
