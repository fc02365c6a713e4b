// The floor of the host benchmark: a bare GTK window of the panel's size with
// a WebKitGTK view showing one static page, and nothing else. With --app-page
// it shows the built page itself from its folder instead (outside the host,
// the page draws its built-in sample panel): what the page costs in a bare
// view, without the program around it.
//
//   bench_floor PAGE.html [--accelerated]
//   bench_floor --app-page DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  const bool app_page = std::strcmp(argv[1], "--app-page") == 0;
  if (app_page && argc < 3) return 2;
  const bool accelerated = !app_page && argc > 2 && std::strcmp(argv[2], "--accelerated") == 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), app_page ? "Page floor" : "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 660, 395);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy",
      accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      // The page's script and assets load from files next to it.
      "allow-file-access-from-file-urls", app_page ? TRUE : FALSE, nullptr);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (app_page) {
    gchar* uri =
        g_filename_to_uri((std::string(argv[2]) + "/index.html").c_str(), nullptr, nullptr);
    if (uri == nullptr) return 2;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    std::ifstream in(argv[1]);
    std::stringstream page;
    page << in.rdbuf();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "file:///floor/");
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
