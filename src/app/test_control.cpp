/*
 * Lets an outside process inspect and drive the running Linux program through plain text lines.
 * start_test_control opens the FIFO and hands it to a GLib watch; on_input then gathers bytes into
 * whole lines, and handle turns each line into a query or call on the tray, the panel window or
 * the system. answer writes the result out, at once for most commands and later, from
 * on_eval_done, for a script. The watch and pending scripts share one Channel by pointer, so it
 * must outlive them.
 */
#include "app/test_control.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/system_linux.h"
#include "platform/linux/tray_linux.h"
#include "platform/linux/window_linux.h"
#include "runtime/log.h"

namespace tallyden::app {
namespace {

struct Channel {
  platform::LinuxPlatform* platform;
  std::string out_path;
  // Input not yet handled. Between reads it holds at most the start of a line whose newline has
  // not arrived.
  std::string buffer;
};

// Opens and closes the file for each answer, so the line has left the stream's buffer on return
// and earlier answers are kept.
void answer(Channel& channel, const std::string& tag, const std::string& text) {
  std::ofstream out(channel.out_path, std::ios::app);
  out << tag << ' ' << text << '\n';
}

// Joins the items with ";". The list from GTK is a new one but its widgets are borrowed, so only
// the list itself is freed at the end.
std::string describe_menu(GtkMenu* menu) {
  std::string out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it != nullptr; it = it->next) {
    auto* item = GTK_WIDGET(it->data);
    if (!out.empty()) out += ";";
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out += "-";
      continue;
    }
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tallyden-id"));
    out += id != nullptr ? id : "?";
    out += "|";
    out += gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    out += "|";
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    // The shortcut lives on the item's child label. Key 0 means none is set, and the entry then
    // ends with its second bar.
    if (GTK_IS_ACCEL_LABEL(child)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
      if (key != 0) {
        gchar* label = gtk_accelerator_get_label(key, mods);
        out += label;
        g_free(label);
      }
    }
  }
  g_list_free(children);
  return out;
}

// Carries the tag across the asynchronous script call. handle allocates it and on_eval_done
// deletes it.
struct EvalRequest {
  Channel* channel;
  std::string tag;
};

