/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and drives it through the
 * command line tools pactl, pacat and parec. A start function makes the folder and records the
 * sinks, then launch spawns the daemon and waits until pactl gets an answer. The environment built
 * from the folder is handed to the daemons and the tools alike, which is what keeps them off the
 * user's own sound server. Process ids are held in pid_, helpers_ and keepers_, and stop or kill
 * ends them before the folder is removed. Recordings keep the arrival time of every read, from
 * which the playback rate and the moment a frame played are worked out.
 */
#include "testing/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

extern char** environ;

namespace chordova::testing {

namespace {

using base::unexpected;
using namespace std::chrono_literals;

// A program's path on PATH, or empty.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // The <= matters for a trailing colon: with "/a:" the last round starts at 3, the string's size,
  // and sees an empty entry, which stands for the current directory.
  while (at <= dirs.size()) {
    const std::size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;  // read end of its standard output, when captured
};

// Starts `argv` with `env`; standard output goes to a pipe (capture) or to
// `log`, standard error to `log` or /dev/null, standard input from /dev/null.
// The child has its own process group (a test's terminal signals stay away)
// and is killed when the thread that started it ends, so that a test that
// dies leaves no daemon behind.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture,
              const std::string& log) {
  // The argument and environment arrays are built before the fork because the child may not
  // allocate memory. They point into the strings of argv and env, which outlive the call to
  // execve.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* log_path = log.empty() ? "/dev/null" : log.c_str();

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a leaked
  // write end would hold off the end of file that read_all waits for. The copy that dup2 makes on
  // descriptor 1 does not inherit the flag.
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl, in which case the death signal would never
    // come. A changed parent id shows that, and the child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int out = capture ? pipe_fds[1] : err;
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // The parent has to drop its own write end, or reading would never reach end of file after the
  // child exits.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (pid < 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return {};
  }
  return Spawned{pid, pipe_fds[0]};
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // The output is taken in pieces of any size until end of file, or until an error other than
      // an interrupted call.
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A process ended by a signal is reported the way shells do it: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when `pid` has ended (it is then reaped).
bool has_ended(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  // ECHILD means the process was reaped by an earlier call, so asking again about an ended child
  // still answers true.
  return r == pid || (r < 0 && errno == ECHILD);
}

// Waits up to `limit` for `pid` to end; true when it did (and was reaped).
bool wait_exit_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // waitpid has no timeout of its own, hence the polling. On false the process has not been
  // reaped, and the caller decides whether to send a stronger signal.
  while (std::chrono::steady_clock::now() < until) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Spawned p = spawn(argv, env, true, {});
  if (p.pid < 0) return {};
  ProcessResult result;
  // The output is read to its end before waiting. The other way round, a child with more output
  // than the pipe holds would block on its write while this side waits for it to exit.
  result.output = p.out_fd >= 0 ? read_all(p.out_fd) : std::string();
  result.exit_code = wait_exit(p.pid);
  return result;
}

