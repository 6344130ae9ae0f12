// The pack index as the interface reads it, and the grooves' kit loader.
#include "app/playback/pack_index.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/playback/beats_kit.h"
#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "app/playback/testing/test_packs.h"

namespace chordova::app::playback {
namespace {

using packs::testing::write_file;

// The dump is compared as text, not as a parsed tree, so the order of the keys inside each pack
// counts as much as the values.
TEST(PackIndex, LoadedAndBrokenPacksInRegistryOrderWithKeysInOrder) {
  base::TestTempFolder folder;
  Sounds sounds;
  sounds.shipped_packs = folder / "shipped";
  sounds.user_packs = folder / "user";
  // Both paths are set but neither folder has been created: a missing folder counts as one without
  // packs, not as an error.
  EXPECT_EQ(packs_index(sounds), base::Json::array()) << "no folders on disk";

  testing::write_test_pack(folder / "shipped" / "kit", "one", R"([{"id": "room", "name": "Room", "use": "drum_room"}])");
  // The id is the one the shipped pack above already has. The shipped folder comes first in the
  // registry, so this later pack is the broken one: its id turns null, its version empty, and its
  // name becomes the folder's, although the manifest says N and 1.
  write_file(folder / "user" / "a-copy" / "pack.json", R"({"format": 1, "id": "one", "name": "N", "version": "1",
             "licence": "L"})");
  // A folder without a manifest is not passed over; it is listed with its reason, after a-copy.
  std::filesystem::create_directories(folder / "user" / "empty");
  EXPECT_EQ(packs_index(sounds).dump(),
            R"([{"folder":"kit","id":"one","name":"Test one","version":"2.0","licence":"CC0","credits":["Someone"],)"
            R"("shipped":true,"instruments":[{"id":"lead","name":"Lead","role":"electric","uses":["clean"]},)"
            R"({"id":"kit","name":"Kit","role":"drums","uses":[]}],"tones":[{"id":"room","name":"Room",)"
            R"("use":"drum_room"}],"broken":null},)"
            R"({"folder":"a-copy","id":null,"name":"a-copy","version":"","licence":"","credits":[],"shipped":false,)"
            R"("instruments":[],"tones":[],"broken":"Another pack has the id \"one\""},)"
            R"({"folder":"empty","id":null,"name":"empty","version":"","licence":"","credits":[],"shipped":false,)"
            R"("instruments":[],"tones":[],"broken":"No pack.json"}])");

  // A pack added on disk shows at the next call.
  testing::write_test_pack(folder / "user" / "later", "two");
  // Four are kit, a-copy, empty and later; the broken ones count too.
  EXPECT_EQ(packs_index(sounds).size(), 4u);
}

TEST(PackIndex, FolderNamesAreTextEvenWhenThePathIsNot) {
  EXPECT_EQ(pack_folder_name("/a/b/Drums"), "Drums");
  // The byte FF cannot occur in UTF-8, so it is replaced by EF BF BD, the replacement character
  // U+FFFD. In the literals each hex escape ends only because u is no hex digit; a name going on
  // with a letter from a to f would be swallowed by the escape.
  EXPECT_EQ(pack_folder_name("/a/b/Dr\xFFums"), "Dr\xEF\xBF\xBDums");
  EXPECT_EQ(pack_folder_name("/"), "");
}

