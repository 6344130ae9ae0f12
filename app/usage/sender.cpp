/*
 * Sends waiting batch files to the capture service, oldest first, and deletes them once they are
 * answered for. A run first thins out the folder by age and number, then joins files into
 * requests, reading the next request's files while the present one is being posted. Files are
 * removed after a post was sent or refused; a failed post ends the run and leaves them for a later
 * one. Consent is read again before each request, so withdrawing it stops the run between two
 * posts.
 */
#include "app/usage/sender.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <future>
#include <iterator>

#include "app/https_client.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"

namespace chordova::app::usage {
namespace {

constexpr std::string_view kTarget = "chordova_lib::usage::sender";

// The whole text must be a number: "0050" gives 50, while an empty text, "12a", "-1" and a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the time and the count from the name and ignores what follows a second dash.
// "1700000000000-0050-0a1b2c3d.jsonl" gives 1700000000000 and 50; a name without that second dash
// is read as well.
std::optional<BatchFile> read_batch_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (!base::is_valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::size_t first = stem.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = stem.find('-', first + 1);
  auto time = read_u64(stem.substr(0, first));
  auto count = read_u64(stem.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!time || !count) return std::nullopt;
  return BatchFile{path, *time, *count};
}

// A failure is ignored; the file stays in the folder and can turn up in the next listing.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

// These must cover each key that the envelope sets. One missing here could be written twice by the
// direct writer when an event's own properties already hold it.
const char* const kStampedKeys[] = {"$process_person_profile", "$set", "screen", "$session_id", "$app_version",
                                    "$os", "$os_version", "build", "$timezone"};

std::string json_text(const std::string& text) { return base::Json(text).dump(); }

base::Json envelope(const Recorded& r, const std::string& distinct_id, const UsageContext& context) {
  base::Json properties = r.props.is_object() ? r.props : base::Json::object();
  // The stamps come after the event's own properties and replace those of the same name.
  // Properties that are not an object are exchanged for an empty one first.
  person_properties(context, properties);
  if (r.screen) properties["screen"] = *r.screen;
  properties["$session_id"] = r.run;
  properties["$app_version"] = r.version;
  properties["$os"] = r.os;
  properties["$os_version"] = r.macos;
  properties["build"] = r.build;
  if (r.timezone) properties["$timezone"] = *r.timezone;
  base::Json event = base::Json::object();
  event["event"] = r.name;
  event["distinct_id"] = distinct_id;
  event["uuid"] = r.uuid;
  event["timestamp"] = r.at;
  event["properties"] = std::move(properties);
  return event;
}

// The envelope as text. Written directly when the event's own properties
// name none of the stamped keys (they then all go at the end, in order);
// otherwise through the ordered object, where a stamp replaces in place.
class EnvelopeWriter {
 public:
  // The person's part and the id are the same for the whole run, so they are turned into text
  // once. The id and the context are kept by reference and must outlive the writer.
  EnvelopeWriter(const std::string& distinct_id, const UsageContext& context) : distinct_id_(distinct_id), context_(context) {
    base::Json stamp = base::Json::object();
    person_properties(context, stamp);
    const std::string text = stamp.dump();
    // Drops the outer braces so that the members can be set into another object: {"a":1} becomes
    // "a":1.
    person_ = text.substr(1, text.size() - 2);
    id_ = json_text(distinct_id);
  }