// How pactl's long listings name the process a stream belongs to.
std::string process_property(pid_t pid) { return "application.process.id = \"" + std::to_string(pid) + "\""; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string null_sink_arguments(const NullSink& sink) {
  std::string args = "sink_name=" + sink.name + " rate=" + std::to_string(sink.rate) +
                     " channels=" + std::to_string(sink.channels);
  if (!sink.description.empty()) {
    // The single quotes hold the property list together for the module's argument parser and the
    // double quotes hold the value, so a description may contain spaces. "Desk out" becomes
    // sink_properties='device.description="Desk out"'.
    args += " sink_properties='device.description=\"" + sink.description + "\"'";
  }
  return args;
}

namespace {

base::Expected<std::filesystem::path, std::string> make_server_folder() {
  char pattern[] = "/tmp/chordova-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) return unexpected(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  const std::filesystem::path folder = pattern;
  std::error_code ec;
  std::filesystem::create_directories(folder / "home", ec);
  // This folder becomes XDG_RUNTIME_DIR, which is meant to be accessible to its owner alone, hence
  // the mode 0700 below.
  std::filesystem::create_directories(folder / "run", ec);
  ::chmod((folder / "run").c_str(), 0700);
  return folder;
}

}  // namespace

base::Expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start_chosen(std::vector<NullSink> sinks,
                                                                                   bool keepers) {
  const char* chosen = std::getenv("CHORDOVA_SOUND_SERVER");
  // The exact value "pipewire" selects PipeWire; an unset variable or any other value falls
  // through to PulseAudio.
  if (chosen && std::string(chosen) == "pipewire") return start_pipewire(std::move(sinks), keepers);
  return start(std::move(sinks), keepers);
}

base::Expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start_pipewire(std::vector<NullSink> sinks,
                                                                                     bool keepers) {
  for (const char* program : {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pactl"}) {
    if (find_program(program).empty()) return unexpected(std::string(program) + " is not installed");
  }
  auto folder = make_server_folder();
  if (!folder) return unexpected(folder.error());
  // Once folder_ is set, the destructor cleans up: when launch fails, the early return destroys
  // the server, which ends the processes already started and removes the folder.
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->folder_ = *folder;
  // This is the place under XDG_RUNTIME_DIR where pipewire-pulse puts its socket, so the path must
  // agree with the one set in environment().
  server->server_ = "unix:" + (server->folder_ / "run" / "pulse" / "native").string();
  server->pipewire_ = true;
  server->sinks_ = std::move(sinks);
  server->keepers_wanted_ = keepers;
  auto launched = server->launch();
  if (!launched) return unexpected(launched.error());
  return server;
}

base::Expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(std::vector<NullSink> sinks,
                                                                            bool keepers) {
  if (find_program("pulseaudio").empty() || find_program("pactl").empty()) {
    return unexpected(std::string("pulseaudio and pactl are not installed"));
  }
  auto folder = make_server_folder();
  if (!folder) return unexpected(folder.error());
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->folder_ = *folder;
  server->server_ = "unix:" + (server->folder_ / "native").string();

  // The sinks are written into the startup script, so a restart loads them again without further
  // work. PipeWire has no such script here, and launch_pipewire loads them through pactl instead.
  std::ofstream script(server->folder_ / "server.pa");
  script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (server->folder_ / "native").string()
         << "\n";
  for (const auto& sink : sinks) script << "load-module module-null-sink " << null_sink_arguments(sink) << "\n";
  if (!sinks.empty()) script << "set-default-sink " << sinks.front().name << "\n";
  script.close();
  // Closing flushes the buffer, so testing the stream after it also catches a write that failed
  // late.
  if (!script) return unexpected(std::string("cannot write the server's script"));

  // The list may be moved only now, after the script has been written from it.
  server->sinks_ = std::move(sinks);
  server->keepers_wanted_ = keepers;
  auto launched = server->launch();
  if (!launched) return unexpected(launched.error());
  return server;
}

PulseServer::~PulseServer() {
  // The processes have to end first, since they keep their log and sockets in the folder that is
  // removed next.
  stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::vector<std::string> PulseServer::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "PULSE_SERVER=", "PULSE_RUNTIME_PATH=",
                             "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="}) {
      // Matching at position 0 with the equals sign included drops "HOME=/x" but keeps
      // "MYHOME=/x". The goto leaves the inner loop and skips the push_back, which a continue in
      // here could not do.
      if (entry.rfind(drop, 0) == 0) goto skip;
    }
    env.push_back(entry);
  skip:;
  }
  // The replacements come after the inherited values were dropped, so no name appears twice.
  // PULSE_RUNTIME_PATH and DISPLAY get no replacement.
  env.push_back("HOME=" + (folder_ / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (folder_ / "run").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder_ / "home" / ".config").string());
  env.push_back("PULSE_SERVER=" + server_);
  if (pipewire_) {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "run" / "bus").string());
    // The graph's nodes at level info: late clients and skipped cycles.
    env.push_back("PIPEWIRE_DEBUG=2,pw.node:3");
  }
  return env;
}

