// chordova-render: plays a song file (the engine's song as JSON) through the
// engine on the fake output device into a WAV file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/song_json.h"
#include "tools/render/render_song.h"

namespace {

constexpr const char* kUsage =
    "usage: chordova-render SONG.json OUT.wav [options]\n"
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
    "  --soundfont FILE.sf2  play the General MIDI channels on this bank\n";

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using chordova::render::RenderOptions;
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  RenderOptions o;
  std::string a;
  try {
    for (int i = 3; i < argc; ++i) {
      a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--count-in") o.count_in_beats = static_cast<std::uint32_t>(std::stoul(next()));
      else if (a == "--beat-ms") o.beat_ms = std::stod(next());
      else if (a == "--lead-ms") o.lead_ms = std::stod(next());
      else if (a == "--at-tick") o.at_tick = std::stoull(next());
      else if (a == "--loop") {
        const std::string v = next();
        const auto colon = v.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--loop wants START:END");
        o.loop = {{std::stoull(v.substr(0, colon)), std::stoull(v.substr(colon + 1))}};
      } else if (a == "--loops") o.loop_passes = static_cast<std::uint32_t>(std::stoul(next()));
      else if (a == "--speed") o.speed = std::stod(next());
      else if (a == "--click") o.click = true;
      else if (a == "--subdivision") {
        const std::string v = next();
        if (v == "none") o.subdivision = 0;
        else if (v == "eighth") o.subdivision = 1;
        else if (v == "triplet") o.subdivision = 2;
        else throw std::invalid_argument("--subdivision wants none, eighth or triplet");
      } else if (a == "--volume") o.volume = std::stof(next());
      else if (a == "--click-gain") o.click_gain = std::stof(next());
      else if (a == "--drone") {
        const std::string v = next();
        const auto colon = v.find(':');
        o.drone_note = static_cast<std::uint8_t>(std::stoul(v.substr(0, colon)));
        if (colon != std::string::npos) o.drone_gain = std::stof(v.substr(colon + 1));
      } else if (a == "--rate") o.sample_rate = static_cast<std::uint32_t>(std::stoul(next()));
      else if (a == "--buffer") o.buffer_frames = static_cast<std::uint32_t>(std::stoul(next()));
      else if (a == "--seconds") o.seconds = std::stod(next());
      else if (a == "--pcm16") o.pcm16 = true;
      else if (a == "--soundfont") o.soundfont = next();
      else throw std::invalid_argument("unknown option " + a);
    }
  } catch (const std::invalid_argument& e) {
    // Our own messages name the option; the number parsers' do not.
    const std::string what = e.what();
    const bool ours = what.find(' ') != std::string::npos;
    std::fprintf(stderr, "chordova-render: %s\n%s", ours ? what.c_str() : ("invalid value for " + a).c_str(), kUsage);
    return 2;
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "chordova-render: value out of range for %s\n%s", a.c_str(), kUsage);
    return 2;
  }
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
  auto report = chordova::render::render_song(*input, o, argv[2]);
  if (!report) {
    std::fprintf(stderr, "chordova-render: %s\n", report.error().c_str());
    return 1;
  }
  std::printf("rendered %llu frames (%.3f s) in %.3f s, %.1f x real time\n",
              static_cast<unsigned long long>(report->frames), report->audio_seconds, report->wall_seconds,
              report->realtime_factor);
  return 0;
}
