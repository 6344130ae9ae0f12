/*
 * Carries one JSON body to the capture service and reports what became of it as Sent, Refused or
 * Failed. Both request functions look at the target's debug folder first: with one set, the body
 * becomes an indented file there and no connection is made. The remaining functions gather the
 * application and machine details into a context and write it into an event's properties, under
 * the keys the service reads as the person's profile.
 */
#include "app/usage/posthog.h"

#include <sys/stat.h>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "app/https_client.h"
#include "app/reports/reports.h"
#include "app/usage/words.h"
#include "base/time.h"

namespace chordova::app::usage {

// The kind decides whether a body is worth sending again: the batch sender deletes what was
// refused and keeps what failed. 408 (timeout) and 429 (too many requests) can pass with time, so
// they are tested before the general 4xx range. Thus 204 is Sent, 429 Failed, 400 Refused with
// status 400, and 302 or 500 Failed.
RequestOutcome outcome_of_status(long status) {
  if (status >= 200 && status <= 299) return {RequestOutcome::Kind::Sent, 0};
  if (status == 408 || status == 429) return {RequestOutcome::Kind::Failed, 0};
  if (status >= 400 && status <= 499) return {RequestOutcome::Kind::Refused, static_cast<std::uint16_t>(status)};
  return {RequestOutcome::Kind::Failed, 0};
}

namespace {

RequestOutcome write_debug(const base::Json& body, const std::filesystem::path& root, std::string_view name) {
  const std::filesystem::path folder = root / name;
  std::string id;
  if (body.is_object()) {
    // A single event carries its uuid at the top; a batch is named after its first event. With
    // neither, the id stays empty and the file name ends in a bare dash.
    if (auto it = body.find("uuid"); it != body.end() && it->is_string()) id = it->get<std::string>();
    else if (auto batch = body.find("batch"); batch != body.end() && batch->is_array() && !batch->empty() &&
                                                batch->front().is_object()) {
      auto first = batch->front().find("uuid");
      if (first != batch->front().end() && first->is_string()) id = first->get<std::string>();
    }
  }
  // The id comes from a stored file: keep only what may name a file.
  std::erase_if(id, [](char c) {
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-');
  });
  std::string time = base::utc_timestamp();
  for (char& c : time)
    if (c == ':') c = '-';
  const auto file = folder / fmt::format("{}-{}.json", time, truncate_chars(id, 8));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return {};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << body.dump(2);
  out.close();
  // Closing flushes the buffer, so the stream's state is read only afterwards; a full disk may not
  // show before that. The empty outcome returned here means Failed.
  if (!out) return {};
  return {RequestOutcome::Kind::Sent, 0};
}

}  // namespace

RequestOutcome posthog_request(const base::Json& body, const AnalyticsTarget& target, std::string_view path,
                               std::string_view debug_name) {
  if (target.debug_folder) return write_debug(body, *target.debug_folder, debug_name);
  return posthog_request_text(body.dump(), target, path, debug_name);
}

RequestOutcome posthog_request_text(const std::string& body, const AnalyticsTarget& target, std::string_view path,
                                    std::string_view debug_name, const std::shared_ptr<HttpsClient>& given) {
  if (target.debug_folder) {
    // The text is parsed back so that the debug file can be indented and its uuid found. Text that
    // does not parse counts as Failed and writes nothing.
    auto parsed = base::parse_strict_json(body);
    if (!parsed) return {};
    return write_debug(*parsed, *target.debug_folder, debug_name);
  }
  std::shared_ptr<HttpsClient> client = given ? given : build_https_client(15);
  if (!client) return {};
  HttpsRequest request;
  request.method = "POST";
  request.url = target.address + std::string(path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  // A followed redirect would turn the post into a get answered 200.
  request.follow_redirects = false;
  auto answer = client->send(request);
  // No answer at all is Failed rather than Refused, so the caller may try the same body again.
  if (!answer) return {};
  return outcome_of_status(answer->status);
}

// The static is filled on the first call, safely even when several threads arrive together. A zone
// changed while the program runs is therefore not noticed until the next start.
const std::optional<std::string>& system_time_zone() {
  static const std::optional<std::string> zone = [] () -> std::optional<std::string> {
    std::unique_ptr<icu::TimeZone> detected(icu::TimeZone::detectHostTimeZone());
    if (!detected) return std::nullopt;
    icu::UnicodeString id;
    detected->getID(id);
    std::string text;
    id.toUTF8String(text);
    if (text.empty() || text == "Etc/Unknown") return std::nullopt;
    return text;
  }();
  return zone;
}

UsageContext usage_context(reports::Reports& reports) {
  UsageContext context;
  context.app_version = reports.version;
  context.os = reports.machine.os_name;
  context.os_version = reports.machine.os_version;
  context.model = reports.machine.model;
  context.chip = reports.machine.processor;
  context.memory = reports.machine.memory;
  try {
    // A poisoned lock costs only the language, which stays unset; the rest of the context is still
    // returned.
    context.language = *reports.language.lock();
  } catch (const base::PoisonedLock&) {
  }
  context.timezone = system_time_zone();
  return context;
}

void person_properties(const UsageContext& context, base::Json& properties) {
  properties["$process_person_profile"] = true;
  base::Json set = base::Json::object();
  set["$app_version"] = context.app_version;
  set["$os"] = context.os;
  set["$os_version"] = context.os_version;
  set["model"] = context.model;
  set["chip"] = context.chip;
  set["memory"] = context.memory;
  // An unknown language or time zone is left out instead of being written as null.
  if (context.language) set["language"] = *context.language;
  if (context.timezone) set["$timezone"] = *context.timezone;
  properties["$set"] = std::move(set);
}

std::string utc_millis_text(std::int64_t ms) {
  // A negative value would give a negative remainder and spoil the three-digit field, so it is
  // read as the epoch. For example, 1700000000123 splits into 1700000000 s and 123 ms and gives
  // "2023-11-14T22:13:20.123Z".
  if (ms < 0) ms = 0;
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string key_placeholder(std::string_view key) { return truncate_chars(key, 4) + "\u2026"; }

}  // namespace chordova::app::usage
