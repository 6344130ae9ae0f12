// The computer's description: the profiler-shaped answer reduced to the
// tables' members, and that answer built from a machine's files.
#include "app/reports/computer.h"

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app::reports {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Each row feeds one profiler-shaped answer to describe_computer and compares the whole result, so
// a member that should have been dropped fails the row just as a missing one does. The rows cover
// a null answer, empty lists, members outside the tables and lists whose inner key is absent.
TEST(ComputerTest, DescribesOnlyTheTablesMembersTable) {
  const std::vector<std::string> words = {"Jane"};
  struct Case {
    const char* name;
    const char* answer;
    const char* description;
  };
  const Case cases[] = {
      {"nothing", "null", R"({"mac":null,"macos":null,"displays":[],"audio":[]})"},
      {"empty hardware, software kept", R"({"SPHardwareDataType":[],"SPSoftwareDataType":[{"os_version":"Debian 12",
        "kernel_version":"Linux 6.1","boot_mode":"UEFI","serial":"X"}]})",
       R"({"mac":null,"macos":{"version":"Debian 12","kernel":"Linux 6.1","bootMode":"UEFI"},"displays":[],"audio":[]})"},
      {"hardware in table order, unknown members left",
       R"({"SPHardwareDataType":[{"physical_memory":"16 GB","machine_name":"Jane desk","number_processors":8,
         "platform_UUID":"secret","product_uuid":"u"}]})",
       R"({"mac":{"name":"… desk","cores":8,"memory":"16 GB"},"macos":null,"displays":[],"audio":[]})"},
      {"graphics without screens", R"({"SPDisplaysDataType":[{"sppci_model":"i915"}]})",
       R"({"mac":null,"macos":null,"displays":[{"gpu":"i915","screens":[]}],"audio":[]})"},
      {"screens picked", R"({"SPDisplaysDataType":[{"spdisplays_ndrvs":[{"_name":"HDMI-A-1","_spdisplays_pixels":"1920 x 1080",
         "extra":1}]}]})",
       R"({"mac":null,"macos":null,"displays":[{"screens":[{"name":"HDMI-A-1","pixels":"1920 x 1080"}]}],"audio":[]})"},
      {"audio without _items", R"({"SPAudioDataType":[{}]})", R"({"mac":null,"macos":null,"displays":[],"audio":[]})"},
      {"audio device with a personal word", R"({"SPAudioDataType":[{"_items":[{"_name":"Jane USB","coreaudio_device_input":2,
         "coreaudio_device_srate":48000}]}]})",
       R"({"mac":null,"macos":null,"displays":[],"audio":[{"name":"… USB","inputs":2,"rate":48000}]})"},
  };
  // The expected text is parsed and dumped again before the comparison, so the line breaks and
  // spacing of the literals above don't matter. The case name is printed on failure because the
  // dumps alone don't tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(describe_computer(Json::parse(c.answer), words).dump(), Json::parse(c.description).dump()) << c.name;
}

