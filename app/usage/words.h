// The player's and the computer's names, gathered so that texts leaving the
// machine can lose them, and the small runner of system programs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chordova::app::usage {

inline constexpr std::chrono::milliseconds kCommandLimit{10'000};

// Runs `program` (an absolute path) with `args`, answering its standard output
// decoded lossily and trimmed of white space; the empty text when it cannot be
// started. A program still running after `limit` is killed and answers the
// empty text. Always reaped.
std::string run_command(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = kCommandLimit);

// Where the words come from.
struct WordSources {
  std::string full_name;      // the GECOS field before its first ","
  std::string computer_name;  // PRETTY_HOSTNAME, else the host name
  std::string host_name;      // the host name as a second word when PRETTY_HOSTNAME is set, else empty
  std::string login;          // USER
};

// PRETTY_HOSTNAME of a machine-info text (shell-style KEY=VALUE lines); none
// when absent or blank.
std::optional<std::string> pretty_hostname(std::string_view machine_info);

// The sources of this machine: getpwuid_r, `machine_info` (/etc/machine-info),
// gethostname and USER.
WordSources read_word_sources(const std::string& machine_info_path = "/etc/machine-info");

// The words of `sources`: the full name split at white space, then the
// computer name, the host name and the login name whole; fewer than two
// characters dropped; longest in bytes first, ties in that order.
std::vector<std::string> personal_word_list(const WordSources& sources);

// A fresh list for this machine.
std::vector<std::string> machine_facts();

// The process-wide list, gathered on first use.
const std::vector<std::string>& personal_words();

// Each word, in list order, replaced by "…" where it does not directly follow
// a letter or digit (within the text after its previous match).
std::string redact_words(std::string_view text, const std::vector<std::string>& words);

// ASCII letters and digits, Alphabetic, and the categories Nd, Nl and No.
bool is_letter_or_digit(char32_t c);

// The first `n` characters (scalar values) of valid UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace chordova::app::usage