  void append(const Recorded& r, std::string& out) const {
    const base::Json& props = r.props;
    bool plain = props.is_object();
    if (plain)
      for (const char* key : kStampedKeys) plain = plain && !props.contains(key);
    if (!plain) {
      out += envelope(r, distinct_id_, context_).dump();
      return;
    }
    out += "{\"event\":";
    out += json_text(r.name);
    out += ",\"distinct_id\":";
    out += id_;
    out += ",\"uuid\":";
    out += json_text(r.uuid);
    out += ",\"timestamp\":";
    out += json_text(r.at);
    out += ",\"properties\":{";
    // An empty object has no members to copy, and a comma after it would make the JSON invalid.
    // The person's part is never empty, so the commas after it can be fixed.
    if (!props.empty()) {
      const std::string own = props.dump();
      out.append(own, 1, own.size() - 2);
      out += ',';
    }
    out += person_;
    if (r.screen) out += ",\"screen\":" + json_text(*r.screen);
    out += ",\"$session_id\":" + json_text(r.run);
    out += ",\"$app_version\":" + json_text(r.version);
    out += ",\"$os\":" + json_text(r.os);
    out += ",\"$os_version\":" + json_text(r.macos);
    out += ",\"build\":" + json_text(r.build);
    if (r.timezone) out += ",\"$timezone\":" + json_text(*r.timezone);
    out += "}}";
  }

