/*
 * Runs the desktop window: it builds a GTK window around a WebKit view, answers the page's
 * requests for assets and commands on a private URI scheme, and passes window, drag and menu
 * activity on to the page or the native handlers. Commands come in through on_scheme_request and
 * answer_ipc, go to the handler, and leave through a reply that finishes the WebKit request.
 * Events go the other way, from emit through the main queue to run_script. create_main_window must
 * succeed before the menu or the open panel can be used. Once the window is destroyed its pointers
 * are null, and later calls test for that.
 */
#include "platform/host/desktop_host.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/host/event_script.h"
#include "platform/host/open_panel.h"
#include "platform/host/pending_reply.h"
#include "platform/host/request_guard.h"
#include "platform/host/window_placement.h"
#include "ui/asset_serving.h"

namespace chordova::platform {
namespace {

constexpr std::string_view kTarget = "chordova_lib::host";
constexpr const char* kScheme = "chordova";
constexpr const char* kEntryUri = "chordova://localhost/";

// For tests: CHORDOVA_WEBVIEW_ROUTE names an interface route ("tabs/<id>")
// the page is sent to once it has started, as a player would go there (a
// fresh start opens Today first). Only letters, digits, "/", "-" and "_" are
// taken, so it can change nothing but the route.
std::optional<std::string> test_route() {
  // Unset and empty both mean that the page keeps its normal start.
  const char* route = g_getenv("CHORDOVA_WEBVIEW_ROUTE");
  if (!route || !*route) return std::nullopt;
  const std::string_view text(route);
  // One character outside the set refuses the whole value; nothing is stripped. The plain range
  // tests take ASCII only, whatever the locale.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_';
  });
  if (!plain) return std::nullopt;
  return std::string(kEntryUri) + "#/" + std::string(text);
}

// Sends the view to the route until it has stayed there for a second.
void follow_test_route(WebKitWebView* view, std::string address) {
  // The timer owns this state on the heap. It holds a reference on the view, because the window
  // may be destroyed while the timer is still running; both are given up when the timer ends.
  struct Follow {
    WebKitWebView* view;
    std::string address;
    int kept = 0;
  };
  g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* follow = static_cast<Follow*>(data);
        // A tick during a load proves nothing about where the page settles, so it leaves the count
        // as it is.
        if (webkit_web_view_is_loading(follow->view)) return G_SOURCE_CONTINUE;
        const char* uri = webkit_web_view_get_uri(follow->view);
        if (uri && follow->address == uri) {
          // Ticks come about every 100 ms, so the tenth match ends the wait after roughly a second
          // at the address.
          if (++follow->kept < 10) return G_SOURCE_CONTINUE;
          g_object_unref(follow->view);
          delete follow;
          return G_SOURCE_REMOVE;
        }
        // Any other address, such as one the interface chose for itself while starting, sets the
        // count back to zero and the route is loaded again.
        follow->kept = 0;
        webkit_web_view_load_uri(follow->view, follow->address.c_str());
        return G_SOURCE_CONTINUE;
      },
      new Follow{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(address)});
}

// Answers a scheme request with a status, a type, a body and further headers. It is the one place
// where responses are built, for assets, commands and errors alike.
void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // The body moves into a heap string that the GBytes frees through its callback. WebKit reads the
  // stream after this function has returned, so the bytes can't live in a local, and this way they
  // aren't copied either.
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // A null reason phrase leaves the wording to the status code.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(extra, "Content-Type", type.c_str());
  soup_message_headers_replace(extra, "X-Content-Type-Options", "nosniff");
  // The caller's headers come last and replace, so a caller can override the two defaults set
  // above.
  for (const auto& [name, value] : headers) soup_message_headers_replace(extra, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, extra);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds what it needs of the response by now; these calls give up only the
  // references made here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  // The text becomes a JSON string, quotes included, so the page can parse error answers the same
  // way as command answers.
  finish(request, status, "application/json", nlohmann::json(text).dump());
}

