// The tray icon through GtkStatusIcon (XEmbed system trays) with a GtkMenu
// that opens on a right click.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallyden::platform {

class LinuxTrayIcon;

class LinuxTrayService final : public TrayService {
 public:
  std::unique_ptr<TrayIcon> create(TrayIconSpec spec, std::string& error) override;

  // Live icons, for the test-only control channel.
  std::vector<LinuxTrayIcon*> icons_;
};

class LinuxTrayIcon final : public TrayIcon {
 public:
  LinuxTrayIcon(TrayIconSpec spec, LinuxTrayService& service);
  ~LinuxTrayIcon() override;
  LinuxTrayIcon(const LinuxTrayIcon&) = delete;
  LinuxTrayIcon& operator=(const LinuxTrayIcon&) = delete;

  [[nodiscard]] bool valid() const { return icon_ != nullptr && menu_ != nullptr; }
  [[nodiscard]] std::string id() const override { return spec_.id; }
  bool set_tooltip(const std::string& text) override;
  bool set_title(const std::string& text) override;
  bool set_visible(bool visible) override;

  // Physical screen rectangle of the icon in its tray; empty when not embedded.
  [[nodiscard]] std::optional<Rect> geometry() const;
  [[nodiscard]] bool embedded() const;
  [[nodiscard]] GtkMenu* menu() const { return menu_; }
  [[nodiscard]] std::string tooltip() const;

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  TrayIconSpec spec_;
  LinuxTrayService& service_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

// "Ctrl+Q" -> "<Control>q", for gtk_accelerator_parse.
std::string to_gtk_accelerator(const std::string& text);

}  // namespace tallyden::platform
