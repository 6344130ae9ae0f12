// library_tabs over 10,000 and then 100,000 tabs (three track-volume and three
// track-sound rows each) and library_exercises over 5,000 exercises (20
// progress entries each), answered by the headless host, against the sqlite3
// shell running the same statements with .mode json, its output read by this
// program as the host's answer is; and library_folder_files over 20,000 files
// against find on the same tree. Medians of each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/headless_program.h"
#include "library/exercises.h"

// Handed to posix_spawnp, so that the reference programs run with this process's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using chordova::app::testing::HeadlessProgram;
using chordova::app::testing::IpcClient;
namespace fs = std::filesystem;

// Needs at least one value. With an even count it takes the upper of the two middle values: of 15
// values the one at index 7, of 4 the one at index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns -1 when the run reports failure, a value no real duration can have.
double time_ms(const std::function<bool()>& run) {
  auto t0 = Clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs a program and reads all it prints, as the host's answers are read;
// true when it exits 0.
bool run_and_read(const std::vector<std::string>& argv) {
  // The child writes its standard output into out[1] and this process reads it from out[0].
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The pointers lead into argv's strings, which outlive the spawn call. The list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's copy of the write end is closed right after this. While it stayed open, the read
  // loop below would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Nothing was started, so there is no process to wait for and pid must not be used.
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  std::string got;
  char buffer[64 * 1024];
  // Reads to the end before waiting: a child that prints more than the pipe holds would block in
  // its write, and waitpid would never return.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as failed too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool exec_sql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "library_service_bench: %s\n", message ? message : "sqlite error");
  sqlite3_free(message);
  return false;
}

// Tabs `from` to `to` - 1, three track-volume and three track-sound rows each.
std::string tab_rows(int from, int to) {
  // The recursion adds i + 1 while i < to - 1, so tab_rows(0, 10000) yields 0 to 9999; `to` must
  // be greater than `from`. A WITH clause holds for one statement only, hence its repetition.
  // Track 0 gets a sound and no program, tracks 1 and 2 a program and no sound. The caller
  // supplies the transaction.
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to - 1) + ")\n"
         "INSERT INTO tabs (id, title, artist, file_name, favorite, created_at, speed_percent, count_in, click, "
         "loop_on)\n"
         "  SELECT printf('0190aaaa-0000-7000-8000-%012d', i), 'Song ' || i, 'Band', 'song' || i || '.gp5', 0, "
         "1700000000000 + i, 100, 0, 0, 0 FROM n;\n"
         "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to - 1) + "), t(track) AS (VALUES (0), (1), (2))\n"
         "INSERT INTO tab_track_volumes (tab_id, track, percent)\n"
         "  SELECT printf('0190aaaa-0000-7000-8000-%012d', i), track, 80 FROM n, t;\n"
         "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to - 1) + "), t(track) AS (VALUES (0), (1), (2))\n"
         "INSERT INTO tab_track_sounds (tab_id, track, sound, program)\n"
         "  SELECT printf('0190aaaa-0000-7000-8000-%012d', i), track, CASE track WHEN 0 THEN 'clean' END, "
         "CASE WHEN track > 0 THEN 25 END FROM n, t;\n";
}

bool run_sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  // The host has the same database open, so a lock it holds is waited for, up to 5 seconds,
  // instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  // If a statement fails before COMMIT, closing the connection rolls the open transaction back.
  bool ok = exec_sql(db, sql);
  sqlite3_close(db);
  return ok;
}

bool fill_library(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  // One transaction spans all the rows. Otherwise each of the more than 100,000 INSERT statements
  // below would be a commit of its own.
  std::string sql = "BEGIN;";
  const std::string practice =
      R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,)"
      R"("target":120,"increase":4,"every":4},"round":60,"metronome":{"sound":"click","volume":100},)"
      R"("trackSounds":[],"trackVolumes":[]})";
  sql += tab_rows(0, 10000);
  char id[64];
  for (int i = 0; i < 5000; ++i) {
    // Zero-padding to 12 digits gives each id the same length (36 characters, well within the
    // buffer), so ids sort as text in the order of their numbers.
    std::snprintf(id, sizeof id, "0190bbbb-0000-7000-8000-%012d", i);
    sql += "INSERT INTO exercises (id, name, instructions, target_bpm, current_bpm, content, practice, favorite, "
           "created_at) VALUES ('" + std::string(id) + "', 'Exercise " + std::to_string(i) +
           "', 'Play it slowly', 120, 100, '{\"type\":\"custom\"}', '" + practice + "', 0, " +
           std::to_string(1700000000000LL + i) + ");";
    // Entries lie one millisecond apart, with tempos from 60 to 79. Ratings are good for entries
    // 0, 3, 6 up to 18, so 7 are good and 13 bad. The entry number after the exercise's id keeps
    // the ids unique.
    for (int entry = 0; entry < 20; ++entry) {
      sql += "INSERT INTO progress_entries (id, exercise_id, recorded_at, bpm, rating, seconds) VALUES ('" +
             std::string(id) + "-" + std::to_string(entry) + "', '" + id + "', " +
             std::to_string(1700000000000LL + entry) + ", " + std::to_string(60 + entry) + ", '" +
             (entry % 3 == 0 ? "good" : "bad") + "', 60);";
    }
  }
  sql += "COMMIT;";
  bool ok = exec_sql(db, sql);
  sqlite3_close(db);
  return ok;
}

void make_tree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    // The pair of i % 40 and i % 500 repeats every 1,000 files, so there are 1,000 album folders,
    // and 20,000 files put 20 in each. File 541, for example, is artist21/album41/song541.gp5.
    fs::path folder = root / ("artist" + std::to_string(i % 40)) / ("album" + std::to_string(i % 500));
    if (i < 500 * 40) fs::create_directories(folder);
    // Odd numbers end in .gp5 and even ones in upper-case .GP4, so the names mix both cases.
    std::ofstream(folder / ("song" + std::to_string(i) + (i % 2 ? ".gp5" : ".GP4"))) << 'x';
  }
}