 private:
  const std::string& distinct_id_;
  const UsageContext& context_;
  std::string person_;
  std::string id_;
};

}  // namespace

// Listing also tidies up: an entry whose name cannot be read as a batch is removed.
std::vector<BatchFile> list_usage_batches(const std::filesystem::path& folder) {
  std::vector<BatchFile> batches;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  if (error) return batches;
  for (; it != end; it.increment(error)) {
    if (error) break;
    const std::filesystem::path path = it->path();
    // The queue may be writing to this file. It has to be passed over before the name is read,
    // since that name is no batch name and the file would be removed.
    if (path.filename() == "open.jsonl") continue;
    if (auto batch = read_batch_name(path)) batches.push_back(std::move(*batch));
    else remove_quietly(path);
  }
  // The names begin with a padded time, so sorting by path puts the oldest first.
  std::sort(batches.begin(), batches.end(), [](const BatchFile& a, const BatchFile& b) { return a.path < b.path; });
  return batches;
}

// Blank lines, broken JSON and values that are no event are skipped, so the result can be smaller
// than the count in the file's name.
std::vector<Recorded> read_batch_events(const std::filesystem::path& file) {
  std::vector<Recorded> events;
  std::ifstream in(file, std::ios::binary);
  if (!in) return events;
  const std::string text = base::decode_utf8_lossy(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    // The last line may lack its newline and then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = base::trim_white_space(std::string_view(text).substr(from, end - from));
    from = end + 1;
    if (line.empty()) continue;
    auto value = base::parse_strict_json(line);
    if (!value) continue;
    if (auto recorded = read_recorded(*value)) events.push_back(std::move(*recorded));
  }
  return events;
}

void send_usage_batches(Usage& usage, Sharing& sharing, const UsageContext& context, const Poster& post,
                        const std::function<std::int64_t()>& now_ms) {
  if (!usage.folder || !usage.target.configured()) return;
  if (!sharing_snapshot(sharing).usage_statistics) return;
  // One run at a time: two together would list the same files and post them twice. The wait may be
  // long, so consent and id are read again once the lock is held.
  std::lock_guard<std::mutex> lock(usage.send_lock);
  const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
  const Answer at_start = sharing_snapshot(sharing);
  if (!at_start.id || !at_start.usage_statistics) return;
  const std::string distinct_id = *at_start.id;
  const std::filesystem::path& folder = *usage.folder;

  // Too old, then too many.
  std::vector<BatchFile> batches = list_usage_batches(folder);
  std::vector<BatchFile> kept;
  for (BatchFile& b : batches) {
    // A file dated later than now, as after a clock change, counts as age 0 and is kept.
    const std::int64_t age = static_cast<std::int64_t>(b.first_ms) > now ? 0 : now - static_cast<std::int64_t>(b.first_ms);
    if (age > kWaitingAgeMs) remove_quietly(b.path);
    else kept.push_back(std::move(b));
  }
  // The counts come from file names and each may be close to the 64-bit limit, so a 64-bit sum
  // could wrap around.
  unsigned __int128 total = 0;
  for (const BatchFile& b : kept) total += b.count;
  // Whole files go, oldest first, until the total is within the limit; it can therefore end up
  // well below it.
  for (std::size_t i = 0; i < kept.size() && total > kWaitingEvents; ++i) {
    remove_quietly(kept[i].path);
    total -= kept[i].count;
  }

  // Debug files get only the key's placeholder, so the full key is not left on disk.
  const std::string api_key = usage.target.debug_folder ? key_placeholder(usage.target.key) : usage.target.key;
  // Listed afresh, as the entries were moved out above; this also picks up batches handed over
  // since. The indexes below refer to this list, which must not change from here on.
  batches = list_usage_batches(folder);
  const EnvelopeWriter writer(distinct_id, context);
  // One request's files, read, with its body; the next one is read while a
  // request is in flight.
  struct Request {
    std::size_t first = 0, end = 0;
    std::size_t events = 0;
    std::string body;
  };
  // Takes the first file whatever its size, then adds files while their named count still fits.
  // With a limit of 100, files of 50, 40 and 20 would give one request of 90 events, and the third
  // file would begin the next.
  auto gather = [&](std::size_t first) {
    Request r{first, first + 1, 0, {}};
    std::vector<Recorded> events = read_batch_events(batches[first].path);
    while (r.end < batches.size() && events.size() + batches[r.end].count <= kRequestEvents) {
      std::vector<Recorded> more = read_batch_events(batches[r.end].path);
      std::move(more.begin(), more.end(), std::back_inserter(events));
      ++r.end;
    }
    r.events = events.size();
    if (events.empty()) return r;
    r.body = "{\"api_key\":" + json_text(api_key) + ",\"batch\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i > 0) r.body += ',';
      writer.append(events[i], r.body);
    }
    r.body += "]}";
    return r;
  };
  std::future<Request> ahead;
  std::size_t next = 0;
  while (next < batches.size()) {
    const Answer answer = sharing_snapshot(sharing);
    // A changed or missing id stops the run too, because the writer has the old one built in. The
    // files not yet sent stay where they are.
    if (!answer.usage_statistics || answer.id != distinct_id) break;
    // The read-ahead was started with the value that "next" still has, so its result is the
    // request due now. Taking it leaves the future empty, and a round without one gathers here.
    Request request = ahead.valid() ? ahead.get() : gather(next);
    auto remove_taken = [&] {
      for (std::size_t i = request.first; i < request.end; ++i) remove_quietly(batches[i].path);
    };
    next = request.end;
    // Nothing in these files could be used, so they are removed without a post.
    if (request.events == 0) {
      remove_taken();
      continue;
    }
    // The read-ahead starts at the first file after this request, so removing this request's files
    // does not disturb it.
    if (next < batches.size()) ahead = std::async(std::launch::async, gather, next);
    const RequestOutcome outcome = post(request.body);
    if (outcome.kind == RequestOutcome::Kind::Failed) break;
    // A refused body would be refused again, so its files are removed just like those of a sent
    // one.
    if (outcome.kind == RequestOutcome::Kind::Refused)
      base::log_warn(kTarget, "{} usage events were refused ({}) and are not sent again", request.events,
                     outcome.status);
    remove_taken();
  }
  // A break can leave a read-ahead running that uses the list, the writer and the key by
  // reference; it has to end before they go away. Its result is dropped and its files stay.
  if (ahead.valid()) ahead.wait();
}

void send_usage_batches(Usage& usage, Sharing& sharing, const UsageContext& context) {
  const AnalyticsTarget target = usage.target;
  // One client for the run, so that its requests share a connection.
  std::shared_ptr<HttpsClient> client;
  send_usage_batches(
      usage, sharing, context,
      [&](const std::string& body) {
        // Built at the first post, so a run with nothing to send makes no client, and debug runs
        // never do.
        if (!client && !target.debug_folder) client = build_https_client(15);
        // Without a client the post counts as failed, which ends the run and keeps the files.
        if (!client && !target.debug_folder) return RequestOutcome{};
        return posthog_request_text(body, target, "/batch/", "usage-events-debug", client);
      },
      [] { return base::unix_millis_now(); });
}

}  // namespace chordova::app::usage
