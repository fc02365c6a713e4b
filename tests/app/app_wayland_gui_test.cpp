// The real program in a GNOME Wayland session without a screen (mutter
// --headless, tools/testenv/with-wayland): the window comes up through
// GDK's Wayland backend, and the idle time is the compositor's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app_process.h"

namespace tallyden::testing {
namespace {

// get_idle_time sent the way the page sends it; its answer message.
nlohmann::json idle_time(AppProcess& app) {
  const std::string answer = app.ask(
      "eval const t = window.__TALLYDEN__; const prev = t.reply; const id = 900101;"
      " return await new Promise((resolve) => { t.reply = (m) => {"
      " const o = typeof m === 'string' ? JSON.parse(m) : m;"
      " if (o.id === id) { t.reply = prev; resolve(o); } else if (prev) prev(m); };"
      " fetch(t.endpoint, {method: 'POST', body: JSON.stringify({id, cmd: 'get_idle_time',"
      " args: {}})}); });");
  return nlohmann::json::parse(answer, nullptr, false);
}

TEST(AppOnGnomeWayland, IdleTimeComesFromTheCompositor) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under tools/testenv/with-wayland";
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  AppProcess app;
  ASSERT_EQ(app.ask_until(
                "page", [](auto& a) { return a == "1"; }, std::chrono::seconds(30)),
            "1")
      << app.log();
  // Nobody touches the headless session: the compositor's figure only grows.
  // (Without it, a Wayland session answers 0 for ever.)
  nlohmann::json answer;
  for (int i = 0; i < 100; ++i) {
    answer = idle_time(app);
    if (answer.contains("ok") && answer["ok"].is_number() && answer["ok"].get<double>() >= 2) break;
    AppProcess::pause(100);
  }
  ASSERT_TRUE(answer.contains("ok")) << answer << app.log();
  EXPECT_GE(answer["ok"].get<double>(), 2) << app.log();
  const std::string log = app.log();
  EXPECT_EQ(log.find("-CRITICAL"), std::string::npos) << log;
  EXPECT_EQ(log.find("-WARNING"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

}  // namespace
}  // namespace tallyden::testing
