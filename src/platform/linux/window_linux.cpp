/*
 * Runs one GTK window with a WebKit view as its page, and answers questions about windows,
 * monitors and the pointer. GTK measures in logical pixels, so getters multiply by the scale
 * factor and setters divide physical values by it. Page and program talk through scheme requests:
 * take_messages hands posted lines to a hook, while one request is held open for send_to_page to
 * answer from outbox_. view_ is null while the page is released and sits outside the window while
 * failure_notice_ is set, so code that touches it must allow for both.
 */
#include "platform/linux/window_linux.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/layer_shell_linux.h"
#include "runtime/log.h"

namespace tallyden::platform {
namespace {

constexpr std::string_view kOriginPrefix = "tallyden://app/";

// The page's messages are small (the largest is a sign-in); anything near
// this is not the page speaking.
constexpr gsize kMaxMessageBytes = 1 << 20;

// Rounds down, not towards zero, so that places left of or above the origin shift the same way as
// the others: at scale 2, 101 gives 50 and -3 gives -2. A scale of zero or less counts as 1.
int to_logical(double physical, int scale) {
  return static_cast<int>(std::floor(physical / (scale > 0 ? scale : 1)));
}

// The caller owns the returned pixbuf and must unref it. The pixels are not copied: the bytes
// object only points at the constant array, which lasts as long as the program.
GdkPixbuf* app_icon() {
  GBytes* bytes = g_bytes_new_static(config::kAppIconRgba, sizeof(config::kAppIconRgba));
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::kAppIconSize,
                                config::kAppIconSize, config::kAppIconSize * 4);
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

// An answer to a scheme request carrying a copy of `body`.
WebKitURISchemeResponse* response_with(std::string_view body) {
  // The copy lets the caller change or clear its buffer while WebKit is still reading the stream;
  // answer_waiting clears outbox_ right after this call.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  // The response keeps the stream alive; the reference to the response itself passes to the
  // caller.
  g_object_unref(stream);
  return response;
}

// Ends a request with an empty answer of the given status.
void finish_with_status(WebKitURISchemeRequest* request, guint status) {
  WebKitURISchemeResponse* response = response_with({});
  webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// Order matters here: the sizes are set before apply_size_hints reads them, and the signals are
// connected before the window can be shown, so the first realize, show and map reach their
// handlers.
LinuxWindow::LinuxWindow(const config::WindowDefinition& definition, PageHooks hooks)
    : label_(definition.label),
      devtools_(definition.devtools),
      resizable_(definition.resizable),
      width_(static_cast<int>(definition.width)),
      height_(static_cast<int>(definition.height)),
      url_(std::string(kOriginPrefix) + std::string(definition.url)),
      hooks_(std::move(hooks)),
      recovery_(loop_, {.reload =
                            [this] {
                              // Nothing to reload while the page is released.
                              if (view_ != nullptr) webkit_web_view_reload(view_);
                            },
                        .give_up = [this] { show_page_failure(); }}) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Takes a reference of our own, so window_ stays a valid pointer until the destructor has both
  // destroyed and unreferenced it.
  g_object_ref_sink(window_);
  // Done before anything realizes the window. The result is kept because move_outer and center
  // then place the window through layer_shell instead of gtk_window_move.
  layer_shell_ = layer_shell::init(window_);
  gtk_window_set_title(window_, std::string(definition.title).c_str());
  apply_size_hints();
  gtk_window_set_decorated(window_, definition.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window_, definition.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, definition.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, definition.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, definition.focus ? TRUE : FALSE);
  gtk_window_set_role(window_, std::string(definition.label).c_str());
  if (definition.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = app_icon();
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&LinuxWindow::on_delete), this);
  g_signal_connect(window_, "realize", G_CALLBACK(&LinuxWindow::on_realize), this);
  g_signal_connect(window_, "show", G_CALLBACK(&LinuxWindow::on_show), this);
  g_signal_connect(window_, "hide", G_CALLBACK(&LinuxWindow::on_hide), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&LinuxWindow::on_active), this);

  make_view(GTK_CONTAINER(window_));
  if (definition.center) {
    // GTK centres the content area; once the frame is known, centre the frame.
    g_signal_connect(window_, "map-event", G_CALLBACK(&LinuxWindow::on_first_map), this);
  }
  // A window defined as hidden is only built here; it is mapped when show or focus is called.
  if (definition.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (definition.focus) (void)focus();
  }
}

