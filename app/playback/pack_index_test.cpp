// The pack index as the interface reads it, and the grooves' kit loader.
#include "app/playback/pack_index.h"

#include <gtest/gtest.h>

#include "app/playback/beats_kit.h"
#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "app/playback/testing/test_packs.h"

namespace chordova::app::playback {
namespace {

using packs::testing::write_file;

TEST(PackIndex, LoadedAndBrokenPacksInRegistryOrderWithKeysInOrder) {
  base::TestTempFolder folder;
  Sounds sounds;
  sounds.shipped_packs = folder / "shipped";
  sounds.user_packs = folder / "user";
  EXPECT_EQ(packs_index(sounds), base::Json::array()) << "no folders on disk";

  testing::write_test_pack(folder / "shipped" / "kit", "one", R"([{"id": "room", "name": "Room", "use": "drum_room"}])");
  write_file(folder / "user" / "a-copy" / "pack.json", R"({"format": 1, "id": "one", "name": "N", "version": "1",
             "licence": "L"})");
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
  EXPECT_EQ(packs_index(sounds).size(), 4u);
}

TEST(PackIndex, FolderNamesAreTextEvenWhenThePathIsNot) {
  EXPECT_EQ(pack_folder_name("/a/b/Drums"), "Drums");
  EXPECT_EQ(pack_folder_name("/a/b/Dr\xFFums"), "Dr\xEF\xBF\xBDums");
  EXPECT_EQ(pack_folder_name("/"), "");
}

class BeatsKit : public ::testing::Test {
 protected:
  void SetUp() override {
    sounds_.shipped_packs = folder_ / "shipped";
    sounds_.user_packs = folder_ / "user";
    fake_ = testing::make_fake_audio();
  }
  void load(Audio* audio) {
    load_beats_kit(sounds_, audio, [this](std::string_view event, const base::Json& payload) {
      events_.push_back(std::string(event) + " " + payload.dump());
    });
  }
  base::TestTempFolder folder_;
  Sounds sounds_;
  testing::FakeAudio fake_;
  std::vector<std::string> events_;
};

TEST_F(BeatsKit, TheFirstShippedKitGoesToTheEngineAndIsAnnounced) {
  testing::write_test_pack(folder_ / "user" / "a", "users");  // not shipped: never the grooves' kit
  testing::write_test_pack(folder_ / "shipped" / "b", "shipped kit");
  EXPECT_EQ(beats_kit_pack(sounds_), nullptr);
  load(fake_.audio.get());
  auto commands = testing::take_commands(*fake_.audio);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].tag, engine::CommandTag::SetDrumSampler);
  EXPECT_EQ(beats_kit_pack(sounds_), "shipped kit");
  EXPECT_EQ(events_, std::vector<std::string>{R"(beats-kit "shipped kit")"});
  auto kit = sounds_.kit_cache.lock();
  ASSERT_EQ(kit->size(), 1u);
  EXPECT_EQ(kit->begin()->first, (SoundKey{"shipped kit", "kit"}));
  EXPECT_TRUE(kit->begin()->second.value->drum_keys);
}

TEST_F(BeatsKit, EachFailureIsOneWarningAndLeavesTheBuiltInDrums) {
  struct Case {
    const char* name;
    bool shipped_kit;
    bool with_audio;
    const char* reason;
  };
  const Case cases[] = {
      {"no shipped kit", false, true, "no pack Chordova ships has a drum kit"},
      {"no output", true, false, "no audio output"},
  };
  for (const Case& c : cases) {
    base::TestTempFolder folder;
    Sounds sounds;
    sounds.shipped_packs = folder / "shipped";
    if (c.shipped_kit) testing::write_test_pack(folder / "shipped" / "k", "k");
    testing::LogCapture log(std::string("beats-kit-") + (c.shipped_kit ? "a" : "b"));
    bool announced = false;
    load_beats_kit(sounds, c.with_audio ? fake_.audio.get() : nullptr,
                   [&](std::string_view, const base::Json&) { announced = true; });
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("the drum beats play on the built-in drums, without their kit: ") + c.reason),
              std::string::npos)
        << c.name << ": " << text;
    EXPECT_FALSE(announced) << c.name;
    EXPECT_EQ(beats_kit_pack(sounds), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace chordova::app::playback