// Reads at most `limit` + 1 bytes, so an oversized body is told apart
// without reading all of it.
std::optional<std::string> read_body(GInputStream* stream, std::size_t limit, bool& too_large) {
  std::string body;
  too_large = false;
  // A request without a body is a valid empty one, not a failure.
  if (!stream) return body;
  char chunk[65536];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    // GLib sets the error whenever the count is negative, so the message can be read without a
    // test. It belongs to the caller and has to be freed.
    if (got < 0) {
      base::log_warn(kTarget, "a command's body could not be read: {}", error->message);
      g_error_free(error);
      return std::nullopt;
    }
    if (got == 0) return body;
    body.append(chunk, static_cast<std::size_t>(got));
    // A body of exactly `limit` bytes still passes. Both failures return nothing, and `too_large`
    // tells the caller which of them it was.
    if (body.size() > limit) {
      too_large = true;
      return std::nullopt;
    }
  }
}

}  // namespace

// Only stores its arguments and ties the queue to the loop's context; GTK and WebKit objects wait
// for create_main_window. The loop is kept without a reference, so it has to outlive the host.
DesktopHost::DesktopHost(HostOptions options, IpcHandler handler, GMainLoop* loop)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      loop_(loop),
      queue_(std::make_shared<MainQueue>(g_main_loop_get_context(loop))) {}

DesktopHost::~DesktopHost() {
  // The queue is closed first, because its tasks capture this host and must not run against
  // half-destroyed members.
  queue_->close();
  // Emission hooks belong to the signal of the GtkWidget class, not to our view, so destroying the
  // window would leave them behind with a dangling host pointer. An id of 0 means that the hook
  // was never added.
  if (drop_hook_) g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), drop_hook_);
  if (leave_hook_) g_signal_remove_emission_hook(g_signal_lookup("drag-leave", GTK_TYPE_WIDGET), leave_hook_);
  if (motion_hook_) g_signal_remove_emission_hook(g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), motion_hook_);
  // The menu's destructor takes its accelerator group off the window, so the menu has to go while
  // the window exists.
  menu_.reset();
  // This runs the "destroy" handler, which clears the window pointers and quits the loop, so the
  // loop and the members it touches must still be alive here.
  if (window_) gtk_widget_destroy(window_);
  if (context_) g_object_unref(context_);
}