LinuxWindow::~LinuxWindow() {
  // The held request is ended rather than left open, which also drops the reference
  // wait_for_messages took.
  if (waiting_ != nullptr) answer_waiting(SOUP_STATUS_NO_CONTENT);
  cancel_pending_show();
  // A source left in the main loop could still fire after this object is gone.
  if (trim_source_ != 0) g_source_remove(trim_source_);
  // Destroying a visible window also hides it, so the handlers come off first; otherwise on_hide
  // would run on an object that is being torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  // With the notice up, the view is no longer a child of the window and would not be destroyed
  // with it, so it is destroyed here and the reference from show_page_failure is dropped. In the
  // other case the window's own destruction takes the view along.
  if (failure_notice_ != nullptr) {  // the view is out of the window, held by us
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  } else if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

int LinuxWindow::scale() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

std::string LinuxWindow::title() const {
  const char* title = gtk_window_get_title(window_);
  return title != nullptr ? title : "";
}

// Since a pending show already answers true, a caller that toggles on this value will hide the
// window, and hide cancels the pending show.
std::optional<bool> LinuxWindow::is_visible() const {
  // A show that waits for the page made again counts as shown.
  return show_pending_ || gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

std::optional<bool> LinuxWindow::is_focused() const {
  return gtk_window_is_active(window_) != FALSE;
}

std::optional<bool> LinuxWindow::is_maximized() const {
  return gtk_window_is_maximized(window_) != FALSE;
}

// The state lives on the GdkWindow, which exists only once the widget is realized; before that the
// answer is false. is_fullscreen and is_always_on_top follow the same rule.
std::optional<bool> LinuxWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> LinuxWindow::is_fullscreen() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::optional<bool> LinuxWindow::is_resizable() const {
  return resizable_;
}

std::optional<bool> LinuxWindow::is_decorated() const {
  return gtk_window_get_decorated(window_) != FALSE;
}

// Reports the state GDK has for the window, not the wish passed to gtk_window_set_keep_above.
std::optional<bool> LinuxWindow::is_always_on_top() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
}

std::optional<std::string> LinuxWindow::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  // Either sign is enough: the application's preference for dark, or a theme name such as
  // "Adwaita-dark". A missing theme name counts as not dark.
  const bool dark = prefer_dark != FALSE ||
                    (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark") != FALSE);
  // g_object_get handed out a copy of the string; g_free accepts null.
  g_free(theme_name);
  return dark ? "dark" : "light";
}

std::optional<double> LinuxWindow::scale_factor() const {
  return scale();
}

// Measures the window with the frame the window manager draws, and has no answer before the window
// is realized. A frame of 300 x 400 at scale 2 gives 600 x 800.
std::optional<Size> LinuxWindow::outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  const int s = scale();
  return Size{static_cast<std::uint32_t>(frame.width * s),
              static_cast<std::uint32_t>(frame.height * s)};
}

// The size without title bar and borders. GTK knows it even before the window is realized, so
// unlike outer_size it needs no GdkWindow.
std::optional<Size> LinuxWindow::inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  const int s = scale();
  return Size{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
}

// The corner of the frame, where inner_position gives the corner of the content; the two differ by
// the left border and the title bar.
std::optional<Point> LinuxWindow::outer_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return Point{frame.x * s, frame.y * s};
}

std::optional<Point> LinuxWindow::inner_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int s = scale();
  return Point{x * s, y * s};
}

bool LinuxWindow::move_outer(Point position) {
  // With north-west gravity GTK places the frame's top-left corner here.
  const int s = scale();
  if (layer_shell_) {
    layer_shell::place(window_, to_logical(position.x, s), to_logical(position.y, s));
  } else {
    gtk_window_move(window_, to_logical(position.x, s), to_logical(position.y, s));
  }
  // A place chosen by the caller replaces the one hide saved. Without this, moving a hidden window
  // would be undone by the next show.
  hidden_at_.reset();
  return true;
}

