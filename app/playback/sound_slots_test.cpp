// Sound slot preparation: the arguments, the answers slot by slot, the
// caches and their fingerprints, pruning by owner, and what reaches the engine.
#include "app/playback/sound_slots.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/testing/reading.h"
#include "app/playback/testing/fake_audio.h"
#include "app/playback/testing/log_capture.h"
#include "app/playback/testing/test_packs.h"

namespace chordova::app::playback {
namespace {

namespace fs = std::filesystem;
using packs::testing::write_file;
using app::testing::reading;
using testing::write_test_pack;

// Each case compares the whole text, so the wording of an error is fixed as well as the refusal.
TEST(SlotArguments, EachFormReadsAndEachFaultIsNamed) {
  struct Case {
    const char* value;
    const char* reason;
  };
  // The first row mixes an object with an unknown key, which is ignored, a null gap and the array
  // form, where position stands for the field name. A third array element is refused, although an
  // extra key is not.
  const Case slots[] = {
      {R"([{"pack":"p","instrument":"i","other":1}, null, ["p","i"]])", "accepted"},
      {R"([{"pack":"p"}])", "missing field `instrument`"},
      {R"([{"pack":"p","pack":"q","instrument":"i"}])", "duplicate field `pack`"},
      {R"([["p","i","x"]])", "invalid length 3, expected fewer elements in array"},
      {R"([{"pack":1,"instrument":"i"}])", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : slots) EXPECT_EQ(reading(read_slots, c.value), c.reason) << c.value;
  // Null is accepted for the whole list. The value 256 is one past the largest unsigned byte, 255.
  const Case tones[] = {
      {R"(null)", "accepted"},
      {R"([{"channel":63,"pack":"p","tone":"t"}, [0,"p","t"]])", "accepted"},
      {R"([{"channel":256,"pack":"p","tone":"t"}])", "invalid value: integer `256`, expected u8"},
      {R"([{"channel":1,"pack":"p","tone":"t","tone":"u"}])", "duplicate field `tone`"},
  };
  for (const Case& c : tones) EXPECT_EQ(reading(read_tone_slots, c.value), c.reason) << c.value;
  // A variant reads as a plain string or as an object with a null value, and its name is
  // case-sensitive.
  const Case owners[] = {
      {R"("tab")", "accepted"},
      {R"({"reference":null})", "accepted"},
      {R"(null)", "accepted"},
      {R"("Tab")", "unknown variant `Tab`, expected one of `tab`, `reference`"},
  };
  for (const Case& c : owners) EXPECT_EQ(reading(read_sound_owner, c.value), c.reason) << c.value;
}

// Replaces the default wait of 60 seconds, since these tests look only at loading and sending.
PrepareOptions no_bank_wait() {
  PrepareOptions options;
  options.bank_wait = std::chrono::milliseconds(0);
  return options;
}

// Each test gets its own fixture object, so the caches, the request counter and the temporary
// folder start fresh. The helpers look directly into the shared state to see what a request left
// behind.
class SoundSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    sounds_.user_packs = folder_ / "user";
    // SetUp writes no pack here, so the packs the tests name come from the user folder.
    sounds_.shipped_packs = folder_ / "shipped";
    write_test_pack(folder_ / "user" / "one", "one");
    write_test_pack(folder_ / "user" / "two", "two");
    fake_ = testing::make_fake_audio();
    // A fatal failure in SetUp keeps the test body from running with a null audio.
    ASSERT_TRUE(fake_.audio);
  }

  base::Expected<std::vector<std::optional<std::string>>, std::string> prepare(
      const std::vector<std::optional<SlotJson>>& slots, SoundOwner owner = SoundOwner::Tab,
      const std::vector<ToneSlotJson>& tones = {}, bool with_audio = true) {
    // Without audio a null pointer is passed, which stops the request only after the caches are
    // filled and pruned.
    return load_sound_slots(sounds_, with_audio ? fake_.audio.get() : nullptr, slots, tones, owner, options_);
  }

  // Returns the shared pointer itself, so a test can tell the same loaded object from an equal one
  // loaded again. Null means there is no entry.
  std::shared_ptr<const packs::LoadedInstrument> cached(const std::string& pack, const std::string& id) {
    auto entries = sounds_.instrument_cache.lock();
    auto it = entries->find({pack, id});
    return it == entries->end() ? nullptr : it->second.value;
  }

  // Tags of the commands queued so far.
  std::vector<engine::CommandTag> sent() {
    std::vector<engine::CommandTag> tags;
    for (const auto& c : testing::take_commands(*fake_.audio)) tags.push_back(c.tag);
    return tags;
  }

