// Feed to installed: check, download, signature check and unpack of a 60 MiB
// package, against `curl -o` plus `tar -x` of the same package, in one run.
// Goal: at most 1.3 times the pair's time (median of the rounds).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/updater/updater.h"
#include "testing/signer/minisign_signer.h"

// Builds a throwaway release in a temporary directory, serves it over HTTPS from a Python child
// process on the loopback address, and times two ways of fetching and unpacking it. The setup
// order matters: the package must exist before it is signed, the certificates before the server
// starts, and the server must have reported its port before the feed is written, because the feed
// holds the full URL. Each round runs the updater and then the curl and tar pair against the same
// server. The exit code is 1 for failed setup, 2 for a failed update and 3 for a failed peer.
extern char** environ;

namespace fs = std::filesystem;
namespace up = chordova::platform::updater;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Takes a copy, so sorting leaves the caller's samples alone. An even count gives the upper of the
// two middle values: four samples return the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/chordova-update-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array and holds the
  // real path afterwards.
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const std::string d = dir.string();
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "stage/bin");
  fs::create_directories(dir / "stage/share/chordova");

  // 60 MiB of incompressible data in a few files, so the package is 60 MiB.
  std::mt19937_64 random(7);
  // The generator's fixed seed gives the same bytes on each run. 10 << 20 is 10,485,760, a
  // multiple of 8, so the 8-byte steps fill a block exactly.
  for (int i = 0; i < 6; ++i) {
    std::string block(10 << 20, '\0');
    for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
      const std::uint64_t r = random();
      std::memcpy(block.data() + k, &r, 8);
    }
    write(dir / "stage/share/chordova" / ("part" + std::to_string(i) + ".bin"), block);
  }
  write(dir / "stage/bin/chordova", "#!/bin/sh\necho 1.4.0\n");
  fs::permissions(dir / "stage/bin/chordova", fs::perms::owner_all);
  if (run("tar -czf '" + d + "/root/p.tar.gz' -C '" + d + "/stage' bin share") != 0) return 1;
  const std::string package = read(dir / "root/p.tar.gz");

  // The clients connect by IP address, so the server certificate needs an IP entry here for the
  // host check to succeed.
  write(dir / "san.ext", "subjectAltName=IP:127.0.0.1\n");
  const std::string ca =
      "(cd '" + d + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj '/CN=Bench CA' && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
      "-extfile san.ext) >/dev/null 2>&1";
  if (run(ca) != 0) return 1;
  setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);

  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string python = "python3", server = CHORDOVA_SOURCE_DIR "/testing/update_server.py";
  std::string cert = (dir / "server.pem").string(), key = (dir / "server.key").string(), root = (dir / "root").string();
  char* args[] = {python.data(), server.data(), cert.data(), key.data(), root.data(), nullptr};
  pid_t server_pid = -1;
  if (posix_spawnp(&server_pid, "python3", &actions, nullptr, args, environ) != 0) return 1;
  // The parent must drop its copy of the write end. Otherwise the read loop would never see end of
  // file, and would hang if the server exited before printing its line.
  close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string host = "https://127.0.0.1:" + line;

  const auto signer = chordova::testing::make_signing_key();
  write(dir / "root/latest.json", R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":")" + host +
                                      R"(/p.tar.gz","signature":")" +
                                      chordova::testing::sign_minisign(signer, package, "version:1.4.0") + R"("}}})");

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const fs::path versions = dir / ("versions" + std::to_string(round));
    auto t0 = Clock::now();
    up::Config config{signer.pubkey, true, versions, "1.3.0"};
    auto updater = up::build_updater(config, {host + "/latest.json"}, 30);
    auto found = updater->check_update();
    // Two levels are tested: the outer value is empty when the check failed, the inner one when it
    // found no update.
    if (!found || !*found) return 2;
    auto download = updater->download_update(**found);
    if (!download) {
      std::fprintf(stderr, "%s\n", download.error().text.c_str());
      return 2;
    }
    auto installed = updater->install_update(**found, std::move(*download));
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().text.c_str());
      return 2;
    }
    // The time covers building the updater and fetching the feed too, steps for which the curl
    // side has no counterpart.
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

    const fs::path peer = dir / ("peer" + std::to_string(round));
    fs::create_directories(peer);
    auto t1 = Clock::now();
    if (run("curl -s --cacert '" + d + "/ca.pem' -o '" + peer.string() + "/p.tar.gz' " + host +
            "/p.tar.gz && tar -xzf '" + peer.string() + "/p.tar.gz' -C '" + peer.string() + "'") != 0)
      return 3;
    theirs.push_back(std::chrono::duration<double>(Clock::now() - t1).count());
    fs::remove_all(versions);
    fs::remove_all(peer);
  }
  // The server is stopped and reaped before its root directory is deleted.
  kill(server_pid, SIGTERM);
  waitpid(server_pid, nullptr, 0);
  fs::remove_all(dir);

  const double a = median(ours), b = median(theirs);
  std::printf("package %.1f MiB, %d rounds\n", static_cast<double>(package.size()) / (1 << 20), rounds);
  std::printf("feed to installed  %.3f s (median)\n", a);
  std::printf("curl -o + tar -x   %.3f s (median)\n", b);
  // A missed goal changes only the printed word; the exit code stays 0.
  std::printf("ratio %.2f (goal <= 1.30): %s\n", a / b, a / b <= 1.3 ? "met" : "missed");
  return 0;
}