// Neither raises nor focuses the window, and does nothing to one already on screen. With the page
// released, or a show already waiting for it, the request goes to show_after_release instead.
bool LinuxWindow::show() {
  if (view_ == nullptr || show_pending_) return show_after_release();
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    // Mapping again may let the window manager pick a place: restore ours.
    if (hidden_at_) gtk_window_move(window_, hidden_at_->x, hidden_at_->y);
    gtk_widget_show(GTK_WIDGET(window_));
  }
  return true;
}

// The pending show is cancelled even when the window is not on screen, because that is exactly
// when one can be waiting; it would otherwise map the window after the caller hid it.
bool LinuxWindow::hide() {
  cancel_pending_show();
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    int x = 0;
    int y = 0;
    // Read while the window is still mapped and kept in logical units, as show gives it straight
    // back to gtk_window_move without scaling.
    gtk_window_get_position(window_, &x, &y);
    hidden_at_ = Point{x, y};
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  return true;
}

// Presenting also maps a hidden window, so this can show the window as well as focus it.
bool LinuxWindow::focus() {
  if (show_pending_) {
    // Presenting maps the window: it waits for the page.
    focus_pending_ = true;
    return true;
  }
  // Outside an event handler GTK has no time to offer and returns GDK_CURRENT_TIME. Window
  // managers that guard against focus stealing may refuse such a request, so on X11 the server is
  // asked for its present time.
  guint32 time = gtk_get_current_event_time();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (time == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    time = gdk_x11_get_server_time(gdk);
  }
  gtk_window_present_with_time(window_, time);
  return true;
}

// Only physical sizes are divided by the scale: 601 x 800 physical at scale 2 becomes 300 x 400,
// while a logical size is just rounded down. A size that ends at zero or less is refused before
// anything has changed.
bool LinuxWindow::set_size(SizeRequest size) {
  const int s = size.unit == SizeRequest::Unit::kPhysical ? scale() : 1;
  const int width = to_logical(size.width, s);
  const int height = to_logical(size.height, s);
  if (width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  if (view_ != nullptr) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  // Must come after width_ and height_ are stored and before the resize: a window that is not
  // resizable has equal minimum and maximum hints, and the old ones would hold it at its old size.
  apply_size_hints();
  gtk_window_resize(window_, width, height);
  return true;
}

bool LinuxWindow::set_resizable(bool resizable) {
  resizable_ = resizable;
  apply_size_hints();
  return true;
}

// A fixed size is expressed as a minimum equal to the maximum, taken from width_ and height_; a
// resizable window gets an empty set of hints, which lifts those limits. Call it again whenever
// one of these fields changes.
void LinuxWindow::apply_size_hints() {
  if (resizable_) {
    gtk_window_set_geometry_hints(window_, nullptr, nullptr, GdkWindowHints{});
    return;
  }
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width_;
  geometry.min_height = geometry.max_height = height_;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool LinuxWindow::center() {
  if (layer_shell_) {
    layer_shell::center(window_);
    return true;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gdk_display_get_default();
  // A window not yet realized is on no monitor, so the primary one stands in; if there is none
  // either, the window stays where it is and the answer is false.
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                       : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return false;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  // Before the window is realized its frame is unknown and the content size is used. That is why
  // on_first_map centres again once the window is mapped.
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  // All values are logical, so no scale is applied. On a monitor 1920 wide starting at 0, a frame
  // 300 wide goes to 810. The area is the whole monitor, panels included.
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return true;
}

bool LinuxWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_) != FALSE) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return true;
}

