// report_send with a 50 MiB attachment (slot, multipart upload, report post)
// to a loopback HTTPS relay, against `curl --data-binary` of the same
// multipart bytes to the same server in the same run; goal at most 1.5 times
// curl's time (median of the rounds). Then the median of report_preview with
// 200 log lines and this machine's description; goal at most 100 ms.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/reports/computer.h"
#include "app/reports/problem_report.h"
#include "app/https_client.h"
#include "app/reports/upload.h"
#include "base/test_temp_folder.h"
#include "testing/tls_server.h"

namespace fs = std::filesystem;
namespace r = chordova::app::reports;
using Clock = std::chrono::steady_clock;

namespace {

// Works on its own copy, so the caller's order stays as it was. With an even count it takes the
// upper of the two middle values: of four, index 2, the third smallest. v must hold at least one
// value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  chordova::base::TestTempFolder temp;
  const fs::path dir = temp.path();
  // The certificates come first because the later steps draw on this folder: the server is started
  // from it, and curl is given its ca.pem.
  if (!chordova::testing::make_test_certificates(dir, "Report Bench CA")) return 1;
  chordova::testing::trust_test_ca(dir);
  const fs::path captured = dir / "captured";
  fs::create_directories(captured);
  // Must be set before the server starts, since a child process takes its environment at launch.
  setenv("RELAY_KEEP_BODIES", "0", 1);
  pid_t server = -1;
  const int port = chordova::testing::start_tls_server(dir, CHORDOVA_SOURCE_DIR "/app/reports/testing/relay_server.py",
                                                       {captured.string()}, &server);
  if (port <= 0) return 1;
  const std::string host = "https://127.0.0.1:" + std::to_string(port);