// A null value means the call failed, and the error text becomes the answer. Otherwise the value
// is owned here and must be released after its conversion.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<EvalRequest*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    answer(*request->channel, request->tag,
           std::string("error ") + (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
  } else {
    gchar* json = jsc_value_to_json(value, 0);
    // A result that has no JSON form, such as that of a body without a return, gives a null string
    // and is answered as "undefined".
    answer(*request->channel, request->tag, json != nullptr ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  delete request;
}

// Splits off the tag and the command and keeps the rest of the line as the argument. Commands that
// need no panel are tested first, so they work before one exists; from the panel check on, even an
// unknown command is answered "no panel" while it is absent.
void handle(Channel& channel, const std::string& line) {
  std::istringstream in(line);
  std::string tag;
  std::string command;
  in >> tag >> command;
  std::string rest;
  std::getline(in, rest);
  // Drops just the one separating space: "7 eval return 1" leaves "return 1", and further spaces
  // stay in the argument.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  auto& tray = channel.platform->linux_tray();
  platform::LinuxWindow* panel = channel.platform->linux_window("panel");
  if (command == "tray") {
    if (tray.icons_.empty()) return answer(channel, tag, "none");
    auto* icon = tray.icons_.front();
    auto rect = icon->geometry();
    if (!rect) return answer(channel, tag, "none");
    std::ostringstream out;
    out << rect->position.x << ' ' << rect->position.y << ' ' << rect->size.width << ' '
        << rect->size.height << ' ' << (icon->embedded() ? "embedded" : "loose");
    return answer(channel, tag, out.str());
  }
  if (command == "tray-kind") {
    if (tray.icons_.empty()) return answer(channel, tag, "none");
    const auto* icon = tray.icons_.front();
    switch (icon->kind()) {
      case platform::LinuxTrayIcon::Kind::kXembed:
        return answer(channel, tag, "xembed");
      case platform::LinuxTrayIcon::Kind::kStatusNotifier:
        return answer(channel, tag, "sni " + icon->bus_name());
      case platform::LinuxTrayIcon::Kind::kNone:
        break;
    }
    return answer(channel, tag, "none");
  }
  if (command == "menu") {
    if (tray.icons_.empty()) return answer(channel, tag, "none");
    return answer(channel, tag, describe_menu(tray.icons_.front()->menu()));
  }
  if (command == "tooltip") {
    if (tray.icons_.empty()) return answer(channel, tag, "none");
    return answer(channel, tag, tray.icons_.front()->tooltip());
  }
  if (command == "tooltip-shown") {
    return answer(channel, tag, platform::LinuxTrayIcon::shown_tooltip_text());
  }
  if (command == "idle") {
    auto* system = dynamic_cast<platform::LinuxSystem*>(&channel.platform->system());
    if (system == nullptr) return answer(channel, tag, "no system");
    if (rest == "off") {
      system->override_idle_seconds(std::nullopt);
      return answer(channel, tag, "ok");
    }
    std::uint32_t seconds = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    // The whole argument has to be a number in range: an empty one, "-5", "12x" and "86401" are
    // all refused, and the previous override stays as it was.
    if (error != std::errc{} || end != rest.data() + rest.size() || seconds > 86400) {
      return answer(channel, tag, "bad seconds");
    }
    system->override_idle_seconds(seconds);
    return answer(channel, tag, "ok");
  }
  if (command == "menu-shown") {
    if (tray.icons_.empty()) return answer(channel, tag, "0");
    return answer(channel, tag,
                  gtk_widget_get_mapped(GTK_WIDGET(tray.icons_.front()->menu())) ? "1" : "0");
  }
  if (panel == nullptr) return answer(channel, tag, "no panel");
  if (command == "window") {
    std::ostringstream out;
    const auto pos = panel->outer_position().value_or(platform::Point{});
    const auto size = panel->outer_size().value_or(platform::Size{});
    out << (panel->is_visible().value_or(false) ? "visible" : "hidden") << ' ' << pos.x << ' '
        << pos.y << ' ' << size.width << ' ' << size.height << ' ' << panel->title();
    return answer(channel, tag, out.str());
  }
  if (command == "page") return answer(channel, tag, panel->page_painted() ? "1" : "0");
  if (command == "content") {
    GtkWidget* button = panel->try_again_button();
    GdkWindow* gdk = button != nullptr ? gtk_widget_get_window(button) : nullptr;
    // A button without a GdkWindow is not realized yet and has no screen position, so the answer
    // is "notice" without a rectangle.
    if (gdk == nullptr) return answer(channel, tag, button != nullptr ? "notice" : "page");
    GtkAllocation box{};
    gtk_widget_get_allocation(button, &box);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int s = gtk_widget_get_scale_factor(button);
    std::ostringstream out;
    // The allocation is relative to the GdkWindow, whose origin is in root coordinates, and both
    // are in logical units. With origin 100, offset 20 and scale 2 the x answered is 240.
    out << "notice " << (x + box.x) * s << ' ' << (y + box.y) * s << ' ' << box.width * s << ' '
        << box.height * s;
    return answer(channel, tag, out.str());
  }
  if (command == "released") return answer(channel, tag, panel->gtk_web_view() ? "0" : "1");
  // On screen, not only asked to show (a show may wait for the page).
  if (command == "mapped") {
    return answer(channel, tag, gtk_widget_get_mapped(GTK_WIDGET(panel->gtk_window())) ? "1" : "0");
  }
  if (command == "eval") {
    if (panel->gtk_web_view() == nullptr) return answer(channel, tag, "error the page is released");
    // The answer comes from a later callback, so commands sent after this one may be answered
    // first; the tag tells them apart.
    webkit_web_view_call_async_javascript_function(
        panel->gtk_web_view(), rest.c_str(), static_cast<gssize>(rest.size()), nullptr, nullptr,
        nullptr, nullptr, &on_eval_done, new EvalRequest{&channel, tag});
    return;
  }
  answer(channel, tag, "unknown command");
}

gboolean on_input(GIOChannel* io, GIOCondition /*condition*/, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  char chunk[4096];
  gsize read = 0;
  // Drains what is available now. The loop ends when a read would block, which relies on the
  // non-blocking flag set in start_test_control.
  while (g_io_channel_read_chars(io, chunk, sizeof chunk, &read, nullptr) == G_IO_STATUS_NORMAL &&
         read > 0) {
    channel->buffer.append(chunk, read);
  }
  std::size_t end = 0;
  // One read may bring several lines or part of one: "a tray\nb me" handles "a tray" and leaves "b
  // me" for the next call.
  while ((end = channel->buffer.find('\n')) != std::string::npos) {
    const std::string line = channel->buffer.substr(0, end);
    channel->buffer.erase(0, end + 1);
    if (!line.empty()) handle(*channel, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(platform::LinuxPlatform& platform) {
  const char* dir = std::getenv("TALLYDEN_TEST_CONTROL");
  if (dir == nullptr || *dir == '\0') return;
  const std::string in_path = std::string(dir) + "/in";
  // Read-write keeps the FIFO open when a writer goes away.
  const int fd = open(in_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log::error("test control: cannot open", in_path);
    return;
  }
  // Not deleted in this function, since the watch keeps the pointer for as long as it runs.
  auto* channel = new Channel{&platform, std::string(dir) + "/out", {}};
  GIOChannel* io = g_io_channel_unix_new(fd);
  // A null encoding passes bytes through unchanged, without GLib's default UTF-8 validation.
  g_io_channel_set_encoding(io, nullptr, nullptr);
  g_io_channel_set_flags(io, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(io, G_IO_IN, &on_input, channel);
  log::info("test control: listening on", in_path);
}

}  // namespace tallyden::app