base::Expected<void, std::string> PulseServer::launch_pipewire() {
  const std::string log = (folder_ / "server.log").string();
  const auto env = environment();
  const std::string bus = (folder_ / "run" / "bus").string();
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{find_program("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + bus},
        std::vector<std::string>{find_program("pipewire")}, std::vector<std::string>{find_program("wireplumber")}}) {
    Spawned p = spawn(argv, env, false, log);
    if (p.pid < 0) return unexpected("cannot start " + argv[0] + ": " + std::strerror(errno));
    // The id is stored before the wait, so that an early return leaves it where end_helpers finds
    // it.
    helpers_.push_back(p.pid);
    // Each needs the one before: the bus, then the daemon's socket.
    const std::filesystem::path needed = argv[0].ends_with("dbus-daemon") ? std::filesystem::path(bus)
                                                                          : folder_ / "run" / "pipewire-0";
    const auto until = std::chrono::steady_clock::now() + 10s;
    // For wireplumber the file looked for is the daemon's socket from the round before, so
    // normally there is no wait. Running out of the 10 s is no error in itself: the start goes on,
    // and wait_until_answering reports whether the server works.
    while (!std::filesystem::exists(needed) && std::chrono::steady_clock::now() < until) {
      if (has_ended(p.pid)) return unexpected(argv[0] + " ended at start");
      std::this_thread::sleep_for(20ms);
    }
  }
  Spawned p = spawn({find_program("pipewire-pulse")}, env, false, log);
  if (p.pid < 0) return unexpected(std::string("cannot start pipewire-pulse: ") + std::strerror(errno));
  // pid_ holds the process that speaks the PulseAudio protocol, while the bus, the daemon and the
  // session manager are in helpers_.
  pid_ = p.pid;
  auto answering = wait_until_answering(pid_, log);
  if (!answering) return answering;
  // The sinks can be made only after the server answers, because they are requested over its own
  // protocol. This runs on each launch, so a restart makes them again.
  for (const auto& sink : sinks_) {
    if (pactl({"load-module", "module-null-sink", null_sink_arguments(sink)}).exit_code != 0) {
      return unexpected("cannot make the null sink " + sink.name);
    }
  }
  if (!sinks_.empty()) pactl({"set-default-sink", sinks_.front().name});
  if (keepers_wanted_) {
    for (const auto& sink : sinks_) start_keeper(sink);
    wait_for_keepers();
  }
  return {};
}

base::Expected<void, std::string> PulseServer::launch() {
  if (pipewire_) return launch_pipewire();
  const std::string log = (folder_ / "server.log").string();
  // With -n the default script is not loaded, so the modules come from server.pa alone. The idle
  // time of -1 keeps the daemon running with no clients, and --disallow-exit stops clients from
  // ending it, which leaves that to the signals sent by stop and kill.
  const std::vector<std::string> argv = {
      find_program("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
      "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--no-cpu-limit", "--log-target=stderr",
      "-F", (folder_ / "server.pa").string()};
  Spawned p = spawn(argv, environment(), false, log);
  if (p.pid < 0) return unexpected(std::string("cannot start pulseaudio: ") + std::strerror(errno));
  pid_ = p.pid;
  auto answering = wait_until_answering(pid_, log);
  if (!answering) return answering;
  if (keepers_wanted_) {
    for (const auto& sink : sinks_) start_keeper(sink);
    wait_for_keepers();
  }
  return {};
}

// Ready when pactl gets an answer; fails early if the daemon died.
base::Expected<void, std::string> PulseServer::wait_until_answering(pid_t daemon, const std::string& log) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(daemon, &status, WNOHANG) == daemon) {
      // The daemon has been reaped here and its id may be given to another process, so it is
      // forgotten before stop could signal it.
      pid_ = -1;
      // The daemon's standard error went to this log, so its last words become the error text.
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return unexpected("the sound server ended at start: " + trim(text));
    }
    if (pactl({"info"}).exit_code == 0) return {};
    std::this_thread::sleep_for(50ms);
  }
  // A daemon that runs but does not answer is ended here with its helpers, so a failed launch
  // leaves no process in pid_ or helpers_.
  kill();
  return unexpected(std::string("the sound server did not answer within 15 s"));
}

