/*
 * Gathers words that could identify the user and blanks them out of text. personal_words collects
 * the full name, computer name, host name and login once, longest first, and redact_words replaces
 * them with an ellipsis in the order given. A lookup that fails is not reported; its word is
 * simply missing from the list. Apart from these, run_command returns a program's output under a
 * time limit, and truncate_chars shortens text without splitting a UTF-8 character.
 */
#include "app/usage/words.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/usage/process.h"
#include "app/usage/usage.h"
#include "base/text.h"

extern char** environ;

namespace chordova::app::usage {
namespace {

constexpr std::string_view kMark = "\u2026";

}  // namespace

std::string run_command(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the dup2 below
  // gives it a stdout without that flag. The parent has to close its write end after the spawn, or
  // read would never see the end of the output.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn wants char* but leaves the strings unchanged. The pointers stay valid because
  // program and args outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    // Worked out anew each round, so the limit covers the whole run and not each read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // The cap keeps the cast to int in range.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the output has ended, a negative count an error; both keep the text read so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // A program may close its output before it exits, so it gets what is left of the limit to do so.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A program that had to be killed answers nothing: its output may be cut anywhere.
  if (!reap_within(pid, std::max(left, std::chrono::milliseconds(0)))) return {};
  return std::string(base::trim_white_space(base::decode_utf8_lossy(text)));
}

// A later PRETTY_HOSTNAME line replaces an earlier one, and a last value that is blank after
// unquoting counts as none.
std::optional<std::string> pretty_hostname(std::string_view machine_info) {
  std::optional<std::string> found;
  while (!machine_info.empty()) {
    const std::size_t end = machine_info.find('\n');
    std::string_view line = machine_info.substr(0, end);
    machine_info = end == std::string_view::npos ? std::string_view() : machine_info.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    // 16 is the length of the prefix just matched.
    line.remove_prefix(16);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Shell quoting as the host-name service writes it.
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // Comes before the escape case because a backslash is an ordinary character inside single
      // quotes: 'a\b' keeps it, while "a\b" gives ab.
      if (quote == '\'') {
        if (c == '\'') quote = 0;
        else value += c;
      } else if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (quote == '"') {
        if (c == '"') quote = 0;
        else value += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else {
        value += c;
      }
    }
    found = value;
  }
  if (found && base::trim_white_space(*found).empty()) return std::nullopt;
  return found;
}

WordSources read_word_sources(const std::string& machine_info_path) {
  WordSources sources;
  passwd entry{};
  passwd* result = nullptr;
  std::vector<char> buffer(16384);
  // The call also returns 0 when the user has no entry, and then only the null result tells.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_gecos) {
    std::string_view gecos = result->pw_gecos;
    // The name is the part before the first comma: "A B,Room 4" gives "A B". Without a comma the
    // whole field is taken.
    sources.full_name = std::string(gecos.substr(0, gecos.find(',')));
  }
  char host[256] = {};
  std::string host_name;
  // One byte less than the zeroed buffer, so a name that fills it still ends in a zero byte.
  if (::gethostname(host, sizeof host - 1) == 0) host_name = host;
  std::ifstream in(machine_info_path, std::ios::binary);
  std::optional<std::string> pretty;
  if (in) pretty = pretty_hostname(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  // Without a pretty name the host name stands in as the computer name and is not entered a second
  // time.
  if (pretty) {
    sources.computer_name = *pretty;
    sources.host_name = host_name;
  } else {
    sources.computer_name = host_name;
  }
  if (const char* user = std::getenv("USER"); user && base::is_valid_utf8(user)) sources.login = user;
  return sources;
}

std::vector<std::string> personal_word_list(const WordSources& sources) {
  std::vector<std::string> words;
  const std::string_view name = sources.full_name;
  std::size_t i = 0, piece = 0;
  auto close_piece = [&](std::size_t end) {
    if (end > piece) words.emplace_back(name.substr(piece, end - piece));
  };
  while (i < name.size()) {
    const std::size_t at = i;
    UChar32 c;
    // Moves i past the character, which is why its start is saved in `at`. Invalid bytes give a
    // negative c and stay part of the piece.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, name.size(), c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      close_piece(at);
      piece = i;
    }
  }
  close_piece(name.size());
  for (const std::string* whole : {&sources.computer_name, &sources.host_name, &sources.login})
    words.emplace_back(base::trim_white_space(*whole));
  // Single characters would match almost anywhere. The count is in scalars, not bytes, so a lone é
  // goes too.
  std::erase_if(words, [](const std::string& w) { return base::scalar_count(w) < 2; });
  // With "anna" ahead of "anna-pc", the text "anna-pc" would become "…-pc"; this way round the
  // whole of it is replaced.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
}

std::vector<std::string> machine_facts() { return personal_word_list(read_word_sources(machine_info_path())); }

const std::vector<std::string>& personal_words() {
  // Built at the first call, which the language makes thread-safe; a name changed later is not
  // picked up.
  static const std::vector<std::string> words = machine_facts();
  return words;
}

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  // Numbers outside ASCII need not be alphabetic: ² is of type "other number".
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string redact_words(std::string_view text, const std::vector<std::string>& words) {
  std::string current(text);
  for (const std::string& word : words) {
    if (word.empty()) continue;
    std::string next;
    std::size_t segment = 0;  // where the part after the previous match begins
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = current.find(word, from);
      if (at == std::string::npos) break;
      // A match right after a letter or digit sits inside a longer word and is kept: for the word
      // "ann", "joann" stays and "x-ann" becomes "x-…".
      bool keep = false;
      if (at > segment) {
        std::int32_t i = static_cast<std::int32_t>(at);
        UChar32 c;
        // `segment` is the lower bound, so the step back can't reach into the previous match.
        U8_PREV(reinterpret_cast<const std::uint8_t*>(current.data()), static_cast<std::int32_t>(segment), i, c);
        keep = c >= 0 && is_letter_or_digit(static_cast<char32_t>(c));
      }
      next.append(current, from, at - from);
      if (keep) next.append(word);
      else next.append(kMark);
      from = at + word.size();
      segment = from;
    }
    next.append(current, from, std::string::npos);
    // The next word is searched for in text where the earlier ones are already replaced.
    current = std::move(next);
  }
  return current;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx): with n = 1, "éa"
    // gives "é", both bytes kept.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace chordova::app::usage