namespace {

// Gives the pointer in logical root coordinates, as the drag calls below expect. When there is no
// pointer device, x and y are left as they were.
bool pointer_now(GtkWindow* window, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

}  // namespace

// Hands the move to the window manager as if button 1 were held at the pointer. True means that
// the drag was asked for, not that it has ended.
bool LinuxWindow::start_dragging() {
  int x = 0;
  int y = 0;
  if (!pointer_now(window_, x, y)) return false;
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  return true;
}

bool LinuxWindow::start_resize_dragging(ResizeEdge edge) {
  int x = 0;
  int y = 0;
  if (!pointer_now(window_, x, y)) return false;
  // Every edge has its case below; the starting value only keeps the variable defined for a value
  // outside the enum.
  GdkWindowEdge gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  switch (edge) {
    case ResizeEdge::kNorth:
      gdk_edge = GDK_WINDOW_EDGE_NORTH;
      break;
    case ResizeEdge::kSouth:
      gdk_edge = GDK_WINDOW_EDGE_SOUTH;
      break;
    case ResizeEdge::kEast:
      gdk_edge = GDK_WINDOW_EDGE_EAST;
      break;
    case ResizeEdge::kWest:
      gdk_edge = GDK_WINDOW_EDGE_WEST;
      break;
    case ResizeEdge::kNorthEast:
      gdk_edge = GDK_WINDOW_EDGE_NORTH_EAST;
      break;
    case ResizeEdge::kNorthWest:
      gdk_edge = GDK_WINDOW_EDGE_NORTH_WEST;
      break;
    case ResizeEdge::kSouthEast:
      gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
      break;
    case ResizeEdge::kSouthWest:
      gdk_edge = GDK_WINDOW_EDGE_SOUTH_WEST;
      break;
  }
  gtk_window_begin_resize_drag(window_, gdk_edge, 1, x, y, gtk_get_current_event_time());
  return true;
}

void LinuxWindow::send_to_page(const std::string& message) {
  // Not a script run in the page (see the constructor): the page's bridge
  // waits for these.
  outbox_ += message;
  // One answer can carry several messages, so a newline ends each. Two messages sent while no
  // request waits leave together, in order, with the next one.
  outbox_ += '\n';
  if (waiting_ != nullptr) answer_waiting(SOUP_STATUS_OK);
}

// At most one request is held. It is answered at once if messages have piled up, otherwise it
// stays open until send_to_page has something, so the page need not poll on a timer.
void LinuxWindow::wait_for_messages(WebKitURISchemeRequest* request) {
  if (waiting_ != nullptr) answer_waiting(SOUP_STATUS_NO_CONTENT);  // superseded
  // The request is answered after the signal handler has returned, so it needs a reference of its
  // own; answer_waiting releases it.
  waiting_ = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  if (!outbox_.empty()) answer_waiting(SOUP_STATUS_OK);
}

// Call only while waiting_ is set. Any status other than OK sends an empty answer and leaves
// outbox_ alone, so queued messages are kept for the next request.
void LinuxWindow::answer_waiting(guint status) {
  // The field is emptied before the answer goes out, so the same request cannot be finished twice.
  WebKitURISchemeRequest* request = std::exchange(waiting_, nullptr);
  if (status != SOUP_STATUS_OK) {
    finish_with_status(request, status);
  } else {
    WebKitURISchemeResponse* response = response_with(outbox_);
    outbox_.clear();
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  g_object_unref(request);
}

// A null address, as a view has before its first load, is not the page.
bool LinuxWindow::is_page_uri(const char* uri) const {
  return uri != nullptr && std::string_view(uri).starts_with(kOriginPrefix);
}

// Closing is left to the handler; with none set, a close request has no effect.
gboolean LinuxWindow::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  if (window->close_handler_) window->close_handler_();
  return TRUE;  // the window is never destroyed by a close request
}

void LinuxWindow::on_realize(GtkWidget* widget, gpointer /*self*/) {
  // No minimise function: GDK_FUNC_ALL with bits set means "all but these".
  GdkWindow* gdk = gtk_widget_get_window(widget);
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
  gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_ALL | GDK_DECOR_MINIMIZE));
}

// map-event comes at every show. The handler removes itself first, so that later shows keep the
// place the user gave the window.
gboolean LinuxWindow::on_first_map(GtkWidget* widget, GdkEvent* /*event*/, gpointer self) {
  g_signal_handlers_disconnect_by_func(
      widget, reinterpret_cast<gpointer>(&LinuxWindow::on_first_map), self);
  (void)static_cast<LinuxWindow*>(self)->center();
  return FALSE;
}

// shown_early_ is cleared as it is read, so it silences one show only and the next is reported as
// usual.
void LinuxWindow::on_show(GtkWidget* /*widget*/, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  // Told already when the show began (it waited for the page).
  if (std::exchange(window->shown_early_, false)) return;
  for (auto& handler : window->visibility_handlers_) handler(true);
}

void LinuxWindow::on_hide(GtkWidget* /*widget*/, gpointer self) {
  for (auto& handler : static_cast<LinuxWindow*>(self)->visibility_handlers_) handler(false);
}