  // Declared first and so destroyed last: the files outlive the sounds and the audio that were set
  // up after them.
  base::TestTempFolder folder_;
  Sounds sounds_;
  testing::FakeAudio fake_;
  // A member and not a constant, so that a test can install its own slot_loaded hook before
  // calling prepare.
  PrepareOptions options_ = no_bank_wait();
};

using Answers = std::vector<std::optional<std::string>>;

// Mixes seven slots that succeed, are empty or fail for different reasons, and expects each answer
// at its own index.
TEST_F(SoundSlots, EachSlotIsAnsweredInOrderAndOneSamplerIsSent) {
  testing::LogCapture log("sound-slots-answers");
  // The folder name and the id differ and the manifest is incomplete; asking for its id gives the
  // same answer as a pack that does not exist.
  write_file(folder_ / "user" / "broken" / "pack.json", R"({"format": 1, "id": "gone"})");
  write_test_pack(folder_ / "user" / "cut", "cut");
  const std::string wav = testing::tiny_wav();
  // Cutting two bytes leaves the header announcing more sample data than the file holds, so the
  // load fails in decoding and not in finding the file.
  write_file(folder_ / "user" / "cut" / "s" / "lead.wav", wav.substr(0, wav.size() - 2));
  auto answers = prepare({SlotJson{"one", "lead"}, std::nullopt, SlotJson{"nowhere", "lead"},
                          SlotJson{"gone", "lead"}, SlotJson{"one", "bass"}, SlotJson{"one", "lead"},
                          SlotJson{"cut", "lead"}});
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ(*answers, (Answers{std::nullopt, std::nullopt, "The pack \"nowhere\" is missing",
                               "The pack \"gone\" is missing", "The pack has no instrument \"bass\"", std::nullopt,
                               "Sample cannot be decoded: lead.wav (data chunk past the end of the file)"}));
  // Three packs or instruments not found and one broken sample still lead to exactly one command.
  EXPECT_EQ(sent(), std::vector<engine::CommandTag>{engine::CommandTag::SetInstrumentSampler});
  const std::string text = log.text();
  EXPECT_NE(text.find("instrument nowhere › lead not loaded: The pack \"nowhere\" is missing"), std::string::npos);
  // The lead counts twice, the empty and failed slots not at all.
  EXPECT_NE(text.find("2 instruments loaded, tones on channels [], in "), std::string::npos) << text;
}

// Replaces a sample with garbage twice over in effect: first with its old size and time, where the
// cache hides the change, then with a new time, where the load is tried again.
TEST_F(SoundSlots, CachedInstrumentsServeWhileTheirFilesKeepSizeAndTime) {
  ASSERT_TRUE(prepare({SlotJson{"one", "lead"}}));
  auto first = cached("one", "lead");
  ASSERT_TRUE(first);

  // Garbage of the same size and modification time: the cache still serves.
  const fs::path sample = folder_ / "user" / "one" / "s" / "lead.wav";
  struct stat before {};
  ASSERT_EQ(::stat(sample.c_str(), &before), 0);
  // Writes exactly st_size bytes, so the size gives no hint of the change.
  write_file(sample, std::string(static_cast<std::size_t>(before.st_size), 'x'));
  // The first entry is the access time, the second the modification time. Writing the file moved
  // the latter, so it is put back.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), times, 0), 0);
  auto again = prepare({SlotJson{"one", "lead"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Answers{std::nullopt});
  // The same pointer shows that the instrument came from the cache; the garbage could not have
  // been decoded.
  EXPECT_EQ(cached("one", "lead"), first);

  // A new modification time: loaded again, and the garbage is refused.
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), later, 0), 0);
  auto reloaded = prepare({SlotJson{"one", "lead"}});
  ASSERT_TRUE(reloaded);
  // The request succeeds as a whole, and the failure is in the slot's own answer.
  ASSERT_TRUE((*reloaded)[0]);
  EXPECT_NE((*reloaded)[0]->find("lead.wav"), std::string::npos) << *(*reloaded)[0];
  EXPECT_FALSE(cached("one", "lead")) << "a failed load leaves no entry";
}

// Two owners share one cache, and pruning must respect the latest list of both.
TEST_F(SoundSlots, CachesKeepWhatSomeOwnersLatestRequestNames) {
  ASSERT_TRUE(prepare({SlotJson{"one", "lead"}}, SoundOwner::Tab));
  ASSERT_TRUE(prepare({SlotJson{"two", "lead"}}, SoundOwner::Reference));
  EXPECT_TRUE(cached("one", "lead"));
  EXPECT_TRUE(cached("two", "lead"));
  // The Tab list changes from one/lead to two/kit. No owner names one/lead any more, so it goes,
  // while two/lead stays through Reference.
  ASSERT_TRUE(prepare({SlotJson{"two", "kit"}}, SoundOwner::Tab));
  EXPECT_FALSE(cached("one", "lead"));
  EXPECT_TRUE(cached("two", "lead"));
  EXPECT_TRUE(cached("two", "kit"));
  // A missing owner is an owner of its own.
  ASSERT_TRUE(prepare({}, SoundOwner::None));
  // The empty list was recorded for None alone, so the lists of the other owners still protect
  // their sounds.
  EXPECT_TRUE(cached("two", "kit"));
}

