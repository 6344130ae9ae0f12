/*
 * Decides whether this launch becomes the listening instance or passes its files to one that
 * already listens. Whoever binds the Unix socket in claim is first, and from then on GLib calls
 * on_incoming for each connection, which gathers the text, decodes it and runs the stored
 * callback. A launch that finds the address in use connects as a client, writes one encoded line
 * and closes. Closing matters, because the reader takes the end of the stream, not the newline, as
 * the end of the message.
 */
#include "platform/host/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace chordova::platform {
namespace {

constexpr std::string_view kTarget = "chordova_lib::host";
// 1,048,576 bytes. A longer message is dropped whole and its connection closed, without a call to
// the callback.
constexpr std::size_t kMaxMessage = 1 << 20;
// sun_path holds 108 bytes.
constexpr std::size_t kMaxSocketPath = 100;

// Sends the line; false when nobody answers on the socket.
bool hand_over(const std::filesystem::path& socket_path, const std::string& line) {
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GSocketClient* client = g_socket_client_new();
  // Limits each blocking socket operation to five seconds, so a listener that never responds
  // cannot hold this launch forever.
  g_socket_client_set_timeout(client, 5);
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  bool sent = false;
  if (connection) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // Success means the socket took all the bytes, not that the other side has decoded or opened
    // anything.
    sent = g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(client);
  g_object_unref(address);
  return sent;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  nlohmann::json j = {{"paths", hand_over.paths}, {"token", hand_over.activation_token}};
  // File names may hold bytes that are not UTF-8, on which dump throws by default; replace writes
  // U+FFFD for them instead. Line breaks inside a path are escaped, so the result stays one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<HandOver> decode_hand_over(std::string_view line) {
  // With exceptions turned off, a syntax error comes back as a discarded value. The closing
  // newline is plain white space to the parser.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto paths = value.find("paths");
  auto token = value.find("token");
  if (paths == value.end() || !paths->is_array() || token == value.end() || !token->is_string()) return std::nullopt;
  HandOver hand_over;
  // One element that is not text refuses the whole message, so the callback never sees half a
  // list. An empty array passes.
  for (const auto& path : *paths) {
    if (!path.is_string()) return std::nullopt;
    hand_over.paths.push_back(path.get<std::string>());
  }
  hand_over.activation_token = token->get<std::string>();
  return hand_over;
}

std::optional<std::filesystem::path> instance_socket_path(const std::optional<std::filesystem::path>& runtime_folder,
                                                          const std::filesystem::path& data_folder) {
  if (runtime_folder) {
    // Two data folders (two HOMEs of one user) get two sockets.
    std::uint64_t hash = 1469598103934665603ull;
    // The multiplication wraps at 64 bits, and reading the bytes as unsigned keeps those above 127
    // from being sign-extended. The path is hashed as spelled, so every launch must spell its data
    // folder the same way to meet at one socket.
    for (unsigned char c : data_folder.native()) hash = (hash ^ c) * 1099511628211ull;
    char name[48];
    // Always 30 characters: 9 of prefix, 16 hex digits, 5 of suffix. Under "/run/user/1000" the
    // whole path has 45.
    std::snprintf(name, sizeof name, "chordova-%016llx.sock", static_cast<unsigned long long>(hash));
    std::filesystem::path path = *runtime_folder / name;
    if (path.native().size() < kMaxSocketPath) return path;
  }
  std::filesystem::path path = data_folder / ".instance.sock";
  if (path.native().size() < kMaxSocketPath) return path;
  return std::nullopt;
}

// service_ is set only in the instance that bound the socket, so a launch that handed over leaves
// the running one's socket file in place. Closing the listener does not remove the file, hence the
// separate step.
SingleInstance::~SingleInstance() {
  if (!service_) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

std::optional<SingleInstance::Role> SingleInstance::claim(const std::filesystem::path& socket_path,
                                                          const std::vector<std::string>& files,
                                                          const std::string& activation_token, OnOpen on_open) {
  if (socket_path.native().size() >= kMaxSocketPath) {
    base::log_warn(kTarget, "no single instance: the socket path {} is too long", socket_path.string());
    return std::nullopt;
  }
  // A stale file costs one round: the first bind reports the address in use, nobody answers, the
  // file is removed, and the second bind succeeds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* error = nullptr;
    // Only the user may talk to the socket.
    const mode_t previous = umask(077);
    gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    // The mask belongs to the whole process, so it is put back as soon as the bind has made the
    // socket file.
    umask(previous);
    g_object_unref(address);
    if (bound) {
      service_ = service;
      socket_path_ = socket_path;
      on_open_ = std::move(on_open);
      // Connections are delivered by the main context that was the thread's default during claim,
      // so on_open runs on the thread that iterates it.
      g_signal_connect(service_, "incoming", G_CALLBACK(&SingleInstance::on_incoming), this);
      g_socket_service_start(service_);
      return Role::First;
    }
    const bool in_use = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(service);
    if (!in_use) {
      base::log_warn(kTarget, "no single instance: {}", text);
      return std::nullopt;
    }
    if (hand_over(socket_path, encode_hand_over({files, activation_token}))) return Role::HandedOver;
    // Left behind by a program that ended without removing it.
    std::error_code ignored;
    std::filesystem::remove(socket_path, ignored);
  }
  return std::nullopt;
}

gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  struct Reading {
    SingleInstance* owner;
    GSocketConnection* connection;
    std::string text;
    char chunk[4096];
  };
  // The reads go on after this handler returns, so their state lives on the heap and holds its own
  // reference to the connection. The last call of done releases both.
  auto* reading = new Reading{self, G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}};
  struct Step {
    static void read(Reading* r) {
      g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(r->connection)), r->chunk, sizeof r->chunk,
                                G_PRIORITY_DEFAULT, nullptr, &Step::done, r);
    }
    static void done(GObject* stream, GAsyncResult* result, gpointer data) {
      auto* r = static_cast<Reading*>(data);
      // Positive is a chunk, zero the end of the stream, negative an error. Only zero leads to
      // decoding, so a message cut off by a read error is not acted on.
      gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
      if (got > 0 && r->text.size() + static_cast<std::size_t>(got) <= kMaxMessage) {
        r->text.append(r->chunk, static_cast<std::size_t>(got));
        read(r);
        return;
      }
      if (got == 0) {
        if (auto handed = decode_hand_over(r->text)) {
          if (r->owner->on_open_) r->owner->on_open_(std::move(handed->paths), std::move(handed->activation_token));
        } else {
          base::log_warn(kTarget, "a later launch handed over something that is not a list of paths");
        }
      }
      g_io_stream_close(G_IO_STREAM(r->connection), nullptr, nullptr);
      g_object_unref(r->connection);
      delete r;
    }
  };
  Step::read(reading);
  return TRUE;
}

}  // namespace chordova::platform
