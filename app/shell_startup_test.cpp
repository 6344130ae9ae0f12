/*
 * Runs the real start-up sequence on a fake host and a temporary folder, then compares the order
 * in which states were registered with a fixed list. The hooks come from the shell and the updates
 * installers, and the test fills in the audio, library and sound steps itself. A second test
 * checks how the marketplace address is built.
 */
#include "app/shell_startup.h"

#include <gtest/gtest.h>

#include <typeindex>

#include "app/commands.h"
#include "app/features.h"
#include "app/marketplace/marketplace.h"
#include "app/menu.h"
#include "app/reports/reports.h"
#include "app/testing/fake_host.h"
#include "app/tuner/tuner_control.h"
#include "app/updates/install.h"
#include "app/updates/update_check.h"
#include "app/updates/whats_new.h"
#include "app/usage/usage.h"
#include "app/window_state.h"
#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

// Stand-ins for the states other subsystems register at their steps.
struct AudioStandIn {};
// Each is a type of its own because the order is compared by type, and a shared type could not
// show which step ran.
struct LibraryStandIn {};
struct SoundsStandIn {};

TEST(ShellStartup, RegistersEveryStateInItsPlace) {
  base::TestTempFolder folder;
  testing::FakeHost host;
  App app;
  app.attach_host(&host);
  Dispatcher dispatcher(app, command_table());
  StartupHooks hooks;
  install_shell(dispatcher, hooks);
  updates::install_updates(dispatcher, hooks);
  // setup_app skips an empty hook, so no update loop is started.
  hooks.update_loop = nullptr;
  // The error-report task would outlive this test's App and touch its states.
  hooks.background_reporting = nullptr;
  hooks.register_audio = [](SetupContext& c) { c.app.manage(std::make_shared<AudioStandIn>()); };
  hooks.library = [](SetupContext& c) { c.app.manage(std::make_shared<LibraryStandIn>()); };
  hooks.sound_packs = [](SetupContext& c) { c.app.manage(std::make_shared<SoundsStandIn>()); };

  SetupContext context{host, app, dispatcher, {folder / "log", folder / "data"}, platform::WindowConfig{}, "0.9.0", {}};
  ASSERT_EQ(setup_app(context, hooks), std::nullopt);

  const std::vector<std::type_index> expected = {
      typeid(Features),          typeid(marketplace::Marketplace), typeid(reports::Reports),
      typeid(reports::PendingCrash), typeid(usage::Sharing),       typeid(reports::ErrorReports),
      typeid(usage::Usage),      typeid(AudioStandIn),             typeid(tuner::TunerControl),
      typeid(LibraryStandIn),    typeid(SoundsStandIn),            typeid(SidebarMenuItem),
      typeid(ZoomMenuItems),     typeid(WindowSaveSignal),         typeid(updates::Updates),
      typeid(updates::WhatsNew)};
  // Features comes first because setup_app registers it itself before it runs the hooks; moving a
  // step or adding a state changes this list.
  EXPECT_EQ(app.states().registration_order(), expected);

  auto market = app.state<marketplace::Marketplace>();
  ASSERT_TRUE(std::holds_alternative<marketplace::CatalogueClient>(market->client));
  EXPECT_EQ(std::get<marketplace::CatalogueClient>(market->client).user_agent, "Chordova/0.9.0 (Linux)");
  // The temporary folder holds no record of an earlier run.
  EXPECT_EQ(app.state<usage::Usage>()->previous.kind, "first");
  // No audio_output hook is set here, so nothing has replaced the initial text.
  EXPECT_EQ(*app.state<reports::Reports>()->audio_output.lock(), "none");
  EXPECT_TRUE(std::filesystem::exists(folder / "log" / "crash-reports"));
}

TEST(ShellStartup, CatalogueBaseDropsTrailingSlashes) {
  // Both trailing slashes go before "/v1" is added, so the two spellings give the same address.
  EXPECT_EQ(marketplace::catalogue_base("https://market.example//"), "https://market.example/v1");
  EXPECT_EQ(marketplace::catalogue_base("https://market.example"), "https://market.example/v1");
}

}  // namespace
}  // namespace chordova::app
