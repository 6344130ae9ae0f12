// Three figures: the catalogue's load (goal 20 ms), one event checked and
// recorded (median goal 10 µs), and 5,000 waiting events sent to a loopback
// HTTPS capture server against curl posting the same ten bodies to the same
// server in the same run (goal 1.2 times curl).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/usage/catalogue.h"
#include "app/usage/catalogue_text.h"
#include "app/usage/check.h"
#include "app/usage/queue.h"
#include "app/usage/sender.h"

// Takes three measurements in a row and prints each beside its goal; a missed goal does not change
// the exit code. The third part writes batches of events to a folder, lets the sender post them to
// a Python server that stores the requests, and then cuts the bodies out of the stored requests
// for curl to post again. The sender therefore has to run first, since curl's input exists only
// once send_usage_batches has returned. The sharing state and the sample events are set up for the
// second part and reused in the third.
extern char** environ;

namespace {

using namespace chordova::app::usage;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// With an even count this is the upper middle value: of the 20 loads it returns the eleventh
// smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
  // 1. The catalogue.
  std::vector<double> loads;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    auto catalogue = parse_usage_catalogue(kUsageCatalogueText);
    loads.push_back(ms_since(t0));
    // The comma operator prints the message and then yields 1 as the return value. The sample is
    // taken before this test, so printing is never part of it.
    if (!catalogue) return std::fprintf(stderr, "%s\n", catalogue.error().c_str()), 1;
  }
  std::printf("catalogue load: median %.2f ms, first %.2f ms (goal 20 ms)\n", median(loads), loads[0]);

  // 2. Check and record.
  Usage usage;
  usage.target = {"https://127.0.0.1:9", "key", std::nullopt};
  // The real channel, its messages left waiting for a receiver.
  auto channel = std::make_shared<UsageChannel>();
  usage.fill_queue(UsageChannel::open(channel));
  Sharing sharing(std::nullopt, Answer{std::string("0123456789abcdef0123456789abcdef"), true, false, true});
  const UsageCatalogue& catalogue = usage_catalogue();
  const std::vector<std::string> words = {"Jane Q Doe", "jane-desk", "janedoe"};
  // The third event's device contains the first entry of words, so a third of the checked events
  // hold a listed word.
  const chordova::base::Json events[] = {
      {{"control", "tabs.zoom"}, {"by", "button"}, {"option", "in"}},
      {{"control", "chords.pick"}, {"by", "button"}, {"option", "C#:7(#9,b13,no3)"}},
      {{"control", "settings.output"}, {"by", "button"}, {"option", "chosen"}, {"device", "Jane Q Doe's Headphones"}},
  };
  const std::optional<std::string> screen("tabs");
  std::vector<double> per_event;
  for (int round = 0; round < 200; ++round) {
    const auto t0 = Clock::now();
    // One call is short beside the cost of reading the clock, so 300 are timed together and the
    // total is divided. At the goal of 10 µs a round lasts 3 ms, and i % 3 gives each sample event
    // 100 turns.
    for (int i = 0; i < 300; ++i)
      check_usage_event(usage, sharing, "used", events[i % 3], screen, catalogue, words);
    per_event.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 300);
  }
  std::printf("check and record: median %.2f us an event (goal 10 us)\n", median(per_event));

  // 3. 5,000 waiting events to a loopback server, and curl with the same bodies.
  const auto root = std::filesystem::temp_directory_path() / ("chordova-usage-bench-" + std::to_string(::getpid()));
  // The process id keeps parallel runs apart, but ids are reused, so leftovers under the same name
  // are cleared first.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "captured");
  const std::string r = root.string();
  if (run("( cd '" + r + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
          "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Bench CA' && "
          "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
          "-extfile san.ext ) >/dev/null 2>&1") != 0)
    return std::fprintf(stderr, "openssl failed\n"), 1;
  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string python = "python3", server = CHORDOVA_SOURCE_DIR "/app/usage/testing/capture_server.py";
  std::string cert = r + "/server.pem", key = r + "/server.key", captured = r + "/captured";
  char* argv[] = {python.data(), server.data(), cert.data(), key.data(), captured.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0) return 1;
  ::close(out[1]);
  // The server prints its port as its first line, and waiting for that line also holds the bench
  // back until the server has got that far.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string address = "https://127.0.0.1:" + line;
  ::setenv("SSL_CERT_FILE", (r + "/ca.pem").c_str(), 1);

  Usage sending;
  sending.folder = root / "usage-waiting";
  sending.target = {address, "phc_benchkey", std::nullopt};
  std::filesystem::create_directories(*sending.folder);
  const std::int64_t now = 1'800'000'000'000;
  // 100 files of 50 events make the 5,000. The first name carries now - 100000 and the last now -
  // 99901, so the names differ and all lie before now.
  for (int f = 0; f < 100; ++f) {
    std::string text;
    for (int i = 0; i < 50; ++i) {
      Recorded e;
      // The number keeps twelve digits, the length of a UUID's last group, from 100000000000 to
      // 100000004999, so no two events share an id.
      e.uuid = "018f0000-0000-7000-8000-" + std::to_string(100000000000 + f * 50 + i);
      e.at = "2026-12-19T09:00:00.000Z";
      e.name = "used";
      e.props = events[i % 3];
      e.run = "018f0000-0000-7000-8000-000000000001";
      e.screen = "tabs";
      e.version = "0.9.0";
      e.macos = "12";
      e.timezone = "Europe/Berlin";
      text += recorded_line(e);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads the folder.
    std::ofstream(*sending.folder / batch_name(now - 100000 + f, 50, "abcd0123"), std::ios::binary) << text;
  }
  UsageContext context{"0.9.0", "Linux", "12", "Model", "Chip", "16 GB", std::string("en-GB"), std::string("Europe/Berlin")};
  if (std::getenv("USAGE_BENCH_DRY")) {
    const auto d0 = Clock::now();
    // The dry run works on a copy, leaving the real folder for the measured send. The clock is
    // already running, so the printed figure includes the copying.
    std::filesystem::copy(*sending.folder, root / "dry");
    Usage dry;
    dry.folder = root / "dry";
    dry.target = sending.target;
    // The first callback takes the place of the network and reports each request as sent; the
    // second pins the time to the value that the batch names were built from.
    send_usage_batches(dry, sharing, context, [](const std::string&) {
      return RequestOutcome{RequestOutcome::Kind::Sent, 0};
    }, [now] { return now; });
    std::printf("reading and building without the network: %.1f ms\n", ms_since(d0));
    const auto r0 = Clock::now();
    std::size_t n = 0;
    for (const auto& b : list_usage_batches(*sending.folder)) n += read_batch_events(b.path).size();
    std::printf("reading %zu events: %.1f ms\n", n, ms_since(r0));
  }
  const auto t0 = Clock::now();
  send_usage_batches(sending, sharing, context);
  const double ours = ms_since(t0);
  std::vector<std::filesystem::path> requests;
  for (const auto& e : std::filesystem::directory_iterator(root / "captured"))
    if (e.path().filename().string().starts_with("request-")) requests.push_back(e.path());
  // Directory iteration has no defined order, so sorting by name makes the order of curl's bodies
  // repeatable.
  std::sort(requests.begin(), requests.end());
  std::string curl = "curl -s --cacert '" + r + "/ca.pem' -o /dev/null";
  // All bodies go into one curl process, which can then reuse its connection. --next starts a
  // fresh set of options, which is why the CA file and output are given again for each request.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string request = read_file(requests[i]);
    const auto body = root / ("body-" + std::to_string(i));
    // The body begins after the blank line that ends the headers: a separator found at offset 200
    // puts it at 204.
    std::ofstream(body, std::ios::binary) << request.substr(request.find("\r\n\r\n") + 4);
    if (i > 0) curl += " --next -s --cacert '" + r + "/ca.pem' -o /dev/null";
    // --data-binary posts the file unchanged, whereas plain --data would strip line breaks.
    curl += " -H 'Content-Type: application/json' --data-binary @'" + body.string() + "' " + address + "/batch/";
  }
  const auto t1 = Clock::now();
  const int curled = run(curl);
  const double theirs = ms_since(t1);
  // curl's exit code is printed rather than acted on; if it is not 0, the ratio does not compare
  // equal work.
  std::printf("5,000 waiting events: %zu requests in %.1f ms; curl with the same bodies %.1f ms (exit %d); "
              "ratio %.2f (goal 1.2)\n",
              requests.size(), ours, theirs, curled, ours / theirs);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(root);
  return 0;
}