void PulseServer::start_keeper(const NullSink& sink) {
  const std::string pacat = find_program("pacat");
  // Keepers are optional: without pacat the sink simply runs without one. With it, /dev/zero
  // supplies silence without end, so the sink has a stream playing when the test itself plays
  // nothing.
  if (pacat.empty()) return;
  const std::vector<std::string> argv = {pacat, "--playback", "--raw", "--device=" + sink.name,
                                         "--format=s16le", "--rate=" + std::to_string(sink.rate),
                                         "--channels=" + std::to_string(sink.channels), "--latency-msec=10",
                                         "--stream-name=keeper", "/dev/zero"};
  Spawned p = spawn(argv, environment(), false, {});
  if (p.pid > 0) keepers_.push_back(p.pid);
}

// Until every keeper plays (at most 5 s), each found by its own stream, so
// that the program's streams do not stand in for them. A keeper whose sink
// was unloaded has ended and is forgotten.
void PulseServer::wait_for_keepers() {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (true) {
    std::erase_if(keepers_, [](pid_t k) { return has_ended(k); });
    const ProcessResult r = pactl({"list", "sink-inputs"});
    // With no keepers left, all_of is true and one successful answer from pactl is enough. When
    // the time runs out the method returns without an error.
    const bool playing = r.exit_code == 0 && std::all_of(keepers_.begin(), keepers_.end(), [&](pid_t k) {
      return r.output.find(process_property(k)) != std::string::npos;
    });
    if (playing || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(20ms);
  }
}

void PulseServer::end_keepers() {
  for (pid_t k : keepers_) {
    ::kill(k, SIGKILL);
    // Waiting also reaps the keeper, so it does not linger as a zombie.
    wait_exit_for(k, 1000ms);
  }
  keepers_.clear();
}

void PulseServer::stop() {
  end_keepers();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the daemon 2 s to close down in order, and SIGKILL follows if it is still
    // there. Setting pid_ to -1 afterwards makes a second stop harmless, as when the destructor
    // runs after a test has stopped the server.
    if (!wait_exit_for(pid_, 2000ms)) {
      ::kill(pid_, SIGKILL);
      wait_exit_for(pid_, 2000ms);
    }
    pid_ = -1;
  }
  end_helpers();
}

// Ends the daemon at once, without the orderly shutdown that stop allows, as a crash would look to
// its clients. Inside this class the :: before kill is needed to reach the system call, since the
// plain name means this method.
void PulseServer::kill() {
  end_keepers();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_exit_for(pid_, 2000ms);
    pid_ = -1;
  }
  end_helpers();
}

void PulseServer::end_helpers() {
  // The session manager first, the bus last.
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) {
    ::kill(*it, SIGKILL);
    wait_exit_for(*it, 2000ms);
  }
  helpers_.clear();
}

base::Expected<void, std::string> PulseServer::restart() {
  // The folder and the socket address stay the same, so a client can connect again to the address
  // it had. Modules loaded one by one through load_module are not brought back.
  stop();
  return launch();
}

ProcessResult PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {find_program("pactl")};
  argv.insert(argv.end(), args.begin(), args.end());
  // The call blocks until pactl exits. PULSE_SERVER in the environment directs it to this server,
  // and its standard error goes to /dev/null, so the result's output is standard output alone.
  return run(argv, environment());
}