// Medians in milliseconds: the host's answers and the reference program's runs.
struct Figure {
  double service_ms;
  double reference_ms;
};

// The first request is not recorded, so one-time work on the host's side stays out of the figures.
// After it the host and the reference take turns, so that a change in the machine's load falls on
// both. `rounds` must be at least 1 for the medians.
Figure compare(IpcClient& client, const std::string& command, const std::string& body,
               const std::vector<std::string>& reference, int rounds) {
  std::vector<double> service, shell;
  client.invoke(command, body);
  for (int i = 0; i < rounds; ++i) {
    service.push_back(time_ms([&] { return client.invoke(command, body).status == 200; }));
    shell.push_back(time_ms([&] { return run_and_read(reference); }));
  }
  return {median(service), median(shell)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : CHORDOVA_BINARY;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 15;

  std::string error;
  auto program = HeadlessProgram::start(binary, std::chrono::seconds(10), &error);
  if (!program) {
    std::fprintf(stderr, "library_service_bench: %s\n", error.c_str());
    return 1;
  }
  IpcClient client(program->base_url(), program->token());
  // The library opens during start-up: wait for its first answer.
  for (int i = 0; client.invoke("library_tabs").status != 200; ++i) {
    // With 50 ms between tries, it gives up after 201 pauses, a little over 10 seconds.
    if (i > 200) {
      std::fprintf(stderr, "library_service_bench: the library does not answer\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::path database = program->home() / ".local/share/com.kelvory.chordova.desktop/library.sqlite";
  // fill_library only inserts and creates no tables, so it has to come after the host has opened
  // the library and answered.
  if (!fill_library(database)) return 1;

  const std::string db = database.string();
  // The shell carries out the arguments after the database path in order. NULL stands where a
  // tab's id could be given, so `NULL IS NULL` holds for every row and the whole table is read.
  std::vector<std::string> tabs_shell = {
      "sqlite3", "-readonly", db, ".mode json", ".output /dev/null",
      "SELECT tab_id, track, percent FROM tab_track_volumes WHERE NULL IS NULL OR tab_id = NULL ORDER BY tab_id, track;",
      "SELECT tab_id, track, sound, program FROM tab_track_sounds WHERE NULL IS NULL OR tab_id = NULL ORDER BY tab_id, "
      "track;",
      "SELECT * FROM tabs ORDER BY created_at DESC, id DESC;",
      "SELECT id, name, created_at FROM folders WHERE library = 'tabs' ORDER BY created_at DESC, id DESC;"};
  // The SELECT comes from the library's own exercise_query_sql(), so the reference follows any
  // change made to it.
  std::vector<std::string> exercises_shell = {
      "sqlite3", "-readonly", db, ".mode json", ".output /dev/null",
      std::string(chordova::library::exercise_query_sql()) + " ORDER BY e.created_at DESC, e.id DESC;",
      "SELECT id, name, created_at FROM folders WHERE library = 'exercises' ORDER BY created_at DESC, id DESC;"};
  // Has to be measured before the next step, which adds tabs 10,000 to 99,999 to the same database
  // and brings it to 100,000.
  Figure tabs = compare(client, "library_tabs", "{}", tabs_shell, rounds);
  if (!run_sql(database, "BEGIN;" + tab_rows(10000, 100000) + "COMMIT;")) return 1;
  Figure many_tabs = compare(client, "library_tabs", "{}", tabs_shell, rounds);
  Figure exercises = compare(client, "library_exercises", "{}", exercises_shell, rounds);

  fs::path tree = program->home() / "Music";
  make_tree(tree, 20000);
  // The limit lies well above the 20,000 files, so it does not cut the listing short.
  std::string walk = "{\"path\":\"" + tree.string() + "\",\"extensions\":[\"gp3\",\"gp4\",\"gp5\",\"gpx\",\"gp\"],"
                     "\"limit\":100000}";
  // Names that begin with a dot are pruned and every other regular file is printed. -mindepth 1
  // keeps that test off the root itself, which would otherwise be pruned whole if its own name
  // began with a dot. No extension filter is needed, as make_tree writes only .gp5 and .GP4 files.
  Figure files = compare(client, "library_folder_files", walk,
                         {"find", tree.string(), "-mindepth", "1", "-name", ".*", "-prune", "-o", "-type", "f",
                          "-print"},
                         rounds);

  // The ratio is the host's time over the reference's, so a figure above 1 means that the host was
  // slower.
  std::printf("library_tabs, 10,000 tabs with 3 volume and 3 sound rows each: median %.1f ms; "
              "sqlite3 shell, same statements, .mode json: %.1f ms (%.2fx)\n",
              tabs.service_ms, tabs.reference_ms, tabs.service_ms / tabs.reference_ms);
  std::printf("library_tabs, 100,000 tabs: median %.1f ms; sqlite3 shell: %.1f ms (%.2fx)\n", many_tabs.service_ms,
              many_tabs.reference_ms, many_tabs.service_ms / many_tabs.reference_ms);
  std::printf("library_exercises, 5,000 exercises with 20 progress entries each: median %.1f ms; "
              "sqlite3 shell: %.1f ms (%.2fx)\n",
              exercises.service_ms, exercises.reference_ms, exercises.service_ms / exercises.reference_ms);
  std::printf("library_folder_files, 20,000 files: median %.1f ms; find: %.1f ms (%.2fx)\n", files.service_ms,
              files.reference_ms, files.service_ms / files.reference_ms);
  return 0;
}
