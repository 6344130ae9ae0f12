// The committed SFZ files are the export plan written out, and they read as
// the instruments the plan renders.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "packs/sfz.h"
#include "tools/packexport/export_plan.h"

namespace chordova::packexport {
namespace {

std::string committed(const InstrumentPlan& plan) {
  std::ifstream in(std::string(CHORDOVA_SOURCE_DIR) + "/resources/packs/" + plan.folder + "/" + plan.sfz);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PackExport, CommittedSfzFilesMatchThePlan) {
  for (const InstrumentPlan& plan : plans()) {
    EXPECT_EQ(committed(plan), sfz_text(plan)) << plan.folder << ": run packexport --sfz " << plan.folder;
  }
}

TEST(PackExport, EveryTechniqueCoversEveryKeyOnce) {
  for (const InstrumentPlan& plan : plans()) {
    std::vector<std::string> includes;
    packs::SfzContext context{"/nonexistent", "", &includes};
    auto regions = packs::parse_sfz(sfz_text(plan), context);
    ASSERT_TRUE(regions) << regions.error();
    ASSERT_EQ(regions->size(), plan.techniques.size() * plan.roots.size());
    for (const Technique& t : plan.techniques) {
      for (int key = 0; key < 128; ++key) {
        int covering = 0;
        for (const packs::SfzRegion& r : *regions) {
          covering += r.cc103 && r.cc103->low == t.cc103_low && r.lokey <= key && key <= r.hikey;
        }
        EXPECT_EQ(covering, 1) << plan.folder << " " << t.name << " key " << key;
      }
    }
  }
}

}  // namespace
}  // namespace chordova::packexport
