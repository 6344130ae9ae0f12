#include "app/playback/anchor_emitter.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace chordova::app::playback {
namespace {

// A relative sleep that goes on after a signal for the time left.
void sleep_ns(std::uint64_t ns) {
  timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

Json anchor_json(const engine::EngineStatus& s, const engine::OutputClock::Reading& clock) {
  // A record without a rate cannot be placed after the clock frame: it is
  // taken as heard at the clock's time.
  const double frames = static_cast<double>(s.frame) - static_cast<double>(clock.frame);
  const double offset_ms = s.sample_rate > 0 ? frames / static_cast<double>(s.sample_rate) * 1000.0 : 0.0;
  Json j = Json::object();
  j["source"] = s.metronome ? "metronome" : "piece";
  j["heardAtMs"] = offset_ms + static_cast<double>(clock.time_ns) / 1'000'000.0 - s.gap_ms;
  j["scoreMs"] = s.score_ms;
  j["scale"] = s.scale;
  j["playing"] = s.playing != 0;
  j["jump"] = s.jump != 0;
  j["bpm"] = s.bpm;
  j["beat"] = s.beat;
  j["onset"] = s.onset != 0;
  j["ended"] = s.ended != 0;
  j["countInBeat"] = s.count_in_beat;
  j["bar"] = s.bar;
  return j;
}

AnchorEmitter::AnchorEmitter(std::shared_ptr<Audio> audio, EventOut events)
    : audio_(std::move(audio)), events_(std::move(events)), rings_(audio_->rings.lock_ignoring_poison()->rings) {
  taken_.reserve(64);
}

AnchorEmitter::~AnchorEmitter() { stop(); }

void AnchorEmitter::start() {
  thread_ = base::Thread::spawn("", base::kDetachedThreadStack, [this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      sleep_ns(kAnchorPeriodNs);
      pass();
      // Nothing waiting: sleep until the audio thread pushes, rather than
      // waking every period while nothing plays or the stream rests.
      rings_->reader.wait_until(
          [&] { return stop.stop_requested() || !rings_->status.empty() || !rings_->disposal.empty(); });
    }
  });
}

void AnchorEmitter::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  rings_->reader.wake();
  thread_.join();
}

std::size_t AnchorEmitter::pass() {
  {
    auto ends = audio_->rings.lock_ignoring_poison();
    while (auto status = ends->rings->status.pop()) taken_.push_back(*status);
    engine::drain_disposal(*ends->rings);
  }
  if (taken_.empty()) return 0;
  const std::optional<engine::OutputClock::Reading> clock = audio_->clock->read();
  std::size_t sent = 0;
  if (clock) {
    Json anchors = Json::array();
    for (const auto& status : taken_) anchors.push_back(anchor_json(status, *clock));
    sent = taken_.size();
    if (events_) events_(kEngineAnchorEvent, anchors);
  }
  taken_.clear();
  return sent;
}

}  // namespace chordova::app::playback