  // 50 MiB that does not compress.
  std::string bytes(50u << 20, '\0');
  // The fixed seed gives the same bytes on every run, so runs can be compared.
  std::mt19937_64 random(11);
  // Fills eight bytes at a time; 52,428,800 is a multiple of eight, so no tail is left as zeros.
  for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + k, &v, 8);
  }
  const fs::path tab = dir / "take.gp5";
  chordova::base::write_test_file(tab, bytes);
  const fs::path body = dir / "multipart";
  // Written once, outside the timed spans. The boundary must stay equal to the one in curl's
  // Content-Type header below, or the body would not match its header.
  chordova::base::write_test_file(body, r::write_multipart("chordova-0123456789abcdef0123456789abcdef", {{"a", "1"}},
                                                          r::Attachment{"take.gp5", bytes}));

  r::Reports reports;
  reports.version = "0.9.0";
  reports.log_folder = dir / "log";
  fs::create_directories(*reports.log_folder);
  std::string log;
  // 400 lines, so the log holds more than the 200 that the preview is measured with.
  for (int i = 0; i < 400; ++i) log += "2026-12-19T10:00:00.000Z INFO chordova_lib::report a line of the log " + std::to_string(i) + "\n";
  chordova::base::write_test_file(*reports.log_folder / "Chordova.log", log);
  r::PendingCrash pending(std::nullopt);
  const r::ReportSources sources{reports, pending, dir / "config", "", [] { return r::run_system_profiler("/"); },
                                 std::nullopt};
  r::SendRequest request;
  request.description = "It stops after the count-in.";
  request.file = r::FileOf{"tab", "t1"};
  // The slot's url points back to the same loopback server, so the upload stays on this machine as
  // well.
  const std::string slot = R"({"url":")" + host + R"(/storage/put","fields":{"a":"1"},"key":"k"})";
  // Replaces the server's list of answers, a status and a body for each post in turn. It has to be
  // written before the posts it serves; a whole report takes three entries, a lone upload one.
  auto answers = [&](const std::string& list) { chordova::base::write_test_file(captured / "answers.json", list); };

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    answers("[[201, " + chordova::base::Json(slot).dump() + R"(], [204, ""], [201, "{}"]])");
    auto t0 = Clock::now();
    // The callbacks supply the path of the tab and the real upload_report, so the span runs from
    // finding the file to the last of the three posts.
    auto sent = r::report_send(
        sources, request, [&](const r::FileOf&) { return chordova::base::Expected<fs::path, std::string>(tab); },
        [&](r::ProblemReport& report, std::optional<r::Attachment> a, const std::vector<std::string>&) {
          return r::upload_report(host + "/reports", report, a);
        });
    if (!sent) {
      std::fprintf(stderr, "report_send: %s\n", r::report_error_debug(sent.error()).c_str());
      return 2;
    }
    ours.push_back(seconds_since(t0));
    answers(R"([[204, ""]])");
    auto t1 = Clock::now();
    // The empty Expect header keeps curl from asking for a 100 Continue before it sends so large a
    // body. Starting the shell and curl counts towards curl's time.
    const std::string curl = "curl -s -o /dev/null --cacert '" + (dir / "ca.pem").string() +
                             "' -H 'Content-Type: multipart/form-data; boundary=chordova-0123456789abcdef0123456789abcdef'"
                             " -H 'Expect:' --data-binary @'" + body.string() + "' " + host + "/storage/put";
    if (std::system(curl.c_str()) != 0) return 3;
    theirs.push_back(seconds_since(t1));
  }

  // Where report_send's time goes: reading the file, forming the body, the three posts.
  auto t2 = Clock::now();
  auto read = r::read_attachment(tab);
  const double reading = seconds_since(t2);
  auto t3 = Clock::now();
  // Formed again with the same boundary and field as the file curl sends; the lone post below
  // reuses the result.
  const std::string formed = r::write_multipart("chordova-0123456789abcdef0123456789abcdef", {{"a", "1"}}, *read);
  const double forming = seconds_since(t3);
  answers("[[201, " + chordova::base::Json(slot).dump() + R"(], [204, ""], [201, "{}"]])");
  r::ProblemReport bare;
  bare.device = chordova::base::Json::object();
  auto t4 = Clock::now();
  if (!r::upload_report(host + "/reports", bare, *read)) return 5;
  const double posting = seconds_since(t4);

  double client_post = 0;
  {
    // The client, the headers and the copy of the body are all made before t5, so client_post
    // covers just the send.
    answers(R"([[204, ""]])");
    auto client = chordova::app::build_https_client(120);
    chordova::app::HttpsRequest post;
    post.method = "POST";
    post.url = host + "/storage/put";
    post.headers = {{"Content-Type", "multipart/form-data; boundary=chordova-0123456789abcdef0123456789abcdef"}, {"Expect", ""}};
    post.body = formed;
    auto t5 = Clock::now();
    if (!client->send(post)) return 6;
    client_post = seconds_since(t5);
  }

  std::vector<double> previews;
  // An odd count gives the median a true middle: index 10 of 21 sorted times.
  for (int i = 0; i < 21; ++i) {
    auto t = Clock::now();
    auto text = r::report_preview(sources, request);
    if (!text) return 4;
    previews.push_back(seconds_since(t) * 1000);
  }
  chordova::testing::stop_tls_server(server);

  const double a = median(ours), b = median(theirs), p = median(previews);
  std::printf("attachment 50.0 MiB, %d rounds\n", rounds);
  std::printf("report_send (slot, upload, report)  %.3f s (median)\n", a);
  std::printf("curl --data-binary, same bytes      %.3f s (median)\n", b);
  // For example, 0.30 s against curl's 0.20 s is 1.50 and still met. A missed goal is only
  // printed; the exit status stays 0.
  std::printf("ratio %.2f (goal <= 1.50): %s\n", a / b, a / b <= 1.5 ? "met" : "missed");
  std::printf("  of one: read %.3f s, multipart %.3f s, slot + upload + report posts %.3f s, the upload alone %.3f s\n", reading, forming, posting, client_post);
  std::printf("report_preview %.1f ms (median of 21; goal <= 100 ms): %s\n", p, p <= 100 ? "met" : "missed");
  return 0;
}