// Runs the kit loader against a temporary pair of pack folders and a fake output. A test writes
// packs, calls load, and looks at three results straight after it returns: the command left in the
// engine's queue, the announced events and the kit cache. Reading the queue empties it, so each
// load has to be followed by its own reading before the next one.
class BeatsKit : public ::testing::Test {
 protected:
  void SetUp() override {
    sounds_.shipped_packs = folder_ / "shipped";
    sounds_.user_packs = folder_ / "user";
    fake_ = testing::make_fake_audio();
  }
  // The maker can be replaced so that a test can act at the moment the sampler is being built.
  void load(Audio* audio, const DrumSamplerMaker& make = make_drum_sampler) {
    load_beats_kit(
        sounds_, audio,
        [this](std::string_view event, const base::Json& payload) {
          // Name and payload are joined into one string, so a single comparison covers which
          // events came, what they carried and how many there were.
          events_.push_back(std::string(event) + " " + payload.dump());
        },
        make);
  }
  // The rate of the one drum sampler queued, or 0.
  std::uint32_t queued_drum_sampler_rate() {
    // The lock is held for the whole reading, so both pops look at the same queue.
    auto ends = fake_.audio->rings.lock();
    auto command = ends->rings->commands.pop();
    if (!command || command->tag != engine::CommandTag::SetDrumSampler) return 0;
    // Read before destroy_owned, because the sampler belongs to the command and is gone
    // afterwards.
    const std::uint32_t rate = command->owned.as<engine::Sampler>()->sample_rate();
    command->destroy_owned();
    // A second command turns the answer into 0, so a test that gets 48000 also knows that nothing
    // else was queued.
    return ends->rings->commands.pop() ? 0 : rate;
  }
  // Null unless the cache holds exactly one kit. The caller gets a shared pointer that stays good
  // after the lock is let go.
  std::shared_ptr<const packs::LoadedInstrument> cached_kit() {
    auto kit = sounds_.kit_cache.lock();
    return kit->size() == 1 ? kit->begin()->second.value : nullptr;
  }
  base::TestTempFolder folder_;
  Sounds sounds_;
  testing::FakeAudio fake_;
  std::vector<std::string> events_;
};

TEST_F(BeatsKit, TheFirstUsableShippedKitGoesToTheEngineAndIsAnnounced) {
  testing::write_test_pack(folder_ / "user" / "a", "users");  // not shipped: never the grooves' kit
  packs::testing::write_file(folder_ / "shipped" / "a" / "pack.json", "{");  // broken: passed over
  testing::write_test_pack(folder_ / "shipped" / "b", "shipped kit");
  EXPECT_EQ(beats_kit_pack(sounds_), nullptr);
  load(fake_.audio.get());
  EXPECT_EQ(queued_drum_sampler_rate(), 48000u);
  EXPECT_EQ(beats_kit_pack(sounds_), "shipped kit");
  EXPECT_EQ(events_, std::vector<std::string>{R"(beats-kit "shipped kit")"});
  auto kit = sounds_.kit_cache.lock();
  ASSERT_EQ(kit->size(), 1u);
  // The key is the pack's id with the instrument's id. The folder name, b here, plays no part.
  EXPECT_EQ(kit->begin()->first, (SoundKey{"shipped kit", "kit"}));
  EXPECT_TRUE(kit->begin()->second.value->drum_keys);
}

TEST_F(BeatsKit, ARateThatMovesWhileTheSamplerIsBuiltGetsAFreshOne) {
  testing::write_test_pack(folder_ / "shipped" / "k", "k");
  std::vector<std::uint32_t> built;
  load(fake_.audio.get(), [&](std::shared_ptr<const packs::LoadedInstrument> kit, std::uint32_t rate) {
    // The list is still empty in the first call only, so the rate moves once, after the loader has
    // passed 48000 and before it gets its sampler back. The second build at 44100 then agrees with
    // the output and the loader stops.
    if (built.empty()) fake_.audio->output.lock()->sample_rate = 44100;  // as a restart on another device would
    built.push_back(rate);
    return make_drum_sampler(std::move(kit), rate);
  });
  EXPECT_EQ(built, (std::vector<std::uint32_t>{48000, 44100}));
  // Also shows that the sampler built for 48000 was never queued beside the right one.
  EXPECT_EQ(queued_drum_sampler_rate(), 44100u);
  EXPECT_EQ(events_, std::vector<std::string>{R"(beats-kit "k")"});
}