void LinuxWindow::on_active(GObject* /*object*/, GParamSpec* /*spec*/, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  const bool active = gtk_window_is_active(window->window_) != FALSE;
  for (auto& handler : window->focus_handlers_) handler(active);
}

// Sorts requests by address, then path and method. The events path takes anything but POST and
// only from the current view, the message path takes POST alone, and every other path is page
// content from hooks_.serve, where POST is refused.
void LinuxWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!window->is_page_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool post = method != nullptr && std::string_view(method) == "POST";
  if (path != nullptr && std::string_view(path) == config::kEventsPath) {
    // A request from another view would push out the one the page has waiting and receive the
    // messages meant for the page.
    if (post || webkit_uri_scheme_request_get_web_view(request) != window->view_) {
      finish_with_status(request, SOUP_STATUS_METHOD_NOT_ALLOWED);
    } else {
      window->wait_for_messages(request);
    }
    return;
  }
  if (path != nullptr && std::string_view(path) == config::kMessagePath) {
    if (post) {
      window->take_messages(request);
    } else {
      finish_with_status(request, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }
    return;
  }
  if (post) {
    finish_with_status(request, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  // serve is called without a check, so it must be set, unlike the other hooks. A missing or empty
  // path asks for "/".
  PageResponse page = window->hooks_.serve(path != nullptr && *path != '\0' ? path : "/");
  WebKitURISchemeResponse* response = response_with(page.body);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A policy that comes with the response replaces the default one; the two are not combined.
  const std::string policy =
      page.policy.empty() ? std::string(config::kContentSecurityPolicy) : page.policy;
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // Once headers are given, WebKit reads the type from them alone: without
  // this, under nosniff, the stylesheet was dropped (scripts still ran).
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Reads the whole body before delivering anything, so a body that fails or is too long yields no
// messages at all. Without a body stream the request is answered as a success with nothing to
// deliver.
void LinuxWindow::take_messages(WebKitURISchemeRequest* request) {
  std::string body;
  bool readable = true;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[16384];
    gssize got = 0;
    while ((got = g_input_stream_read(stream, chunk, sizeof(chunk), nullptr, nullptr)) > 0) {
      // Tested before appending, so body never grows past the limit. The limit is 1,048,576 bytes,
      // or 64 full chunks; one byte more is refused.
      if (body.size() + static_cast<gsize>(got) > kMaxMessageBytes) {
        readable = false;
        break;
      }
      body.append(chunk, static_cast<std::size_t>(got));
    }
    if (got < 0) readable = false;
    g_object_unref(stream);
  }
  if (!readable) {
    log::warn("bridge: refused a message body that is unreadable or too large");
    finish_with_status(request, SOUP_STATUS_BAD_REQUEST);
    return;
  }
  // Only our own page, shown in our own view, may talk to the host.
  const bool from_page = webkit_uri_scheme_request_get_web_view(request) == view_ &&
                         is_page_uri(webkit_web_view_get_uri(view_));
  // The request is finished before any hook runs, so the page does not wait for the work its
  // messages start. from_page is settled by then too: each line of the body carries the same
  // value, even if a hook changes the view.
  finish_with_status(request, SOUP_STATUS_NO_CONTENT);
  std::string_view rest(body);
  while (!rest.empty()) {
    // Without a newline the line runs to the end of the text. For "a", an empty line and "b", the
    // empty one is skipped and the final "b" is delivered; the second min keeps the removal from
    // passing the end.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && hooks_.on_message) hooks_.on_message(std::string(line), from_page);
  }
}

// Only navigations and new windows are judged here; returning FALSE leaves other decisions, such
// as those on responses, to WebKit.
gboolean LinuxWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The page's own address is allowed for navigation only. The same address opened as a new window
  // goes on to on_external_link.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never leave the page: new windows and followed links go to the browser
  // under open_url's rules; anything else is refused.
  const bool user_link =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (user_link && uri != nullptr && window->hooks_.on_external_link) {
    window->hooks_.on_external_link(uri);
  }
  // Reached by all that was not let through above, so a script or redirect leading elsewhere is
  // dropped without reaching the browser.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean LinuxWindow::on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/,
                                      GdkEvent* /*event*/, WebKitHitTestResult* /*hit*/,
                                      gpointer self) {
  // The page draws its own menus; the browser's (reload, back) has no place here.
  return static_cast<LinuxWindow*>(self)->devtools_ ? FALSE : TRUE;
}

void LinuxWindow::on_web_process_terminated(WebKitWebView* /*view*/,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  log::warn(std::string("webview: the page's process ") + why +
            (window->recovery_.given_up() ? "" : "; reloading"));
  // Called after the log line because it may end in show_page_failure, which logs its own message.
  window->recovery_.crashed();
}

void LinuxWindow::show_page_failure() {
  log::error("webview: the page's process ended at every load; showing the window's notice");
  // Stops a second notice from being built over the first, which would take another reference to
  // the view.
  if (failure_notice_ != nullptr || view_ == nullptr) return;
  // A page made again for a show that never drew: the notice goes in the panel.
  if (show_pending_) reveal();
  // Removing the view drops the container's reference, which could be the last. Ours keeps the
  // view alive so that on_try_again can put it back.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(box), 24);
  GtkWidget* text = gtk_label_new(
      "Tallyden's window stopped working several times in a row.\n\n"
      "Try again; if this keeps happening, quit Tallyden from its tray icon and start it again.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  // With wrapping on, this makes the label break its lines instead of asking for a width that
  // holds the longest sentence.
  gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
  GtkWidget* button = gtk_button_new_with_mnemonic("_Try again");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(&LinuxWindow::on_try_again), this);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
  // Lets the keyboard press the button at once.
  gtk_widget_grab_focus(button);
  // This pointer also serves as the flag that the view is out of the window with an extra
  // reference held; the destructor and on_try_again rely on that.
  failure_notice_ = box;
  try_again_ = button;
}

void LinuxWindow::on_try_again(GtkButton* /*button*/, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  if (window->failure_notice_ == nullptr) return;
  // The window holds a single child, so the notice must go before the view can return.
  gtk_widget_destroy(window->failure_notice_);
  window->failure_notice_ = nullptr;
  window->try_again_ = nullptr;
  gtk_container_add(GTK_CONTAINER(window->window_), GTK_WIDGET(window->view_));
  // Dropped only after the window has taken its own reference by adding the view; the other order
  // could destroy it.
  g_object_unref(window->view_);
  window->recovery_.try_again();
}

void LinuxWindow::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<LinuxWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) {
    window->painted_ = true;
    window->recovery_.loaded();
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // What was meant for the document before goes with it.
  window->outbox_.clear();
  if (window->waiting_ != nullptr) window->answer_waiting(SOUP_STATUS_NO_CONTENT);
  if (window->hooks_.on_document_start &&
      window->is_page_uri(webkit_web_view_get_uri(window->view_))) {
    window->hooks_.on_document_start();
  }
}

