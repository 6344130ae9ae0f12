// marketplace_add of a pack of 20 exercises (catalogue, pack.json, 20 Guitar
// Pro files, checks, and the add to a fresh library on disk) against one curl
// fetching the same 22 files from the same loopback HTTPS server, in one run.
// Goal: at most 1.5 times curl's time (median of the rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/marketplace/commands.h"
#include "app/marketplace/marketplace.h"
#include "base/test_temp_folder.h"
#include "library/pack_exercises.h"
#include "library/startup.h"
#include "testing/tls_server.h"

namespace fs = std::filesystem;
namespace mp = chordova::app::marketplace;
using Clock = std::chrono::steady_clock;

namespace {

// Works on its own copy, so the caller's rounds keep their order. With an even count it takes the
// upper of the two middle values: of four rounds it returns the third smallest. It needs at least
// one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The steady clock never steps back, so a change of the system time during a round cannot bend a
// result.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  chordova::base::TestTempFolder folder;
  const fs::path root = folder.path() / "catalogue";
  // The certificates must exist before the server starts, and curl is later given ca.pem from this
  // same folder. On failure the comma operator prints the message and then yields 1 as the exit
  // code.
  if (!chordova::testing::make_test_certificates(folder.path())) return std::fprintf(stderr, "openssl failed\n"), 1;
  const std::string make = "python3 " CHORDOVA_SOURCE_DIR "/testing/make_catalogue.py '" + root.string() +
                           "' " CHORDOVA_TESTDATA_DIR "/guitarpro --twenty";
  if (std::system(make.c_str()) != 0) return std::fprintf(stderr, "no catalogue\n"), 1;
  pid_t pid = -1;
  // The server picks up the catalogue made above. The pid is kept for stop_tls_server at the end,
  // and a port of zero or less means that it did not start.
  const int port = chordova::testing::start_tls_server(folder.path(), CHORDOVA_SOURCE_DIR "/testing/marketplace_server.py",
                                                       {root.string()}, &pid);
  if (port <= 0) return std::fprintf(stderr, "the server did not start\n"), 1;
  chordova::testing::trust_test_ca(folder.path());
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/v1";

  mp::Marketplace market;
  market.version = "1.0.0";
  market.client.emplace<mp::CatalogueClient>(base, "Chordova/1.0.0 (Linux)", chordova::app::build_https_client(30));

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(root / "packs/twenty/1"))
    if (entry.path().extension() == ".gp5") files.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order. Sorting gives curl, the client loop and the library's
  // add the same sequence of files.
  std::sort(files.begin(), files.end());
  std::map<std::string, chordova::library::ExercisePractice> practices;
  for (const auto& f : files) practices[f] = chordova::library::default_exercise_practice(100, 4);

  // One curl process takes all the URLs, so it can reuse its connection. Each URL needs its own
  // -o, since one -o covers one transfer, and the quotes keep the shell from reading the question
  // mark as a pattern.
  std::string curl = "curl -sf --cacert '" + (folder.path() / "ca.pem").string() + "' -o /dev/null " + base +
                     "/catalogue.json -o /dev/null '" + base + "/packs/twenty/1/pack.json?add'";
  for (const auto& f : files) curl += " -o /dev/null '" + base + "/packs/twenty/1/" + f + "?add'";

  std::vector<double> adds, curls;
  // Each round runs the add and then curl back to back, so a slow spell of the machine tends to
  // touch both.
  for (int round = 0; round < rounds; ++round) {
    // A new folder for each round, so that no add meets the pack stored by the round before.
    const fs::path data = folder.path() / ("library-" + std::to_string(round));
    fs::create_directories(data);
    chordova::app::App app;
    app.manage(chordova::library::make_library_state(data));
    auto start = Clock::now();
    auto answer = mp::add_free_pack(market, app, "twenty", practices);
    // Read before the answer is checked, so the check stays out of the time.
    const double add = seconds_since(start);
    if (!answer.ok) return std::fprintf(stderr, "the add failed: %s\n", answer.value.dump().c_str()), 1;
    start = Clock::now();
    // The time of curl includes starting the shell and the process, not only the transfers.
    if (std::system(curl.c_str()) != 0) return std::fprintf(stderr, "curl failed\n"), 1;
    curls.push_back(seconds_since(start));
    adds.push_back(add);
  }
  // Where the time goes: the same fetches through the client alone.
  const auto& client = std::get<mp::CatalogueClient>(market.client);
  // Fetches in curl's order, with the purpose Plain for the catalogue, whose URL there has no
  // ?add, and Add for the rest.
  std::vector<double> fetches;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    client.fetch_catalogue_file("catalogue.json", chordova::marketplace::kFileLimit, chordova::marketplace::FetchPurpose::Plain);
    client.fetch_catalogue_file("packs/twenty/1/pack.json", chordova::marketplace::kFileLimit,
                                chordova::marketplace::FetchPurpose::Add);
    for (const auto& f : files)
      client.fetch_catalogue_file("packs/twenty/1/" + f, chordova::marketplace::kFileLimit,
                                  chordova::marketplace::FetchPurpose::Add);
    fetches.push_back(seconds_since(start));
  }
  // And the library's durable add alone, of the same files into fresh libraries.
  chordova::library::PackToAdd pack{"twenty", "Twenty", files, {}, 1};
  // The contents are fetched once, ahead of the timed loop below, so its rounds contain no network
  // time.
  for (const auto& f : files) {
    auto bytes = client.fetch_catalogue_file("packs/twenty/1/" + f, chordova::marketplace::kFileLimit,
                                             chordova::marketplace::FetchPurpose::Plain);
    if (!bytes) return std::fprintf(stderr, "no %s\n", f.c_str()), 1;
    chordova::library::ExerciseFields fields;
    fields.name = f;
    fields.targetBpm = 100;
    fields.content = chordova::library::TabContent{0, std::nullopt, {}};
    fields.practice = practices.at(f);
    pack.items.push_back({f, std::move(fields), std::move(*bytes)});
  }
  std::vector<double> writes;
  for (int round = 0; round < rounds; ++round) {
    // The prefix differs from that of the first loop, so these libraries start empty too.
    const fs::path data = folder.path() / ("alone-" + std::to_string(round));
    fs::create_directories(data);
    auto library = chordova::library::open_library(data);
    if (!library) return std::fprintf(stderr, "no library\n"), 1;
    // The clock starts after open_library, which leaves the cost of creating the library out.
    auto start = Clock::now();
    if (!chordova::library::add_pack_exercises(*library, pack)) return std::fprintf(stderr, "the library add failed\n"), 1;
    writes.push_back(seconds_since(start));
  }
  chordova::testing::stop_tls_server(pid);
  std::printf("the 22 fetches alone: %.1f ms (median of %d)\n", median(fetches) * 1000, rounds);
  std::printf("the library's add alone: %.1f ms (median of %d)\n", median(writes) * 1000, rounds);
  const double a = median(adds), c = median(curls);
  std::printf("files: %zu exercise files + catalogue.json + pack.json\n", files.size());
  std::printf("marketplace_add: %.1f ms (median of %d)\n", a * 1000, rounds);
  std::printf("curl, same files: %.1f ms (median of %d)\n", c * 1000, rounds);
  // This divides the two medians; it is not a median of per-round ratios. With 24 ms against 20 ms
  // it prints 1.20 and met. The test uses the unrounded quotient, so 1.504 prints as 1.50 but
  // counts as missed. A missed goal still exits with 0.
  std::printf("ratio: %.2f (goal <= 1.5): %s\n", a / c, a / c <= 1.5 ? "met" : "missed");
  return 0;
}