TEST_F(BeatsKit, AKitInEitherCacheIsTakenWithoutLoading) {
  testing::write_test_pack(folder_ / "shipped" / "k", "k");
  load(fake_.audio.get());
  // Kept to the end of the test. While this pointer holds the kit, its address cannot be given to
  // a newly loaded one, so comparing pointers really tells a reused kit from a fresh one.
  const auto first = cached_kit();
  ASSERT_TRUE(first);
  ASSERT_EQ(queued_drum_sampler_rate(), 48000u);

  load(fake_.audio.get());  // from the kit cache
  EXPECT_EQ(cached_kit(), first);
  ASSERT_EQ(queued_drum_sampler_rate(), 48000u);

  // From the instruments' cache, where a tab's preparation left it.
  *sounds_.instrument_cache.lock() = *sounds_.kit_cache.lock();
  // With the kit cache empty only the instruments' cache can supply the kit. cached_kit looks in
  // the kit cache alone, so finding the same object there shows that the loader put it back.
  sounds_.kit_cache.lock()->clear();
  load(fake_.audio.get());
  EXPECT_EQ(cached_kit(), first);
  EXPECT_EQ(queued_drum_sampler_rate(), 48000u);

  // A file changed on disk: loaded again.
  packs::testing::write_file(folder_ / "shipped" / "k" / "kit" / "kick.wav", testing::tiny_wav() + "xx");
  load(fake_.audio.get());
  EXPECT_NE(cached_kit(), first);
  // A null pointer would differ from the first kit as well, so the reload has to be shown to have
  // given a kit.
  EXPECT_TRUE(cached_kit());
}

TEST_F(BeatsKit, EachFailureIsOneWarningWithNullAnnouncedAndTheBuiltInDrums) {
  // Both devices go before the output is reopened, so there is no other one to fall back to.
  const auto lose_every_device = [](testing::FakeAudio& f) {
    f.layer->remove_device("fake:a");
    f.layer->remove_device("fake:b");
    auto output = f.audio->output.lock();
    engine::reopen_output(*output, *output->in_use);
  };
  // One command for each place in the ring leaves no room for the sampler. The same number must
  // still be there afterwards.
  const auto fill_the_queue = [](testing::FakeAudio& f) {
    for (std::size_t i = 0; i < engine::kCommandRingSize; ++i)
      send_engine_command(f.audio.get(), engine::EngineCommand::simple(engine::CommandTag::Play));
  };
  // One byte less at the end leaves the header as it was, so its data chunk now claims a byte the
  // file does not have.
  const auto cut_the_kick = [](const std::filesystem::path& pack) {
    const std::string wav = testing::tiny_wav();
    packs::testing::write_file(pack / "kit" / "kick.wav", wav.substr(0, wav.size() - 1));
  };
  struct Case {
    const char* name;
    bool shipped_kit;
    bool with_audio;
    std::function<void(testing::FakeAudio&)> output;
    std::function<void(const std::filesystem::path& pack)> files;
    const char* reason;
    std::size_t left_queued = 0;  // commands in the queue afterwards
  };
  const Case cases[] = {
      {"no shipped kit", false, true, {}, {}, "no pack Chordova ships has a drum kit"},
      {"no output", true, false, {}, {}, "no audio output"},
      {"no output device", true, true, lose_every_device, {}, "no output device"},
      {"a full queue", true, true, fill_the_queue, {}, "the engine's queue is full", engine::kCommandRingSize},
      {"a kit that does not load", true, true, {}, cut_the_kick,
       "Sample cannot be decoded: kick.wav (data chunk past the end of the file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TestTempFolder folder;
    Sounds sounds;
    sounds.shipped_packs = folder / "shipped";
    *sounds.kit_pack.lock() = "stale";
    if (c.shipped_kit) testing::write_test_pack(folder / "shipped" / "k", "k");
    // Comes after the pack is written, since it replaces one of that pack's files.
    if (c.files) c.files(folder / "shipped" / "k");
    auto fake = testing::make_fake_audio();
    if (c.output) c.output(fake);
    testing::LogCapture log(std::string("beats-kit-") + c.name);
    std::vector<std::string> events;
    load_beats_kit(sounds, c.with_audio ? fake.audio.get() : nullptr,
                   [&](std::string_view event, const base::Json& payload) {
                     events.push_back(std::string(event) + " " + payload.dump());
                   });
    // The line break after the reason makes sure that the logged line ends there, with nothing
    // added.
    EXPECT_NE(log.text().find(std::string("the drum beats play on the built-in drums, without their kit: ") +
                              c.reason + "\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(events, std::vector<std::string>{"beats-kit null"});
    // The id was set to a stale value before the load, so null here means the failure cleared it.
    EXPECT_EQ(beats_kit_pack(sounds), nullptr);
    EXPECT_EQ(testing::take_commands(*fake.audio).size(), c.left_queued);
  }
}

}  // namespace
}  // namespace chordova::app::playback