// Builds a small machine tree in a temporary folder and runs profiler_answer and describe_computer
// over it in sequence, so key names that differ between the two show up here as missing members.
TEST(ComputerTest, ReadsAMachinesFilesButNoSerials) {
  base::TestTempFolder root;
  const fs::path r = root.path();
  // Paths must be relative: joining an absolute path to `r` would discard `r` and write to the
  // real system. Parent folders are made on the way, so the calls can come in any order.
  auto put = [&](const std::string& path, const std::string& text) {
    fs::create_directories((r / path).parent_path());
    base::write_test_file(r / path, text);
  };
  put("sys/class/dmi/id/product_name", "ThinkPad X13 Gen 2\n");
  put("sys/class/dmi/id/board_name", "20WK\n");
  put("sys/class/dmi/id/bios_version", "R1YET58W\n");
  // The serial and the uuid are planted so that the search at the end has something to find if
  // either file is ever read.
  put("sys/class/dmi/id/product_serial", "PF-SERIAL-1\n");
  put("sys/class/dmi/id/product_uuid", "4c4c4544-0000\n");
  // Two processor blocks with the same model name must give "cores":2 and a single chip text.
  put("proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 7 PRO 5850U\n\nprocessor\t: 1\nmodel name\t: AMD Ryzen 7 PRO 5850U\n");
  // 16115284 kB divided by 1048576 is about 15.4, hence the expected "15 GB".
  put("proc/meminfo", "MemTotal:       16115284 kB\nMemFree: 1 kB\n");
  put("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  put("proc/sys/kernel/ostype", "Linux\n");
  put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  // The folder alone, with nothing in it, is enough for the boot mode "UEFI"; the empty root
  // further down expects "BIOS".
  fs::create_directories(r / "sys/firmware/efi");
  put("sys/class/drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:1638\n");
  put("sys/class/drm/card0-eDP-1/status", "connected\n");
  // The first mode is the one expected, as "1920 x 1200"; the second must not appear.
  put("sys/class/drm/card0-eDP-1/modes", "1920x1200\n1600x1200\n");
  put("sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
  put("sys/class/drm/card0-DP-2/status", "connected\n");
  put("sys/class/drm/card0-DP-2/modes", "2560x1440\n");
  put("proc/asound/cards",
      " 0 [Generic        ]: HDA-Intel - HD-Audio Generic\n                      HD-Audio Generic at 0xfd2c8000 irq 83\n"
      " 1 [Jane           ]: USB-Audio - Jane's Scarlett 2i2\n                      Focusrite at usb-0000:05:00.3-1\n");
  // The last letter of a pcm folder gives the direction: card 0 has two ending in p and one ending
  // in c, so 2 outputs and 1 input are expected.
  fs::create_directories(r / "proc/asound/card0/pcm0p");
  fs::create_directories(r / "proc/asound/card0/pcm0c");
  fs::create_directories(r / "proc/asound/card0/pcm3p");
  fs::create_directories(r / "proc/asound/card1/pcm0c");
  put("proc/asound/card1/usbid", "1235:8210\n");

  const Json d = describe_computer(profiler_answer(r), {"Jane"});
  EXPECT_EQ(d["mac"].dump(), R"({"name":"ThinkPad X13 Gen 2","model":"20WK","chip":"AMD Ryzen 7 PRO 5850U","cores":2,)"
                             R"("memory":"15 GB","firmware":"R1YET58W"})");
  // The raw string needs the delimiter j because the text holds a parenthesis followed by a quote,
  // after bookworm, which would end a plain raw string there.
  EXPECT_EQ(d["macos"].dump(), R"j({"version":"Debian GNU/Linux 12 (bookworm)","kernel":"Linux 6.1.0-18-amd64","bootMode":"UEFI"})j");
  // DP-2 is expected ahead of eDP-1 although its files were written later, and the disconnected
  // HDMI connector is absent.
  EXPECT_EQ(d["displays"].dump(),
            R"([{"gpu":"amdgpu","screens":[{"name":"DP-2","pixels":"2560 x 1440","connection":"DP"},)"
            R"({"name":"eDP-1","pixels":"1920 x 1200","connection":"eDP","type":"built-in"}]}])");
  EXPECT_EQ(d["audio"].dump(),
            R"([{"name":"HD-Audio Generic","maker":"HDA-Intel","inputs":1,"outputs":2,"transport":"built-in"},)"
            R"({"name":"…'s Scarlett 2i2","maker":"USB-Audio","inputs":1,"outputs":0,"transport":"usb"}])");
  const std::string all = d.dump();
  for (const char* secret : {"PF-SERIAL", "4c4c4544", "Jane"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  // With no files at all the boot mode is still reported, so macos is an object here and not null.
  base::TestTempFolder empty;
  EXPECT_EQ(describe_computer(profiler_answer(empty.path()), {}).dump(),
            R"({"mac":null,"macos":{"bootMode":"BIOS"},"displays":[],"audio":[]})");
}

}  // namespace
}  // namespace chordova::app::reports
