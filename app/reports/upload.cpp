/*
 * Delivers a problem report either to the relay over HTTPS or into a local folder. With an
 * attachment, the relay first answers with a slot, the file goes to the address in that slot, and
 * the report follows carrying the slot's key; each step needs the one before, and the first
 * failure ends the delivery. Both targets write the stored file's details into the caller's
 * report, so it is changed by a delivery with an attachment.
 */
#include "app/reports/upload.h"

#include <cctype>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "app/https_client.h"
#include "app/reports/report_text.h"
#include "base/file_write.h"
#include "base/text.h"

namespace chordova::app::reports {
namespace {

using base::Json;

// Limits the name only inside the report; the slot request and the multipart form carry it uncut.
constexpr std::size_t kFileNameUnits = 200;

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme(url.substr(0, 8));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

struct Upload {
  std::string url;
  FormFields fields;
  std::string key;
};

// The slot answer: url, fields and key required, each once.
std::optional<Upload> read_upload(std::string_view body) {
  // Repeated members are kept by the parser so that read_record can refuse an answer with two
  // "url" members; an ordinary parse would silently keep one.
  auto parsed = base::parse_json_keeping_repeats(body);
  if (!parsed) return std::nullopt;
  Upload upload;
  auto read = base::read_record<Upload>(
      *parsed, "struct Upload", {{"url"}, {"fields"}, {"key"}}, {}, [](Upload& u) -> base::FieldReads {
        return {{"url", base::read_into(base::json_string, u.url)},
                {"fields", [&u](const Json& v) -> std::optional<std::string> {
                   if (!v.is_object()) return base::invalid_type_text(v, "a map");
                   // A value that is not a string becomes an empty one and the field still goes
                   // into the form: {"a":"1","b":2} gives a=1 and an empty b.
                   for (auto it = v.begin(); it != v.end(); ++it)
                     u.fields.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : "");
                   return std::nullopt;
                 }},
                {"key", base::read_into(base::json_string, u.key)}};
      });
  if (!read) return std::nullopt;
  return std::move(*read);
}

HttpsRequest json_post(const std::string& url, std::string body) {
  HttpsRequest post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Content-Type", "application/json"}};
  post.body = std::move(body);
  // A redirect comes back as an ordinary status and is judged like one, so the body is not sent on
  // to another address.
  post.follow_redirects = false;
  post.max_body_bytes = kRelayAnswerBytes;
  return post;
}

// Sends a JSON post and maps its answer; a 413 is `too_large`.
std::optional<ReportError> post_mapped(const std::string& url, std::string body, ReportError too_large) {
  // Checked before a client is built, so a plain http address leads to no connection.
  if (!is_https(url)) return ReportError{};
  auto client = build_https_client(30);
  if (!client) return ReportError{};
  auto answer = client->send(json_post(url, std::move(body)));
  if (!answer) return ReportError{};
  auto error = report_error_for_status(answer->status, answer->body);
  // The caller chooses what a 413 means, because the status alone does not tell whether the file
  // or the report was too big.
  if (error && error->kind == ReportError::Kind::TooLarge) return too_large;
  return error;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string out;
  const std::string text = base::decode_utf8_lossy(name);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4
    // is 0xE, so three. This relies on the lossy decoding above, which leaves only valid UTF-8; i
    // therefore lands on a lead byte each time and a long character becomes a single underscore.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    const bool kept = len == 1 && (std::isalnum(b) || b == '.' || b == '-' || b == '_');
    out += kept ? static_cast<char>(b) : '_';
    i += len;
  }
  return out;
}

