/*
 * Builds crash reports as text, a JSON header line followed by a JSON body, and checks what the
 * reader takes from them and which ones it refuses. The reading tests hand the text straight to
 * read_ips_report. The two scan tests write files into a temporary folder, set their modification
 * times by hand and let scan_crash_reports choose by name, program and time. File times are in
 * seconds, while the start given to the scan is in milliseconds.
 */
#include "app/reports/crash_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app::reports {
namespace {

std::string report(std::string_view name, std::string_view body) {
  return std::string(R"({"name":")") + std::string(name) +
         R"(","timestamp":"2024-05-01 10:11:12.00 +0200","app_version":"0.9.0"})" + "\n" + std::string(body);
}

// The four frames cover an image with a symbol, an image without one (offset 16 becomes 0x10), no
// image index, and index 9 with two images in the list. The last two have no image to name and
// print a question mark. The faulting thread is the second, which has a queue but no name.
constexpr const char* kBody = R"({
  "exception": {"type": "EXC_BAD_ACCESS", "signal": "SIGSEGV", "subtype": "KERN_INVALID_ADDRESS at 0x0"},
  "termination": {"indicator": "Segmentation fault: 11"},
  "faultingThread": 1,
  "threads": [{"name": "other"}, {"queue": "audio", "frames": [
    {"imageIndex": 0, "symbol": "__pthread_kill", "symbolLocation": 8},
    {"imageIndex": 1, "imageOffset": 16},
    {"imageOffset": 4096},
    {"imageIndex": 9, "imageOffset": 255}]}],
  "usedImages": [{"name": "libsystem_kernel.dylib", "uuid": "u1", "base": 4096, "size": 100, "arch": "arm64"},
                 {"name": "chordova", "base": 0}]
})";

TEST(CrashReport, ReadsTheFaultingThreadAndTheException) {
  auto crash = read_ips_report(report("chordova", kBody), "chordova");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->exception, "EXC_BAD_ACCESS (SIGSEGV) KERN_INVALID_ADDRESS at 0x0");
  EXPECT_EQ(crash->exception_type, "EXC_BAD_ACCESS (SIGSEGV)");
  EXPECT_EQ(crash->termination, "Segmentation fault: 11");
  EXPECT_EQ(crash->thread, "audio");
  EXPECT_EQ(crash->time, "2024-05-01 10:11:12.00 +0200");
  EXPECT_EQ(crash->frames, (std::vector<std::string>{"0 libsystem_kernel.dylib __pthread_kill + 8", "1 chordova 0x10",
                                                     "2 ? 0x1000", "3 ? 0xff"}));
  ASSERT_EQ(crash->images.size(), 2u);
  EXPECT_EQ(crash->images[0].uuid, "u1");
  EXPECT_EQ(crash->images[0].base, 4096u);
}

TEST(CrashReport, RefusesReportsThatDoNotFit) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"another program's report", report("other", kBody)},
      {"no header line", R"({"name":"chordova"})"},
      {"a body that is not JSON", report("chordova", "{")},
      {"faulting thread out of range", report("chordova", R"({"faultingThread":5,"threads":[{},{},{}]})")},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_ips_report(c.text, "chordova")) << c.name;
}

// Without a signal and with an empty subtype the type stands alone, and a thread with neither name
// nor queue is called by its index.
TEST(CrashReport, ExceptionAndThreadFallBackAsTheyShould) {
  auto crash = read_ips_report(
      report("chordova", R"({"exception":{"type":"EXC_CRASH","subtype":""},"faultingThread":2,"threads":[{},{},{}]})"),
      "chordova");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->exception, "EXC_CRASH");
  EXPECT_EQ(crash->thread, "thread 2");
  EXPECT_EQ(join_nonempty("EXC_CRASH", "(SIGABRT)"), "EXC_CRASH (SIGABRT)");
  EXPECT_EQ(join_nonempty("", "()"), "");
}

TEST(CrashReport, ReportTimesParseInUtc) {
  EXPECT_EQ(parse_report_time("2024-05-01 10:11:12.00 +0200"), 1714551072);  // 08:11:12 UTC
  // Midnight at -0100 is 01:00 UTC, so 3600 seconds. The fraction may be absent.
  EXPECT_EQ(parse_report_time("1970-01-01 00:00:00 -0100"), 3600);
  EXPECT_EQ(parse_report_time("2024-05-01T10:11:12 +0200"), std::nullopt);
  EXPECT_EQ(parse_report_time("2024-5-01 10:11:12 +0200"), std::nullopt);
}

TEST(CrashReport, ScanTakesTheNewestReadableReportAfterThePreviousStart) {
  base::TestTempFolder folder;
  auto put = [&](const char* name, const std::string& text, std::int64_t mtime_s) {
    // Written before the time is set, because writing moves the modification time to now.
    base::write_test_file(folder / name, text);
    utimbuf times{static_cast<time_t>(mtime_s), static_cast<time_t>(mtime_s)};
    ASSERT_EQ(::utime((folder / name).c_str(), &times), 0);
  };
  const std::string older = report("chordova", R"({"faultingThread":0,"threads":[{"name":"older"}]})");
  const std::string newest_other = report("other", R"({"faultingThread":0,"threads":[{"name":"other"}]})");
  put("chordova-1.ips", older, 2000);
  put("chordova-2.ips", newest_other, 3000);
  put("chordova-3.ips.bak", older, 4000);
  put("chordova-4.crash", older, 4000);
  put("chordova-0.ips", report("chordova", R"({"faultingThread":0,"threads":[{"name":"at start"}]})"), 1000);

  // The .bak and .crash files are newest but have the wrong ending, and chordova-2.ips belongs to
  // another program, so the file from 2000 s wins.
  auto crash = scan_crash_reports(1000 * 1000, folder.path(), "chordova");
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->thread, "older");
  EXPECT_FALSE(scan_crash_reports(3000 * 1000, folder.path(), "chordova"));
  EXPECT_FALSE(scan_crash_reports(0, folder / "missing", "chordova"));
}

TEST(CrashReport, ACrashJustAfterTheStartCountsThoughItsFileTimeLags) {
  // File times lag the start's clock by up to a tick.
  base::TestTempFolder folder;
  const std::string text = report("chordova", R"({"faultingThread":0,"threads":[{"name":"early"}]})");
  base::write_test_file(folder / "chordova-1.ips", text);
  // utime sets whole seconds, so the 995 ms need utimensat. The second entry is the modification
  // time.
  const timespec stamp[2] = {{5000, 995'000'000}, {5000, 995'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "chordova-1.ips").c_str(), stamp, 0), 0);
  // The file time is 5000.995 s. A start 4 ms later still accepts it, an equal start does too, and
  // a start one second later does not.
  EXPECT_TRUE(scan_crash_reports(5000 * 1000 + 999, folder.path(), "chordova"));
  EXPECT_TRUE(scan_crash_reports(5000 * 1000 + 995, folder.path(), "chordova"));
  EXPECT_FALSE(scan_crash_reports(5001 * 1000 + 995, folder.path(), "chordova"));
}

}  // namespace
}  // namespace chordova::app::reports
