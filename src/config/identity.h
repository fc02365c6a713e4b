// The application's constant identity and its one window definition.
#pragma once

#include <cstdint>
#include <string_view>

#include "build_config.h"

namespace tallyden::config {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
};

inline constexpr Identity kIdentity{
    .product_name = build::kProductName,
    .version = build::kVersion,
    .identifier = build::kIdentifier,
    .package_name = "tallyden",
    .description = "Tallyden Desktop \u2014 Menubar Time Tracker",
};

// The `panel` window, created at start. Lengths are logical pixels.
struct WindowDefinition {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  std::uint32_t width;
  std::uint32_t height;
  bool center;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorations;
  bool visible;
  bool focus;
  bool skip_taskbar;
  bool always_on_top;
  bool zoom_hotkeys;
  bool devtools;
};

inline constexpr std::string_view kPanelLabel = "panel";

inline constexpr WindowDefinition kPanelWindow{
    .label = kPanelLabel,
    .url = "index.html",
    .title = build::kProductName,
    .width = 660,
    .height = 395,
    .center = true,
    .resizable = false,
    .maximizable = true,
    .minimizable = false,
    .closable = true,
    .decorations = true,
    .visible = true,
    .focus = true,
    .skip_taskbar = false,
    .always_on_top = false,
    .zoom_hotkeys = false,
    .devtools = build::kTestHooks,
};

// The private origin of the embedded page. It must never change: the web
// view's storage is bound to it.
inline constexpr std::string_view kPageScheme = "tallyden";
inline constexpr std::string_view kPageOrigin = "tallyden://app";
// Where the page POSTs its messages to the host, on its own origin: JSON
// texts, one a line, in the order sent.
inline constexpr std::string_view kMessagePath = "/_host/messages";
// Where the page waits for the host's messages: each GET is answered once
// there is something to say, with the messages, one a line, in order.
inline constexpr std::string_view kEventsPath = "/_host/events";

// The strict policy sent with the page's responses: nothing from the network;
// the page connects only to its own origin, for its messages to the host. The
// built document declares this policy itself, with the hashes of its inline
// script and styles added, and that declaration is its header instead.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; img-src 'self' data:; connect-src 'self'; media-src 'none'; "
    "object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The window and tray image: 32 x 32 RGBA, not premultiplied, rows from the top.
inline constexpr std::uint32_t kAppIconSize = 32;
extern const std::uint8_t kAppIconRgba[4096];

}  // namespace tallyden::config