// The owner's list and the pruning come before the audio check, so the error does not undo the
// loading and a later request can use the entry.
TEST_F(SoundSlots, WithoutAnOutputTheCachesAreStillFilled) {
  auto answers = prepare({SlotJson{"one", "lead"}}, SoundOwner::Tab, {}, false);
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error(), "no audio output");
  EXPECT_TRUE(cached("one", "lead"));
}

TEST_F(SoundSlots, ANewerRequestSupersedesAndNothingIsSent) {
  // A request that begins while this one loads its second slot.
  options_.slot_loaded = [this](std::size_t slot) {
    // Raising the counter is all that a newer request does to older ones, so this stands in for
    // one. Slot 0 has already been stored by then, and the check right after the hook stops slot 1
    // before its store.
    if (slot == 1) sounds_.prepare_count.fetch_add(1);
  };
  auto answers = prepare({SlotJson{"one", "lead"}, SlotJson{"two", "lead"}});
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error(), "Another tab's sounds are being loaded");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(cached("one", "lead")) << "what was loaded before stays cached";
  EXPECT_FALSE(cached("two", "lead")) << "the superseded slot is not stored";
}

// Puts a kit only into the kit cache and checks that a request finds it there and leaves it there.
TEST_F(SoundSlots, AKitInTheGroovesCacheIsCopiedIntoTheInstrumentCache) {
  Sounds& s = sounds_;
  auto registry = s.load_registry();
  // The entry needs the real fingerprint of the files on disk, or the lookup would not accept it.
  auto fingerprint = instrument_fingerprint(registry, "one", "kit");
  ASSERT_TRUE(fingerprint);
  // An empty instrument, unlike one loaded from the pack; the pointer comparison below proves that
  // it was served from the cache.
  auto kit = std::make_shared<const packs::LoadedInstrument>();
  (*s.kit_cache.lock())[{"one", "kit"}] = {*fingerprint, kit};
  ASSERT_TRUE(prepare({SlotJson{"one", "kit"}}));
  EXPECT_EQ(cached("one", "kit"), kit);
  EXPECT_EQ(s.kit_cache.lock()->size(), 1u) << "the grooves' cache is only read";
}

TEST(SoundSlotLog, ChannelsAreListedInTheOrderOfTheTones) {
  EXPECT_EQ(channel_list({}), "[]");
  // The chains may be null because only the channel number of each pair is read.
  EXPECT_EQ(channel_list({{0, nullptr}, {63, nullptr}}), "[0, 63]");
  // Neither sorted nor made unique: the list has one number per chain, in the given order.
  EXPECT_EQ(channel_list({{70, nullptr}, {3, nullptr}, {3, nullptr}}), "[70, 3, 3]");
}

// Compares fingerprints of one pack while the list of files, and then a file itself, changes.
TEST(FilesFingerprint, ChangesWithSizeTimeOrPresenceOnly) {
  base::TestTempFolder folder;
  write_test_pack(folder / "p", "p");
  auto registry = packs::load_packs(std::nullopt, folder.path());
  const packs::LoadedPack& pack = *registry.find("p")->contents;
  const FileFingerprint first = files_fingerprint(pack, {"lead.sfz", "s/lead.wav"});
  EXPECT_EQ(files_fingerprint(pack, {"lead.sfz", "s/lead.wav"}), first);
  EXPECT_EQ(first.version, "2.0");
  EXPECT_EQ(first.folder, folder / "p");
  EXPECT_NE(files_fingerprint(pack, {"lead.sfz"}).hash, first.hash);
  // A file that does not exist still gives a fingerprint, but a different one, so a sample that
  // disappears is noticed.
  EXPECT_NE(files_fingerprint(pack, {"lead.sfz", "s/none.wav"}).hash, first.hash);
  // Two extra bytes change the size, so the hash differs even if the modification time were the
  // same.
  write_file(folder / "p" / "s" / "lead.wav", testing::tiny_wav() + "xx");
  EXPECT_NE(files_fingerprint(pack, {"lead.sfz", "s/lead.wav"}).hash, first.hash);
  // An unknown instrument or pack has no fingerprint at all, which load_sound_slots takes as a
  // sign not to store anything.
  EXPECT_FALSE(instrument_fingerprint(registry, "p", "nothing"));
  EXPECT_FALSE(instrument_fingerprint(registry, "q", "lead"));
}

}  // namespace
}  // namespace chordova::app::playback
