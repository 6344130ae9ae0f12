// Registries built on several threads at once read the same files apart and
// agree; also built under ThreadSanitizer (make test-tsan).
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "packs/load.h"
#include "packs/pack.h"
#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using namespace testing;

// What one thread produces. `kit` stays empty when the pack is not found or its instrument does
// not load, and the assertions after the join catch that.
struct Built {
  PackRegistry registry;
  std::optional<LoadedInstrument> kit;
};

// The size checks are fatal because the loops index both sides by the length of `a`. Such a
// failure leaves this function only, not the test that called it.
void expect_same(const Built& a, const Built& b) {
  ASSERT_EQ(a.registry.packs.size(), b.registry.packs.size());
  for (std::size_t i = 0; i < a.registry.packs.size(); ++i) {
    const Pack& x = a.registry.packs[i];
    const Pack& y = b.registry.packs[i];
    EXPECT_EQ(x.folder, y.folder);
    EXPECT_EQ(x.broken, y.broken);
    ASSERT_EQ(x.contents.has_value(), y.contents.has_value());
    // Both packs are broken here, and their messages were compared above.
    if (!x.contents) continue;
    EXPECT_EQ(x.contents->manifest.id, y.contents->manifest.id);
    EXPECT_EQ(x.contents->includes, y.contents->includes);
    ASSERT_EQ(x.contents->sfz_instruments.size(), y.contents->sfz_instruments.size());
    for (std::size_t k = 0; k < x.contents->sfz_instruments.size(); ++k) {
      EXPECT_EQ(x.contents->sfz_instruments[k].regions, y.contents->sfz_instruments[k].regions);
    }
  }
  ASSERT_TRUE(a.kit && b.kit);
  ASSERT_EQ(a.kit->samples.size(), b.kit->samples.size());
  for (std::size_t s = 0; s < a.kit->samples.size(); ++s) EXPECT_EQ(a.kit->samples[s].frames, b.kit->samples[s].frames);
  EXPECT_EQ(a.kit->drum_keys, b.kit->drum_keys);
}

TEST(PackRegistryThreads, ThreeRegistriesBuiltAtOnceAgree) {
  base::TestTempFolder dir;
  const auto shipped = dir / "packs";
  const auto user = dir / "Sound Packs";
  std::string sfz = "#include \"map.sfzh\"\n";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "s" + std::to_string(i) + ".wav";
    // File i holds 2000 + 2i bytes of value i, so length and content both differ between files and
    // a mixed-up sample would show.
    write_file(shipped / "kit/kit" / name, make_wav({.rate = 44100}, std::string(2000 + 2 * i, static_cast<char>(i))));
    sfz += "<region> sample=" + name + " key=" + std::to_string(35 + i) + "\n";
  }
  write_file(shipped / "kit/kit/kit.sfz", sfz);
  write_file(shipped / "kit/kit/map.sfzh", "<group> lovel=10\n");
  write_file(shipped / "kit/pack.json", manifest_json("kit", {{"drums", "drums", "kit/kit.sfz"}}));
  write_file(user / "broken/pack.json", R"({"format": 2})");
  write_file(user / "same/pack.json", manifest_json("kit"));

  // Sized before the threads start: each thread keeps a reference to its element, which growing
  // the vector would invalidate.
  std::vector<Built> built(3);
  // No thread starts loading before all three have arrived, so that the loads overlap.
  std::latch start(3);
  {
    // The jthreads join when this block ends, so the checks below read `built` with no thread
    // still writing to it.
    std::vector<std::jthread> threads;
    for (Built& b : built) {
      // `b` is a reference, so the capture reaches the vector's element and stays valid after the
      // loop moves on.
      threads.emplace_back([&] {
        start.arrive_and_wait();
        b.registry = load_packs(shipped, user);
        const Pack* kit = b.registry.find("kit");
        if (!kit) return;
        auto inst = load_pack_instruments(*kit->contents, 0, 4);
        if (inst) b.kit = std::move(*inst);
      });
    }
  }
  ASSERT_EQ(built[0].registry.packs.size(), 3u);
  ASSERT_TRUE(built[0].kit);
  EXPECT_EQ(built[0].kit->samples.size(), 12u);
  // The shipped pack comes first and keeps the id; the user's pack with the same id is the one
  // marked broken.
  EXPECT_EQ(built[0].registry.packs[2].broken.value_or(""), "Another pack has the id \"kit\"");
  expect_same(built[0], built[1]);
  expect_same(built[0], built[2]);
}

}  // namespace
}  // namespace chordova::packs
