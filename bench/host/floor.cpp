// The floor of the host benchmark: a bare GTK window of the panel's size with
// a WebKitGTK view showing one static page, and nothing else.
//
//   bench_floor PAGE.html [--accelerated]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  std::ifstream in(argv[1]);
  std::stringstream page;
  page << in.rdbuf();
  const bool accelerated = argc > 2 && std::strcmp(argv[2], "--accelerated") == 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 660, 395);
  WebKitSettings* settings =
      webkit_settings_new_with_settings("hardware-acceleration-policy",
                                        accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                        nullptr);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "file:///floor/");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