std::optional<std::string> DesktopHost::create_main_window(const WindowConfig& config) {
  if (window_) return "window main exists already";

  WebKitWebsiteDataManager* data = nullptr;
  if (options_.data_folder) {
    // Local storage and the rest of the web view's data survive restarts here.
    const std::filesystem::path folder = *options_.data_folder / "webview";
    // The error_code overloads don't throw, and a failure is passed over, so a folder that can't
    // be prepared doesn't stop the window from opening.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // It holds the interface's stored state: the user's alone.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    const std::string data_dir = folder.string();
    const std::string cache_dir = (folder / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    // Without a data folder the web view keeps its data in memory, and it is gone when the process
    // ends.
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  // The scheme has to be known to the context before the first load, or the entry page would have
  // no handler. The host is passed as a plain pointer.
  webkit_web_context_register_uri_scheme(context_, kScheme, &DesktopHost::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure makes WebKit treat the scheme like https, so features limited to secure contexts work;
  // CORS-enabled lets pages make cross-origin requests to it under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // The context can only be given while the view is constructed, so it is passed as a property
  // here.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (g_getenv("CHORDOVA_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopHost::on_decide_policy), this);
  // The page asks for no devices or notifications; the core owns audio.
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     // Returning TRUE marks the request as handled, so WebKit doesn't go on to its
                     // default.
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // The interface is dark; the menu bar and dialogs follow it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  GdkRGBA background{};
  // An empty or unreadable colour falls back to opaque black. The colour shows wherever the page
  // has not painted yet.
  if (config.background_colour.empty() || !gdk_rgba_parse(&background, config.background_colour.c_str()))
    background = GdkRGBA{0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  // Placement needs only the window, while watch_drops needs the view; both run before the window
  // is shown.
  place_window(config);
  watch_drops();
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end and expanding, so a menu bar that set_menu later packs at the start lands
  // above it and the view takes the remaining height.
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  connect_window_signals();

  // The load starts after the scheme, policy and permission handlers are in place, so even the
  // first navigation goes through them.
  webkit_web_view_load_uri(view_, kEntryUri);
  if (auto route = test_route()) follow_test_route(view_, std::move(*route));
  gtk_widget_show_all(window_);
  return std::nullopt;
}

// Gathers the monitors' areas, lets the free function of the same name choose a placement, and
// applies it. The window must exist but not be shown yet, since a default size counts only before
// the first showing.
void DesktopHost::place_window(const WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(window_);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  GdkDisplay* display = gdk_display_get_default();
  std::vector<ScreenArea> areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    // The work area leaves out panels and docks where the desktop reports them, so the window is
    // fitted to the space it can really use.
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  std::optional<ScreenArea> primary;
  // GDK may know no primary monitor, as is usual on Wayland, and then the choice is made without
  // one.
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    primary = ScreenArea{area.x, area.y, area.width, area.height};
  }

  // The qualifier is needed: inside the class the bare name would find this method instead of the
  // free function.
  const WindowPlacement placement = platform::place_window(config, areas, primary);
  gtk_window_set_default_size(window, placement.width, placement.height);
  if (placement.saved_place) {
    // The move precedes maximising and full screen, so the window has its saved place before
    // either state is requested. The default size set above remains the one to return to.
    gtk_window_move(window, placement.x, placement.y);
    if (placement.maximised) gtk_window_maximize(window);
    if (placement.fullscreen) gtk_window_fullscreen(window);
  } else if (placement.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
}

void DesktopHost::connect_window_signals() {
  // GTK reports moves and resizes with one event, so the new geometry is compared with the last
  // one to tell them apart. Going from (100, 50) to (120, 50) at the same size gives only Moved;
  // dragging the left edge can give both.
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* host = static_cast<DesktopHost*>(self);
                     WindowGeometry now = host->main_window_state().geometry;
                     const WindowGeometry before = host->last_geometry_;
                     // Stored before the handlers run, so an event set off by one of them is
                     // compared with the current geometry.
                     host->last_geometry_ = now;
                     if (now.x != before.x || now.y != before.y) host->window_event(WindowEventKind::Moved);
                     if (now.width != before.width || now.height != before.height)
                       host->window_event(WindowEventKind::Resized);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     auto* host = static_cast<DesktopHost*>(self);
                     // GDK reports the state only in this event, so it is cached for
                     // main_window_state to read.
                     host->window_flags_ = event->new_window_state;
                     // Entering or leaving either state counts as a resize, even if no
                     // configure-event reports a new size. Minimising changes just the cached
                     // flags.
                     if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
                       host->window_event(WindowEventKind::Resized);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // True from the handler stops the close and keeps the window. False, also the
                     // answer when no handler is set, lets GTK destroy it, which leads to the
                     // "destroy" handler below.
                     return static_cast<DesktopHost*>(self)->window_event(WindowEventKind::CloseRequested);
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->window_event(WindowEventKind::FocusGained);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->window_event(WindowEventKind::FocusLost);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     // Handlers run before GTK tears the window down, so the menu can still reach
                     // it. The pointers are cleared afterwards, and queued scripts or later calls
                     // then find null.
                     host->menu_.reset();
                     host->window_ = nullptr;
                     host->layout_ = nullptr;
                     host->view_ = nullptr;
                     g_main_loop_quit(host->loop_);
                   }),
                   this);
}

void DesktopHost::watch_drops() {
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                  guint, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     // A different context means a new drag, which the page has not been told
                     // about yet.
                     if (host->drag_ != context) host->drag_shown_ = false;
                     host->drag_ = context;
                     // The web view asks for the data on the drag's first motion,
                     // once per offered type: only the address list replaces the paths.
                     gchar** uris = gtk_selection_data_get_uris(data);
                     // The result is null for a type that isn't an address list, and then the
                     // paths from an earlier delivery stay.
                     if (uris) host->drag_paths_.clear();
                     for (gchar** uri = uris; uri && *uri; ++uri) {
                       // Only local files have paths; web addresses stay the page's.
                       if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                         host->drag_paths_.emplace_back(path);
                         g_free(path);
                       }
                     }
                     // g_strfreev accepts null, so both cases can pass through here.
                     g_strfreev(uris);
                     host->drag_entered();
                   }),
                   this);
  // The web view handles the drop itself and stops the signal, so the drop
  // is seen through an emission hook, which runs before any handler.
  drop_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer self) -> gboolean {
        auto* host = static_cast<DesktopHost*>(self);
        // The hook sees this signal for any widget in the process, so other widgets are passed
        // over. The values are the widget, the context, x, y and the time. Returning TRUE keeps
        // the hook installed; FALSE would remove it after one drop.
        if (count < 4 || g_value_get_object(&values[0]) != static_cast<gpointer>(host->view_)) return TRUE;
        // Coordinates count only for the drag whose paths were collected; the contexts are
        // compared as pointers and not dereferenced.
        if (g_value_get_object(&values[1]) == static_cast<gpointer>(host->drag_))
          host->dropped(g_value_get_int(&values[2]), g_value_get_int(&values[3]));
        return TRUE;
      },
      this, nullptr);
  // GTK sends a leave also just before a drop; the drop still finds its paths.
  leave_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("drag-leave", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer self) -> gboolean {
        auto* host = static_cast<DesktopHost*>(self);
        // Leaving another widget, or a drag whose data never arrived, says nothing to the page.
        if (count >= 2 && g_value_get_object(&values[0]) == static_cast<gpointer>(host->view_) &&
            g_value_get_object(&values[1]) == static_cast<gpointer>(host->drag_))
          host->drag_left();
        return TRUE;
      },
      this, nullptr);
  // A drag that left and comes back over the same paths shows again.
  motion_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("drag-motion", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer self) -> gboolean {
        auto* host = static_cast<DesktopHost*>(self);
        // Motion arrives many times during a drag; drag_entered lets only the first one after a
        // leave through.
        if (count >= 2 && g_value_get_object(&values[0]) == static_cast<gpointer>(host->view_) &&
            g_value_get_object(&values[1]) == static_cast<gpointer>(host->drag_))
          host->drag_entered();
        return TRUE;
      },
      this, nullptr);
}

