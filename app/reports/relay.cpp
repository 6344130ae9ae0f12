/*
 * Sends feature requests to the relay and turns each way of failing into one ReportError.
 * feature_request_send checks the text and the address, gets the installation id, posts over HTTPS
 * and maps the status, stopping at the first failure and logging one outcome. The id lives in a
 * file that is read and, if need be, replaced under a mutex shared by the whole process. The
 * functions for errors, cuts and addresses hold no state and can be called on their own.
 */
#include "app/reports/relay.h"

#include <fstream>
#include <iterator>

#include "app/https_client.h"
#include "app/reports/report_text.h"
#include "base/file_write.h"
#include "base/log.h"
#include "base/text.h"

namespace chordova::app::reports {
namespace {

constexpr std::string_view kTarget = "chordova_lib::feature_request";

// A static inside a function is made on the first call, and C++ makes that safe between threads.
// The one mutex serves every folder.
std::mutex& installation_mutex() {
  static std::mutex m;
  return m;
}

// Both letter cases count, so an id written in capitals is kept and not replaced.
bool is_hex_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A UTF-8 sequence's length from its first byte (valid input).
std::size_t sequence_length(unsigned char b) { return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4; }

}  // namespace

ReportError refused(std::string reason) { return {ReportError::Kind::Refused, std::move(reason)}; }

base::Json serialize_report_error(const ReportError& error) {
  // Indexed by the enum's number, so the order here must follow ReportError::Kind.
  static const char* const kinds[] = {"offline", "refused", "tooMany", "tooLarge", "fileTooLarge"};
  base::Json j = base::Json::object();
  j["kind"] = kinds[static_cast<int>(error.kind)];
  // A reason set on any other kind is dropped.
  if (error.kind == ReportError::Kind::Refused) j["reason"] = error.reason;
  return j;
}

std::string report_error_debug(const ReportError& error) {
  switch (error.kind) {
    case ReportError::Kind::Offline: return "Offline";
    // Written as a JSON string, so quotes in the reason are escaped: a "b" gives Refused("a
    // \"b\"").
    case ReportError::Kind::Refused: return "Refused(" + base::Json(error.reason).dump() + ")";
    case ReportError::Kind::TooMany: return "TooMany";
    case ReportError::Kind::TooLarge: return "TooLarge";
    case ReportError::Kind::FileTooLarge: return "FileTooLarge";
  }
  // Reached only by a value outside the enum.
  return "Offline";
}

std::optional<std::string> read_error_body(std::string_view body) {
  // The parser keeps repeated keys, so the loop below can see a second `error` and treat the body
  // as unreadable instead of picking one.
  auto parsed = base::parse_json_keeping_repeats(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const base::Json* found = nullptr;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (it.key() != "error") continue;
    if (found) return std::nullopt;
    found = &it.value();
  }
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<ReportError> report_error_for_status(long status, std::string_view body) {
  // The body may hold bytes that are not UTF-8, so it is decoded before the JSON is read.
  const std::string text = base::decode_utf8_lossy(body);
  switch (status) {
    case 201: return std::nullopt;
    // The stock reason stands in only when no error text can be read; an empty text in the body
    // stays an empty reason.
    case 400: return refused(read_error_body(text).value_or("The relay refused it."));
    case 413: return ReportError{ReportError::Kind::TooLarge, {}};
    case 429:
      // Without a readable error text a 429 counts as Offline, like the other statuses that have
      // no case here.
      if (read_error_body(text)) return ReportError{ReportError::Kind::TooMany, {}};
      return ReportError{};
    default: return ReportError{};
  }
}

std::string cut_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    // Characters of four bytes take two UTF-16 units. With a limit of 2000, "a" and 999 emoji make
    // 1999; one more would make 2001, so it is left out whole and the result is one unit short.
    const std::size_t cost = len == 4 ? 2 : 1;
    if (units + cost > limit || i + len > text.size()) break;
    units += cost;
    i += len;
  }
  return std::string(text.substr(0, i));
}

base::Expected<std::optional<std::string>, ReportError> check_email(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  // A blank address is no error: the result succeeds and holds no value, which callers must tell
  // apart from a refusal.
  if (trimmed.empty()) return std::optional<std::string>();
  if (std::count(trimmed.begin(), trimmed.end(), '@') != 1)
    return base::unexpected(refused("The e-mail address is not valid."));
  return std::optional<std::string>(std::string(trimmed));
}

base::Expected<std::string, std::string> installation_id(const std::filesystem::path& folder) {
  // Held from the read to the write, so two calls at once cannot each make an id and return
  // different ones.
  std::lock_guard lock(installation_mutex());
  const auto file = folder / "installation.json";
  {
    // The inner block closes the stream before the file is written below. A missing file, bad JSON
    // or a bad id falls through to a new id.
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto parsed = base::parse_strict_json(text); parsed && parsed->is_object()) {
        auto id = parsed->find("id");
        if (id != parsed->end() && id->is_string() && is_hex_id(id->get<std::string>())) return id->get<std::string>();
      }
    }
  }
  auto id = random_id_hex();
  if (!id) return base::unexpected(std::string("the system's random source failed"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::unexpected(ec.message());
  base::Json body = base::Json::object();
  body["id"] = *id;
  // The id is returned only once it is written, so the next call finds the same one.
  if (auto error = base::write_file_whole(file, body.dump())) return base::unexpected(error.message());
  return *id;
}

base::Expected<void, ReportError> feature_request_send(const FeatureRequest& request,
                                                       const std::optional<std::filesystem::path>& config_folder,
                                                       Reports& reports, const std::string& api_address) {
  // A lambda, so that each early return passes through the one place below that logs.
  auto attempt = [&]() -> std::optional<ReportError> {
    // Trimmed before the cut, so white space at the front does not use up the 2000 units.
    const std::string description = cut_utf16(base::trim_white_space(request.description), 2000);
    if (description.empty()) return refused("The description is empty.");
    auto email = check_email(request.email);
    if (!email) return email.error();
    if (!config_folder) return refused("No settings folder: the data folder is not known");
    // Comes after the checks because it may create the folder and the file; a refused request
    // leaves neither behind.
    auto id = installation_id(*config_folder);
    if (!id) return refused("No installation id: " + id.error());
    // The client sends over HTTPS only; any other address is no connection.
    if (!api_address.starts_with("https://")) return ReportError{};
    auto client = build_https_client(30);
    if (!client) return ReportError{};
    base::Json body = base::Json::object();
    body["installation"] = *id;
    body["description"] = description;
    // The key is left out when no address was given.
    if (*email) body["email"] = **email;
    body["app"] = {{"version", reports.version}, {"os", reports.machine.os_name}, {"macos", reports.machine.os_version}};
    HttpsRequest post;
    post.method = "POST";
    post.url = api_address + "/feature-requests";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = body.dump();
    // A redirect is not followed, so its status is mapped like any other and ends as Offline.
    post.follow_redirects = false;
    post.max_body_bytes = 1 << 20;
    auto answer = client->send(post);
    if (!answer) return ReportError{};
    return report_error_for_status(answer->status, answer->body);
  };
  if (auto error = attempt()) {
    base::log_error(kTarget, "feature request not sent: {}", report_error_debug(*error));
    return base::unexpected(*error);
  }
  base::log_info(kTarget, "feature request sent");
  return {};
}

}  // namespace chordova::app::reports