std::string write_multipart(const std::string& boundary, const FormFields& fields, const Attachment& attachment) {
  std::string body;
  body.reserve(attachment.bytes.size() + 2048);
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + safe_file_name(attachment.name) + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += attachment.bytes;
  // The line break before the boundary belongs to the delimiter, not to the file, so the
  // attachment's bytes arrive unchanged. The two dashes after the boundary close the form.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

base::Expected<void, ReportError> upload_report(const std::string& base, ProblemReport& report,
                                                const std::optional<Attachment>& attachment) {
  // Yields an error, or nothing on success. A default ReportError stands for each failure that has
  // no kind of its own, such as no client, no answer or an unreadable slot.
  auto attempt = [&]() -> std::optional<ReportError> {
    if (attachment) {
      const std::string slot_url = base + "/uploads";
      if (!is_https(slot_url)) return ReportError{};
      auto client = build_https_client(30);
      if (!client) return ReportError{};
      Json slot = Json::object();
      slot["installation"] = report.installation;
      slot["name"] = attachment->name;
      slot["bytes"] = attachment->bytes.size();
      // The replace handler puts a substitute character where the name is not valid UTF-8; the
      // default handler would throw out of this function.
      auto answer = client->send(json_post(slot_url, slot.dump(-1, ' ', false, Json::error_handler_t::replace)));
      if (!answer) return ReportError{};
      if (auto error = report_error_for_status(answer->status, answer->body)) {
        // At this stage a 413 concerns the announced size of the attachment, so it is reported as
        // the file being too large, not the report.
        if (error->kind == ReportError::Kind::TooLarge) return ReportError{ReportError::Kind::FileTooLarge, {}};
        return error;
      }
      auto upload = read_upload(base::decode_utf8_lossy(answer->body));
      if (!upload) return ReportError{};
      auto id = random_id_hex();
      if (!id) return ReportError{};
      const std::string boundary = "chordova-" + *id;
      // Only over HTTPS: another scheme makes no connection at all.
      if (!is_https(upload->url)) return ReportError{};
      auto storage = build_https_client(120);
      if (!storage) return ReportError{};
      HttpsRequest post;
      post.method = "POST";
      post.url = upload->url;
      // The whole body goes at once: no wait for an interim answer first.
      post.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Expect", ""}};
      post.body = write_multipart(boundary, upload->fields, *attachment);
      post.follow_redirects = false;
      post.max_body_bytes = kRelayAnswerBytes;
      auto stored = storage->send(post);
      // Storage may answer with any status from 200 to 299.
      if (!stored || stored->status < 200 || stored->status > 299) return ReportError{};
      // Set only once storage has accepted the file, and before report_json runs below, so that
      // the posted report names a file that is really stored.
      report.file = ReportFile{upload->key, clean_field(attachment->name, kFileNameUnits), attachment->bytes.size()};
    }
    return post_mapped(base, report_json(report), ReportError{ReportError::Kind::TooLarge, {}});
  };
  if (auto error = attempt()) return base::unexpected(*error);
  return {};
}

std::string folder_stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The fixed widths keep the
  // date in the first ten characters, where write_to_folder looks for it.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

base::Expected<void, ReportError> write_to_folder(const std::filesystem::path& folder, const std::string& stamp,
                                                  ProblemReport& report, const std::optional<Attachment>& attachment) {
  namespace fs = std::filesystem;
  const std::string day = stamp.substr(0, 10);
  std::size_t today = 0;
  std::error_code error;
  // A folder that does not exist yet sets error and skips the loop, so the count stays 0; the
  // folder is created further down.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (base::is_valid_utf8(name) && name.starts_with(day) && name.ends_with(".json")) ++today;
  }
  if (today > 4) return base::unexpected(ReportError{ReportError::Kind::TooMany, {}});
  auto failed = [](const std::string& why) { return base::unexpected(refused("The stand-in could not write: " + why)); };
  if (report_json(report).size() > kFolderReportBytes) return base::unexpected(ReportError{ReportError::Kind::TooLarge, {}});
  fs::create_directories(folder, error);
  if (error) return failed(error.message());
  std::string name = stamp;
  // The first free name wins: the stamp itself, then the stamp with -2, then -3. Only the .json
  // name is tested.
  for (int n = 2; fs::exists(folder / (name + ".json"), error); ++n) name = fmt::format("{}-{}", stamp, n);
  if (attachment) {
    const std::string file = name + "-" + attachment->name;
    // The attachment is written before the report, so a failure here leaves no report pointing at
    // a file that was never written.
    if (auto e = base::write_file_whole(folder / file, attachment->bytes)) return failed(e.message());
    report.file = ReportFile{file, attachment->name, attachment->bytes.size()};
  }
  if (auto e = base::write_file_whole(folder / (name + ".json"), render_report_text(report))) return failed(e.message());
  return {};
}

}  // namespace chordova::app::reports
