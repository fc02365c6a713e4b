/*
 * Checks the tray tooltip from its wording up to the commands it causes: first the text alone for
 * a table of inputs, then whole passes of TrayTooltip against a fake desktop host on a virtual
 * loop. The icon's handle has to be looked up before a pass has anything to address. Expectations
 * on the host come after loop.advance(0), which gives the pending work its turn.
 */
#include "tracker/tray_tooltip.h"

#include <gtest/gtest.h>

#include "runtime/log.h"
#include "runtime/virtual_loop.h"
#include "tracker/controller_fakes.h"

namespace tallyden {
namespace {

TEST(TrayTooltipText, FollowsTheTimer) {
  struct Case {
    TrayInputs inputs;
    const char* text;
  };
  // An empty name is kept as it is and only a missing one becomes "Timer". The hours part appears
  // from 3600 seconds on: 2530 reads 42:10, while 3725 reads 1:02:05.
  const Case cases[] = {
      {{true, 59, "Acme", std::nullopt}, "Acme \u2014 0:59"},
      {{true, 60, "Acme", std::nullopt}, "Acme \u2014 1:00"},
      {{true, 7, "Acme", std::nullopt}, "Acme \u2014 0:07"},
      {{true, 2530, "Acme", std::nullopt}, "Acme \u2014 42:10"},
      {{true, 3725, "Acme", std::nullopt}, "Acme \u2014 1:02:05"},
      {{true, 3909, "Acme", "Beta"}, "Acme \u2014 1:05:09"},  // running wins over paused
      {{true, 5, std::nullopt, std::nullopt}, "Timer \u2014 0:05"},
      {{true, 5, "", std::nullopt}, " \u2014 0:05"},
      {{false, 0, std::nullopt, "Acme"}, "Acme \u2014 paused"},
      {{false, 0, std::nullopt, std::nullopt}, "Tallyden"},
  };
  for (const Case& c : cases) EXPECT_EQ(trayTooltipText(c.inputs), c.text);
}

TEST(TrayTooltip, PassSetsTheTooltipThenKeepsTheIconVisible) {
  VirtualLoop loop;
  FakeDesktopHost host(loop);
  TrayTooltip tray(&host);
  tray.render({true, 1, "Acme", std::nullopt});  // before the lookup: nothing
  spawn(tray.lookupHandle());
  loop.advance(0);
  ASSERT_EQ(tray.handle(), 7);
  tray.render({false, 0, std::nullopt, "Acme"});
  loop.advance(0);
  EXPECT_EQ(host.commands,
            (std::vector<std::string>{"get_by_id control-tray-v2",
                                      "set_tooltip 7 Acme \u2014 paused", "set_visible 7 true"}));
}

TEST(TrayTooltip, FailureIsLoggedAndTheNextPassStartsAfresh) {
  VirtualLoop loop;
  FakeDesktopHost host(loop);
  TrayTooltip tray(&host);
  spawn(tray.lookupHandle());
  loop.advance(0);
  ScopedLogCapture log;
  host.trayFails = true;
  tray.render({false, 0, std::nullopt, std::nullopt});
  loop.advance(0);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"control tray render failed: tray icon not found"});
  EXPECT_EQ(host.commands.back(), "set_tooltip 7 Tallyden");  // set_visible not sent
  host.trayFails = false;
  // The inputs equal those of the failed pass and still have to reach the host now that it answers
  // again.
  tray.render({false, 0, std::nullopt, std::nullopt});
  loop.advance(0);
  EXPECT_EQ(host.tooltips, std::vector<std::string>{"Tallyden"});
}

TEST(TrayTooltip, WithoutTheIconPassesDoNothing) {
  VirtualLoop loop;
  FakeDesktopHost host(loop);
  host.trayHandle.reset();
  TrayTooltip tray(&host);
  spawn(tray.lookupHandle());
  loop.advance(0);
  tray.render({true, 1, "Acme", std::nullopt});
  loop.advance(0);
  // The one command is the lookup itself; the pass after it adds none.
  EXPECT_EQ(host.commands.size(), 1U);

  // With no host at all the lookup ends without a handle.
  TrayTooltip hostless(nullptr);
  spawn(hostless.lookupHandle());
  hostless.render({true, 1, "Acme", std::nullopt});
  loop.advance(0);
  EXPECT_FALSE(hostless.handle().has_value());
}

}  // namespace
}  // namespace tallyden