// Compares labels one by one and returns null when none matches. The pointer is borrowed: the
// window still belongs to windows_.
Window* LinuxWindowService::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> LinuxWindowService::all() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

namespace {

// Scales each rectangle by the monitor's own factor: 1280 x 720 at scale 2 becomes 2560 x 1440.
// The work area leaves out space reserved by panels, where the desktop reports it.
Monitor to_monitor(GdkMonitor* monitor) {
  const int s = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle bounds;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  auto rect = [s](const GdkRectangle& r) {
    return Rect{
        {r.x * s, r.y * s},
        {static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)}};
  };
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{.name = model != nullptr ? model : "",
                 .bounds = rect(bounds),
                 .work_area = rect(work),
                 .scale_factor = static_cast<double>(s)};
}

}  // namespace

// No display gives no answer, while a display without monitors gives an empty list.
std::optional<std::vector<Monitor>> LinuxWindowService::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(m));
  }
  return out;
}

std::optional<Monitor> LinuxWindowService::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display need not name a primary monitor, so callers must expect an empty answer.
  if (monitor == nullptr) return std::nullopt;
  return to_monitor(monitor);
}

std::optional<Point> LinuxWindowService::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  // The monitor is looked up with the logical position, before scaling. A pointer at 500, 300 on a
  // monitor of scale 2 is reported as 1000, 600.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return Point{x * s, y * s};
}

}  // namespace tallyden::platform
