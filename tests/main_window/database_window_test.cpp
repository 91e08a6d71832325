// The database window's opener against a recording window host: the caller check, an open window only
// brought forward, the window built on the main window's monitor and placed, and no half-placed window.
#include <gtest/gtest.h>

#include "fake_window_host.h"
#include "main_window/database_window.h"

namespace vz {
namespace {

using test::FakeWindowHost;
using test::monitor;

// The refused call leaves no recorded request, so the caller is checked before the host is asked
// to do anything. The second call passes saved bounds, and the exact list shows that no position
// or size request follows from them.
TEST(DatabaseWindowOpen, OnlyFromMainAndAnOpenWindowIsOnlyShownAndFocused) {
  FakeWindowHost host;
  EXPECT_EQ(open_database_window(host, "database", std::nullopt).error_text(),
            "Музыкальная база открывается из главного окна студии.");
  EXPECT_TRUE(host.calls.empty());
  host.windows.insert("database");
  ASSERT_TRUE(open_database_window(host, "main", SavedWindowBounds{5000, 100, 1280, 760}).ok());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show database", "set_focus database"}));
  EXPECT_TRUE(host.created.empty()) << "bounds are ignored";
}

TEST(DatabaseWindowOpen, BuildsTheOwnedWindowOnTheMainWindowsMonitorAndPlacesIt) {
  FakeWindowHost host;
  // The two monitors differ in origin and scale, so a window placed by the wrong one would get
  // other numbers.
  const MonitorInfo left = monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25);
  const MonitorInfo right = monitor("right", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040});
  host.monitors = {left, right};
  host.current = right;
  // Saved bounds off every monitor: the first area, which is the main window's monitor.
  ASSERT_TRUE(open_database_window(host, "main", SavedWindowBounds{9000, 100, 1280, 760}).ok());
  ASSERT_EQ(host.created.size(), 1u);
  const WindowSpec& w = host.created[0];
  EXPECT_EQ(w.label, "database");
  EXPECT_EQ(w.title, "Velvicast Zodudu 1.0.0 · Музыкальная база");
  EXPECT_EQ(w.owner, std::optional<std::string>("main"));
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 420);
  // The x of 9000 is pulled back to 2544, which is 3840 − 1280 − 16: the work area's right edge
  // less the window width, with 16 pixels left over. The y of 100 already fits and is kept. Both
  // bounds requests come before the window is shown.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"create_window database", "set_outer_position database 2544 100",
                                      "set_logical_size database 1280 760", "show database", "set_focus database"}));
}

TEST(DatabaseWindowOpen, ASmallMonitorLowersTheMinimumAndTheFallbackAreaServesWithoutMonitors) {
  FakeWindowHost small;
  small.monitors = {monitor("s", {0, 0, 800, 600}, {0, 0, 800, 600})};
  // The width of 500 is raised to the minimum of 720, and the height of 900 is cut to 552, which
  // is 600 − 48.
  ASSERT_TRUE(open_database_window(small, "main", SavedWindowBounds{0, 0, 500, 900}).ok());
  EXPECT_EQ(small.created[0].width, 720);
  EXPECT_EQ(small.created[0].height, 552);
  EXPECT_EQ(small.created[0].min_height, 420);

  // No monitors and no saved bounds: the opener still succeeds with built-in numbers. The height
  // of 680 leaves no vertical room, hence the y of 0.
  FakeWindowHost none;
  ASSERT_TRUE(open_database_window(none, "main", std::nullopt).ok());
  EXPECT_EQ(none.created[0].width, 1280);
  EXPECT_EQ(none.created[0].height, 680);
  EXPECT_EQ(none.calls[1], "set_outer_position database 24 0");
}

TEST(DatabaseWindowOpen, AWindowThatCannotBePlacedIsDestroyedAgain) {
  FakeWindowHost host;
  // Creation succeeds and a later step fails, so there is a window to take away again. The caller
  // gets the error of the step that failed.
  host.failing = {"set_logical_size"};
  EXPECT_EQ(open_database_window(host, "main", std::nullopt).error_text(), "set_logical_size failed");
  EXPECT_EQ(host.calls.back(), "destroy database");
  EXPECT_FALSE(host.has_window("database"));

  FakeWindowHost failing;
  // Assigning the set replaces it, so each of these two cases has a single failing operation and
  // its text must reach the caller.
  failing.failing = {"current_monitor"};
  EXPECT_EQ(open_database_window(failing, "main", std::nullopt).error_text(), "current_monitor failed");
  failing.failing = {"create_window"};
  EXPECT_EQ(open_database_window(failing, "main", std::nullopt).error_text(), "create_window failed");
}

}  // namespace
}  // namespace vz
