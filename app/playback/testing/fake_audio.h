// An Audio on the fake device layer for unit tests: two outputs, the first
// the default, the stream opened but rendering only when the test pumps it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/playback/audio.h"
#include "platform/audio/fake_layer.h"

namespace chordova::app::playback::testing {

inline platform::audio::FakeDevice fake_output(std::string id, std::string name, std::uint32_t rate = 48000) {
  platform::audio::FakeDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.sample_rate = rate;
  return d;
}

struct FakeAudio {
  std::shared_ptr<platform::audio::FakeLayer> layer;
  std::shared_ptr<Audio> audio;
};

inline FakeAudio make_fake_audio(engine::SavedOutput saved = {},
                                 std::optional<std::filesystem::path> saved_path = std::nullopt) {
  FakeAudio f;
  f.layer = std::make_shared<platform::audio::FakeLayer>();
  f.layer->add_device(fake_output("fake:a", "Speakers A", 48000));
  f.layer->add_device(fake_output("fake:b", "Headphones B", 44100));
  f.layer->set_default(platform::audio::Direction::Output, "fake:a");
  auto output = engine::open_output(f.layer, saved);
  EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().text);
  if (output) f.audio = std::make_shared<Audio>(std::move(saved_path), std::move(*output));
  return f;
}

// Everything queued so far; objects carried are destroyed.
inline std::vector<engine::EngineCommand> take_commands(Audio& audio) {
  std::vector<engine::EngineCommand> out;
  auto ends = audio.rings.lock_ignoring_poison();
  while (auto c = ends->rings->commands.pop()) {
    out.push_back(*c);
    c->destroy_owned();
  }
  return out;
}

}  // namespace chordova::app::playback::testing