base::Expected<std::vector<double>, std::string> PulseServer::skipped_cycles_ns() const {
  std::vector<double> out;
  if (!pipewire_) return out;
  // Lines start "[I][SSSSS.UUUUUU]", on CLOCK_MONOTONIC_RAW.
  timespec mono{}, raw{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  // Both clocks are read back to back, and their difference moves a log time onto CLOCK_MONOTONIC.
  // If mono reads 100.5 s and raw 100.2 s, a line stamped 50.0 becomes 50.3e9 ns. On Linux
  // steady_clock uses the same clock, so these times compare directly with the arrivals of a
  // recording.
  const double raw_to_mono = (static_cast<double>(mono.tv_sec) - static_cast<double>(raw.tv_sec)) * 1e9 +
                             static_cast<double>(mono.tv_nsec - raw.tv_nsec);
  std::ifstream log(folder_ / "server.log");
  std::string line;
  while (std::getline(log, line)) {
    const bool skipped = line.find("client too slow") != std::string::npos ||
                         line.find("wakeups") != std::string::npos || line.find("XRun") != std::string::npos;
    // The bus and the session manager share the log in their own formats.
    const bool from_server = line.size() > 4 && line[0] == '[' && line[2] == ']' && line[3] == '[';
    if (!skipped || !from_server) continue;
    char* end = nullptr;
    // In "[I][12.5]" the number starts at index 4. It must be followed directly by the closing
    // bracket; otherwise the line is reported as an error rather than skipped, so a missed cycle
    // is not lost from the count.
    const double seconds = std::strtod(line.c_str() + 4, &end);
    if (end == line.c_str() + 4 || *end != ']') return unexpected("a missed cycle without its time: " + line);
    out.push_back(seconds * 1e9 + raw_to_mono);
  }
  return out;
}

base::Expected<std::uint32_t, std::string> PulseServer::load_module(const std::string& name,
                                                                    const std::string& args) {
  const ProcessResult r = pactl({"load-module", name, args});
  const std::string text = trim(r.output);
  if (r.exit_code != 0 || text.empty()) return unexpected("pactl load-module " + name + " failed");
  try {
    // pactl prints the new module's index, so "23" gives 23. Text that does not start with a
    // number makes stoul throw, and the handler turns that into an error.
    return static_cast<std::uint32_t>(std::stoul(text));
  } catch (const std::exception&) {
    return unexpected("pactl load-module answered " + text);
  }
}

base::Expected<void, std::string> PulseServer::unload_module(std::uint32_t index) {
  const ProcessResult r = pactl({"unload-module", std::to_string(index)});
  if (r.exit_code != 0) return unexpected("pactl unload-module " + std::to_string(index) + " failed");
  return {};
}

base::Expected<std::uint32_t, std::string> PulseServer::add_null_sink(const NullSink& sink) {
  auto index = load_module("module-null-sink", null_sink_arguments(sink));
  // The sink is not added to sinks_, so a later restart does not make it again. The index is
  // returned even if the keeper did not get to play in time.
  if (index && keepers_wanted_) {
    start_keeper(sink);
    wait_for_keepers();
  }
  return index;
}

base::Expected<std::uint32_t, std::string> PulseServer::add_pipe_source(const NullSink& source) {
  // The file name is the source's name with ".fifo", and feed_source builds the same path from the
  // name, so the two must change together.
  std::string args = "source_name=" + source.name + " file=" + (folder_ / (source.name + ".fifo")).string() +
                     " format=float32le rate=" + std::to_string(source.rate) +
                     " channels=" + std::to_string(source.channels);
  if (!source.description.empty()) {
    args += " source_properties='device.description=\"" + source.description + "\"'";
  }
  return load_module("module-pipe-source", args);
}

base::Expected<void, std::string> PulseServer::feed_source(const std::string& name,
                                                           const std::vector<float>& samples) const {
  const std::string path = (folder_ / (name + ".fifo")).string();
  // Opening a FIFO for writing blocks until something has it open for reading. Writes block too
  // while the pipe is full, so a long feed is held to the pace at which the server reads.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return unexpected("cannot open " + path + ": " + std::strerror(errno));
  const char* at = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is made before close, which could change errno.
      const std::string text = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return unexpected(text);
    }
    // A write may take part of the data and even stop inside a float, which is why the position is
    // kept in bytes.
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

base::Expected<std::vector<float>, std::string> PulseServer::record(const std::string& source, double seconds,
                                                                    std::uint32_t rate,
                                                                    std::uint16_t channels) const {
  // An empty function as play makes this a plain recording of whatever the source carries.
  return record_while(source, seconds, rate, channels, [] {});
}

base::Expected<std::vector<float>, std::string> PulseServer::record_while(const std::string& source, double seconds,
                                                                          std::uint32_t rate, std::uint16_t channels,
                                                                          const std::function<void()>& play) const {
  auto recording = record_timed_while(source, seconds, rate, channels, play);
  if (!recording) return unexpected(recording.error());
  return std::move(recording->samples);
}

base::Expected<Recording, std::string> PulseServer::record_timed_while(const std::string& source, double seconds,
                                                                       std::uint32_t rate, std::uint16_t channels,
                                                                       const std::function<void()>& play) const {
  const std::string parec = find_program("parec");
  if (parec.empty()) return unexpected(std::string("parec is not installed"));
  const std::vector<std::string> argv = {parec,
                                         "--device=" + source,
                                         "--format=float32le",
                                         "--rate=" + std::to_string(rate),
                                         "--channels=" + std::to_string(channels),
                                         "--raw",
                                         "--latency-msec=20"};
  Spawned p = spawn(argv, environment(), true, (folder_ / "parec.log").string());
  if (p.pid < 0) return unexpected(std::string("cannot start parec"));
  // Read at once, from the start: a full pipe would hold parec up and lose
  // what the monitor played meanwhile.
  const std::size_t frame_bytes = std::size_t{channels} * sizeof(float);
  // Half a second of stereo at 48000 is 24000 frames of 8 bytes, so 192000 bytes. The count starts
  // with the first byte from parec, including what comes before play is called.
  const auto wanted = static_cast<std::size_t>(seconds * rate) * frame_bytes;
  // The two flags are what the threads exchange while both run. bytes and out belong to the reader
  // until it is joined, so this thread must not touch them before end_parec returns.
  std::atomic<bool> enough = false;
  std::atomic<bool> stop = false;
  Recording out;
  std::string bytes;
  std::thread reader([&] {
    char buf[16384];
    while (!stop.load()) {
      pollfd pfd{p.out_fd, POLLIN, 0};
      // The 10 ms limit lets the loop notice stop even when parec sends nothing.
      if (::poll(&pfd, 1, 10) <= 0) continue;
      const ssize_t n = ::read(p.out_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const double at = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      bytes.append(buf, static_cast<std::size_t>(n));
      // Each entry pairs the time just after a read with the total of whole frames received so
      // far, so the frame counts never decrease. played_ns relies on that for its binary search.
      out.arrivals.push_back({at, bytes.size() / frame_bytes});
      if (bytes.size() >= wanted) enough.store(true);
    }
  });
  bool exited = false;
  // The order matters: parec ends first, then the reader is told to stop and joined, and the
  // descriptor is closed last, because the reader uses it until the join. If parec has already
  // ended it was reaped, so its id must not be signalled again. Every return after this point has
  // to call this once, since destroying a joinable thread terminates the program.
  const auto end_parec = [&] {
    if (!exited) {
      ::kill(p.pid, SIGINT);
      if (!wait_exit_for(p.pid, 2000ms)) {
        ::kill(p.pid, SIGKILL);
        wait_exit_for(p.pid, 1000ms);
      }
    }
    stop.store(true);
    reader.join();
    ::close(p.out_fd);
  };
  // Sound played before parec's stream is on the server would be lost: a
  // loaded machine may take long to start parec.
  const auto connect_by = std::chrono::steady_clock::now() + 20s;
  while (true) {
    if (pactl({"list", "source-outputs"}).output.find(process_property(p.pid)) != std::string::npos) break;
    exited = has_ended(p.pid);
    if (exited || std::chrono::steady_clock::now() >= connect_by) {
      end_parec();
      return unexpected("parec never recorded " + source + (exited ? ": it ended" : " within 20 s"));
    }
    std::this_thread::sleep_for(10ms);
  }
  // play runs on the calling thread while the reader goes on collecting, so a play that takes
  // longer than the time asked for makes the recording longer too.
  play();
  // Until parec has sent the frames asked for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds) + 20s;
  // Running out of time is no error: whatever arrived is returned, so the result may be shorter
  // than asked for. It may also be longer, since nothing is cut off beyond the wanted size.
  while (!exited && !enough.load() && std::chrono::steady_clock::now() < until) {
    exited = has_ended(p.pid);
    if (!exited) std::this_thread::sleep_for(10ms);
  }
  end_parec();
  if (bytes.empty()) return unexpected("parec recorded nothing from " + source);
  // The division drops the bytes of an unfinished float at the end.
  out.samples.resize(bytes.size() / sizeof(float));
  std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * sizeof(float));
  return out;
}

double Recording::frames_per_second(std::uint64_t from_frame, std::uint64_t to_frame, std::uint32_t nominal) const {
  // Frames come late by the server's and parec's buffering, never early: in
  // each stretch of about a second the read that came earliest against the
  // nominal rate shows when the sink played; a straight line through those.
  const auto lateness = [&](const Arrival& a) { return a.monotonic_ns - static_cast<double>(a.frames) * 1e9 / nominal; };
  std::vector<Arrival> earliest;
  std::uint64_t stretch = 0;
  for (const Arrival& a : arrivals) {
    if (a.frames < from_frame || a.frames > to_frame) continue;
    // At a nominal 48000 with from_frame 0, a read ending at frame 47000 falls in stretch 0 and
    // one at 49000 in stretch 1.
    const std::uint64_t at = (a.frames - from_frame) / nominal;
    if (earliest.empty() || at != stretch) {
      earliest.push_back(a);
      stretch = at;
    } else if (lateness(a) < lateness(earliest.back())) {
      earliest.back() = a;
    }
  }
  // One point gives no slope, so a range with reads in fewer than two stretches returns 0.
  if (earliest.size() < 2) return 0;
  double mt = 0, mf = 0;
  for (const Arrival& a : earliest) {
    mt += a.monotonic_ns;
    mf += static_cast<double>(a.frames);
  }
  mt /= static_cast<double>(earliest.size());
  mf /= static_cast<double>(earliest.size());
  double tt = 0, tf = 0;
  for (const Arrival& a : earliest) {
    // This is a least-squares fit of frames against time. Subtracting the means first keeps the
    // products small beside raw nanosecond counts, and tf / tt is in frames per nanosecond, hence
    // the 1e9 at the end.
    tt += (a.monotonic_ns - mt) * (a.monotonic_ns - mt);
    tf += (a.monotonic_ns - mt) * (static_cast<double>(a.frames) - mf);
  }
  return tt > 0 ? tf / tt * 1e9 : 0;
}

double Recording::played_ns(std::uint64_t frame, std::uint32_t nominal) const {
  // Finds the first read whose total exceeds the frame, which is the read that brought it, since
  // frames count from 0.
  auto a = std::upper_bound(arrivals.begin(), arrivals.end(), frame,
                            [](std::uint64_t f, const Arrival& x) { return f < x.frames; });
  double best = std::numeric_limits<double>::quiet_NaN();
  // Reads up to half a second later are carried back to the frame at the nominal rate, and the
  // earliest result wins because buffering can only delay. At 48000, a total of 1480 read at 50 ms
  // puts frame 1000 at 40 ms, 480 frames earlier.
  for (; a != arrivals.end() && a->frames <= frame + nominal / 2; ++a) {
    const double at = a->monotonic_ns - static_cast<double>(a->frames - frame) * 1e9 / nominal;
    // Written as a negation so that the first value replaces the NaN, with which every comparison
    // is false. If no read qualifies, the NaN is returned.
    if (!(at >= best)) best = at;
  }
  return best;
}

}  // namespace chordova::testing