void DesktopHost::drag_entered() {
  // Called both when data arrives and on motion, so the flag keeps it to one event per entry. A
  // drag without local files, such as selected text, isn't announced.
  if (drag_shown_ || drag_paths_.empty()) return;
  drag_shown_ = true;
  nlohmann::json payload = {{"paths", drag_paths_}};
  // File names on Linux are bytes and need not be UTF-8. The default dump would throw on such a
  // name; this one puts replacement characters into the page's copy.
  emit("drag-enter", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DesktopHost::drag_left() {
  // The paths are kept on purpose: the drop that may follow needs them, and so does a drag that
  // returns.
  if (!drag_shown_) return;
  drag_shown_ = false;
  emit("drag-leave", "null");
}

void DesktopHost::dropped(int x, int y) {
  // The drag state is taken and reset before anyone is told, so a handler that starts something
  // new finds no old drag. A moved-from vector has no guaranteed content, hence the clear.
  std::vector<std::string> paths = std::move(drag_paths_);
  drag_ = nullptr;
  drag_paths_.clear();
  drag_shown_ = false;
  if (paths.empty()) return;
  // For one file at (10, 20) the page gets {"paths":["/tmp/a.txt"],"position":{"x":10,"y":20}},
  // with coordinates relative to the view.
  nlohmann::json payload = {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
  emit("drag-drop", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (window_events_) {
    WindowEventHandler handler = window_events_;
    WindowEvent event;
    event.kind = WindowEventKind::FilesDropped;
    // The native handler gets the original bytes of the names, so it can open files whose names
    // were altered for the page.
    event.paths = std::move(paths);
    event.x = x;
    event.y = y;
    handler(event);
  }
}

bool DesktopHost::window_event(WindowEventKind kind) {
  // False means "not handled"; only the close request uses the answer.
  if (!window_events_) return false;
  // A copy, so a handler that replaces itself is safe.
  WindowEventHandler handler = window_events_;
  WindowEvent event;
  event.kind = kind;
  return handler(event);
}

std::optional<PrimaryDisplay> DesktopHost::primary_display() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // Tested before the casts below, where a negative size would turn into a huge unsigned one.
  if (area.width <= 0 || area.height <= 0 || scale <= 0) return std::nullopt;
  // GDK measures in logical pixels, so the scale is multiplied back in: 1920 by 1080 at scale 2 is
  // reported as 3840 by 2160.
  return PrimaryDisplay{static_cast<std::uint32_t>(area.width) * static_cast<std::uint32_t>(scale),
                        static_cast<std::uint32_t>(area.height) * static_cast<std::uint32_t>(scale),
                        static_cast<double>(scale)};
}

WindowState DesktopHost::main_window_state() {
  WindowState state;
  // Without a window the caller gets the default state.
  if (!window_) return state;
  GtkWindow* window = GTK_WINDOW(window_);
  state.exists = true;
  state.visible = gtk_widget_get_visible(window_);
  // Minimised, maximised and full screen come from the flags cached by the state event; the other
  // values are asked of GTK now.
  state.minimised = window_flags_ & GDK_WINDOW_STATE_ICONIFIED;
  state.focused = gtk_window_is_active(window);
  gtk_window_get_position(window, &state.geometry.x, &state.geometry.y);
  gtk_window_get_size(window, &state.geometry.width, &state.geometry.height);
  state.geometry.maximised = window_flags_ & GDK_WINDOW_STATE_MAXIMIZED;
  state.geometry.fullscreen = window_flags_ & GDK_WINDOW_STATE_FULLSCREEN;
#ifdef GDK_WINDOWING_WAYLAND
  // Wayland doesn't tell clients where their windows are, so the position read above must not be
  // taken for a real one.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_))) state.geometry.placed = false;
#endif
  return state;
}

void DesktopHost::hide_main_window() {
  // Hiding keeps the window and its page alive, so show_main_window can bring the same page back.
  if (window_) gtk_widget_hide(window_);
}

void DesktopHost::set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }

std::optional<std::string> DesktopHost::set_menu(std::vector<Submenu> menu, AboutInfo about, MenuHandler handler) {
  if (!window_) return "window main does not exist";
  // The new menu is built apart from the current one. Its Quit item goes through quit, so the loop
  // is stopped from a posted task and not from inside the menu's callback.
  auto built = std::make_unique<DesktopMenu>(GTK_WINDOW(window_), view_, std::move(about), std::move(handler),
                                             [this] { quit(0); });
  // On an error the half-built menu is destroyed on return and the window keeps the menu it had.
  if (auto error = built->build(menu)) return error;
  // The assignment destroys the former menu together with its bar, so the new bar is packed into a
  // layout that holds no other.
  menu_ = std::move(built);
  gtk_box_pack_start(GTK_BOX(layout_), menu_->bar(), FALSE, FALSE, 0);
  gtk_widget_show_all(menu_->bar());
  return std::nullopt;
}

std::optional<std::string> DesktopHost::set_menu_item_label(const std::string& id, const std::string& label) {
  if (!menu_) return "the window has no menu";
  return menu_->set_label(id, label);
}

std::optional<std::string> DesktopHost::set_menu_item_enabled(const std::string& id, bool enabled) {
  if (!menu_) return "the window has no menu";
  return menu_->set_enabled(id, enabled);
}

void DesktopHost::show_open_panel(OpenPanelRequest request, OpenPanelReply reply) {
  if (!window_) {
    // The reply is also called when no panel can open, so the caller isn't left waiting; in this
    // case it runs before the method returns.
    reply({{}, "window main does not exist"});
    return;
  }
  show_gtk_open_panel(GTK_WINDOW(window_), std::move(request), std::move(reply));
}

void DesktopHost::show_main_window() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void DesktopHost::present_main_window(const std::string& activation_token) {
  if (!window_) return;
  // The launch's token lets the window manager hand the focus over.
  if (!activation_token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
  gtk_window_present(GTK_WINDOW(window_));
}

void DesktopHost::quit(int exit_code) {
  // The code is stored in the same task that stops the loop, so it is set by the time the loop
  // returns. A window that is simply closed quits without passing here and leaves the code as it
  // was, 0 by default.
  post_to_main([this, exit_code] {
    exit_code_ = exit_code;
    g_main_loop_quit(loop_);
  });
}

void DesktopHost::post_to_main(std::function<void()> task) { queue_->post(std::move(task)); }

void DesktopHost::emit(std::string_view event, std::string json_payload) {
  // The script is built at once, so a bad payload is logged and dropped here, under the event's
  // name, and never reaches the queue.
  std::optional<std::string> script = event_script(event, json_payload);
  if (!script) {
    base::log_error(kTarget, "event {} dropped: its payload is not JSON", event);
    return;
  }
  // With the page's console on (for tests), each event that reaches the page's
  // entry says so there.
  if (g_getenv("CHORDOVA_WEBVIEW_CONSOLE"))
    *script += ";window." + std::string(kEventEntry) + "&&console.log(\"event \"+" +
               nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  // The script moves into the task, which therefore doesn't depend on the caller's strings.
  // Whether a view exists is tested only when the task runs.
  queue_->post([this, script = std::move(*script)] { run_script(script); });
}

void DesktopHost::run_script(const std::string& script) {
  // A task may run after the window was destroyed; its event is then dropped.
  if (!view_) return;
  // The length is passed explicitly, and without a callback neither the script's result nor an
  // error in it comes back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean DesktopHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  // A response decision is not a navigation decision, so the cast below would be wrong for it.
  // FALSE leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The window shows only the app's own pages; no new windows.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The prefix ends with a slash, so a host that merely begins with "localhost" doesn't match.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !g_str_has_prefix(uri, kEntryUri)) {
    base::log_warn(kTarget, "navigation to {} refused", uri ? uri : "nothing");
    // Ignoring cancels the navigation, and TRUE tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Checks the view, then the address, then splits commands from assets. The paths that fail a check
// finish the request too, since an unfinished one would leave the page waiting.
void DesktopHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<DesktopHost*>(data);
  // Only our own window talks to the core.
  if (webkit_uri_scheme_request_get_web_view(request) != self->view_) {
    finish_text(request, 403, "not this window");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !g_str_has_prefix(uri, kEntryUri)) {
    finish_text(request, 404, "not found");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // The string is copied, so it can be passed on without regard to the request's own buffer.
  const std::string path = raw_path ? raw_path : "/";
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request)
                                      ? webkit_uri_scheme_request_get_http_method(request)
                                      : "GET";
  if (path.starts_with("/ipc/")) {
    // Commands carry their arguments in the body, so another method is refused before the command
    // is looked up.
    if (method != "POST") {
      finish_text(request, 405, "commands are sent with POST");
      return;
    }
    self->answer_ipc(request, path);
    return;
  }
  ui::ServedAsset asset = ui::serve_asset(path);
  finish(request, asset.status, asset.media_type, std::move(asset.body), asset.headers);
}

// Turns a POST into an IpcRequest and hands it over with a reply that finishes it. Up to the
// handler call, a failure is answered here directly.
void DesktopHost::answer_ipc(WebKitURISchemeRequest* request, const std::string& path) {
  auto command = ipc_command(path);
  if (!command) {
    finish_text(request, 404, "no such command");
    return;
  }
  bool too_large = false;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::optional<std::string> body = read_body(stream, kMaxBodyBytes, too_large);
  // The body stream is handed over with a reference, which is released whether or not the reading
  // worked. It is null when the request has no body.
  if (stream) g_object_unref(stream);
  if (!body) {
    finish_text(request, too_large ? 413 : 400,
                too_large ? "the request body is too large" : "the request body could not be read");
    return;
  }
  IpcRequest ipc;
  ipc.command = *command;
  ipc.body = std::move(*body);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  // Only this media type marks the body as raw bytes; a missing header or another type leaves it
  // as an ordinary payload.
  ipc.bytes_payload = type && std::string_view(type) == "application/octet-stream";

  // The answer may come long after this callback returns, so the request needs a reference of its
  // own. The reply releases it, after finish has used the request.
  g_object_ref(request);
  IpcReply reply = make_pending_reply(queue_, [request](IpcAnswer answer) {
    // A failed command is answered as JSON even if it is marked as bytes, so the page can read the
    // error. "no-store" keeps an answer from being reused for a later call.
    const char* type = answer.ok && answer.bytes_payload ? "application/octet-stream" : "application/json";
    finish(request, answer.ok ? 200 : 400, type, std::move(answer.json), {{"Cache-Control", "no-store"}});
    g_object_unref(request);
  });
  handler_(std::move(ipc), std::move(reply));
}

}  // namespace chordova::platform
