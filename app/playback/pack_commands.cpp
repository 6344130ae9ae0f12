/*
 * Connects the interface's pack commands to the functions that do the work, and starts the kit
 * loader. The two queries answer at once on the calling thread. Preparing sounds reads its
 * arguments first, then loads on a blocking task and answers through a deferred reply.
 */
#include "app/playback/pack_commands.h"

#include <memory>

#include "app/playback/beats_kit.h"
#include "app/playback/pack_index.h"
#include "app/playback/sound_slots.h"
#include "base/task_runtime.h"
#include "base/thread.h"

namespace chordova::app::playback {
namespace {

// Null when no audio slot is registered; callers pass that null on to the loaders.
std::shared_ptr<Audio> audio_of(const App& app) {
  auto slot = app.state<AudioSlot>();
  return slot ? slot->audio : nullptr;
}


template <class Reader>
auto read_argument(const Call& call, std::string_view key, Reader reader) {
  auto value = reader(call.args.value_with_repeats(key));
  if (!value) call.args.invalid(key, value.error());
  // The value is dereferenced right after this, so invalid() has to leave by throwing.
  return std::move(*value);
}

// Keeps one entry per answer, with null for an empty one, so positions still match.
Json answers_json(const std::vector<std::optional<std::string>>& answers) {
  Json out = Json::array();
  for (const auto& a : answers) out.push_back(a ? Json(*a) : Json(nullptr));
  return out;
}

// Arguments are read before the reply is deferred, so a bad one is refused directly and no task
// starts.
Answer prepare(Call& call) {
  auto slots = read_argument(call, "slots", read_slots);
  auto tones = read_argument(call, "tones", read_tone_slots);
  auto owner = read_argument(call, "owner", read_sound_owner);
  std::shared_ptr<Sounds> sounds = call.app.state<Sounds>();
  std::shared_ptr<Audio> audio = audio_of(call.app);
  auto reply = std::make_shared<Reply>(call.defer());
  // The task holds its own shared pointers and argument copies, since call is gone once this
  // function returns.
  base::runtime().spawn_blocking([=, slots = std::move(slots), tones = std::move(tones)] {
    // An exception becomes a failure answer; otherwise the deferred call would stay unanswered.
    try {
      auto answers = load_sound_slots(*sounds, audio.get(), slots, tones, owner);
      reply->answer(answers ? Answer::success(answers_json(*answers)) : Answer::failure(answers.error()));
    } catch (const std::exception& e) {
      reply->answer(Answer::failure(e.what()));
    }
  });
  return Answer::later();
}

}  // namespace

void install_pack_commands(Dispatcher& d) {
  // Names Sounds as state the commands need; the handlers dereference it without a check.
  const std::vector<StateParam> sounds = {state_param<Sounds>("sounds")};
  d.set_handler(
      "packs_index", [](Call& c) { return Answer::success(packs_index(*c.app.state<Sounds>())); }, sounds);
  d.set_handler(
      "beats_kit_pack", [](Call& c) { return Answer::success(beats_kit_pack(*c.app.state<Sounds>())); }, sounds);
  d.set_handler("packs_prepare", prepare, sounds);
}

void start_beats_kit_loader(App& app) {
  std::shared_ptr<Sounds> sounds = app.state<Sounds>();
  if (!sounds) return;
  std::shared_ptr<Audio> audio = audio_of(app);
  // app is captured by reference and used for events, so it must outlive this detached thread.
  base::spawn_detached("", base::kDetachedThreadStack, [&app, sounds, audio] {
    load_beats_kit(*sounds, audio.get(), [&app](std::string_view event, const Json& payload) {
      app.emit(event, payload);
    });
  });
}

}  // namespace chordova::app::playback
