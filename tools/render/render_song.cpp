/*
 * Turns a song and a set of options into a WAV file by driving the engine offline. The song is
 * built first, with pack instruments put in place of its own on the channels they name. The length
 * to render is then planned from the built song, and the sounds, the song and the settings are
 * queued as engine commands that end with the start of playback. They are sent in one go before
 * the first frame is rendered. A step that fails returns its error at once.
 */
#include "tools/render/render_song.h"

#include <algorithm>
#include <cmath>

namespace chordova::render {

using engine::CommandTag;
using engine::EngineCommand;

namespace {

double planned_seconds(const engine::Song& song, const RenderOptions& o, double beat_ms, double lead_ms) {
  if (o.seconds) return *o.seconds;
  double count_in = 0;
  // The last counted beat lasts lead_ms instead of beat_ms: four beats of 500 ms with a lead of
  // 250 take 3 * 500 + 250 = 1750 ms. Beats past eight add no time.
  if (o.count_in_beats > 0) count_in = ((std::min(o.count_in_beats, 8u) - 1) * beat_ms + lead_ms) / 1000.0;
  const double start = std::min(engine::tick_to_seconds(song, o.at_tick), engine::song_end_seconds(song));
  double song_seconds = engine::song_end_seconds(song) - start;
  if (o.loop && o.loop->second > o.loop->first) {
    const double loop_start = engine::tick_to_seconds(song, o.loop->first);
    const double loop_end = engine::tick_to_seconds(song, o.loop->second);
    // A loop that ends past the song, or before the start, is left out of the plan. Otherwise the
    // first pass runs from the start: ticks 480 to 1920 at 1920 ticks a second, played twice from
    // 0, take 1 + 0.75 s.
    if (loop_end <= engine::song_end_seconds(song) && start < loop_end) {
      song_seconds = loop_end - start + (loop_end - loop_start) * (std::max(o.loop_passes, 1u) - 1);
    }
  }
  // The clamp keeps a speed of 0 from dividing by zero. Speed does not stretch the count-in.
  const double speed = std::clamp(o.speed, 0.05, 4.0);
  return count_in + song_seconds / speed + 0.5;
}

}  // namespace

base::Expected<RenderReport, std::string> render_song(const engine::SongInput& input, const RenderOptions& o,
                                                      const std::filesystem::path& wav) {
  engine::SongInput in = input;
  std::optional<InstrumentSampler> instruments;
  if (!o.instruments.empty()) {
    auto built = build_instrument_sampler(o.instruments, o.sample_rate);
    if (!built) return base::unexpected(built.error());
    // The song's own entries for these channels go first, so a channel does not end up with two.
    std::erase_if(in.sampled, [&](const auto& entry) {
      return std::any_of(built->sampled.begin(), built->sampled.end(),
                         [&](const auto& mine) { return mine.first == entry.first; });
    });
    in.sampled.insert(in.sampled.end(), built->sampled.begin(), built->sampled.end());
    instruments = std::move(*built);
  }
  auto built = engine::build_song(std::move(in));
  if (!built) return base::unexpected(std::string(engine::song_error_text(built.error())));
  auto song = std::make_unique<engine::Song>(std::move(*built));

  auto out = open_offline_output(o.sample_rate, o.buffer_frames);
  if (!out) return base::unexpected(out.error());

  const double first_bpm = song->tempo_map.points.front().bpm;
  const double beat_ms = o.beat_ms.value_or(60000.0 / first_bpm);
  const double lead_ms = o.lead_ms.value_or(beat_ms);
  // Must be read before the song is moved into its load command below.
  const double seconds = planned_seconds(*song, o, beat_ms, lead_ms);

  auto bank = general_midi_bank(o.soundfont);
  if (!bank) return base::unexpected(bank.error());
  auto synth = engine::create_gm_synth(*bank, o.sample_rate);
  std::vector<EngineCommand> commands;
  if (synth) commands.push_back(EngineCommand::set_general_midi(std::move(*synth)));
  if (instruments) commands.push_back(EngineCommand::set_instrument_sampler(std::move(instruments->sampler)));
  commands.push_back(EngineCommand::load_song(std::move(song)));
  commands.push_back(EngineCommand::set_speed(o.speed));
  commands.push_back(EngineCommand::set_click(o.click));
  commands.push_back(EngineCommand::set_click_subdivision(o.subdivision));
  commands.push_back(EngineCommand::set_volume(o.volume));
  commands.push_back(EngineCommand::set_click_gain(o.click_gain));
  if (o.drone_note) commands.push_back(EngineCommand::set_drone(1, o.drone_gain, *o.drone_note));
  if (o.loop) commands.push_back(EngineCommand::set_loop(o.loop->first, o.loop->second));
  if (o.count_in_beats > 0) {
    commands.push_back(EngineCommand::play_with_count_in(o.at_tick, o.count_in_beats, beat_ms, lead_ms));
  } else {
    commands.push_back(EngineCommand::seek(o.at_tick));
    commands.push_back(EngineCommand::simple(CommandTag::Play));
  }
  if (auto sent = send_commands(*out, commands); !sent) return base::unexpected(sent.error());
  // Rounded up, so a part of a frame still gets a whole one.
  return render_to_wav(*out, static_cast<std::uint64_t>(std::ceil(seconds * o.sample_rate)), wav, o.pcm16);
}

}  // namespace chordova::render
