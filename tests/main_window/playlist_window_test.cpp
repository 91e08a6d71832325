// The playlist window's opener on made-up monitor lists: which monitor, the clamped geometry, an open or
// minimised window brought back, and a window whose bounds cannot be applied destroyed again.
#include <gtest/gtest.h>

#include "fake_window_host.h"
#include "main_window/playlist_window.h"

namespace vz {
namespace {

using test::FakeWindowHost;
using test::monitor;

const MonitorInfo kLeft = monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
// Starts where the left monitor ends, so a window at x 2000 lies on this one. Both have scale 1.0,
// which keeps logical and physical numbers equal.
const MonitorInfo kRight = monitor("right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400});

TEST(PlaylistWindowOpen, OnlyFromMainAndAnOpenOrMinimisedWindowIsShownRestoredAndFocused) {
  FakeWindowHost host;
  host.monitors = {kLeft};
  EXPECT_EQ(open_playlist_window(host, "playlist", std::nullopt).error_text(),
            "Редактор плейлистов открывается из главного окна.");
  EXPECT_TRUE(host.calls.empty());
  host.windows.insert("playlist");
  host.minimized = true;
  // These bounds are far too small to be used as they are, but an open window keeps its own: no
  // position or size request appears in the list.
  ASSERT_TRUE(open_playlist_window(host, "main", SavedWindowBounds{1, 2, 3, 4}).ok());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show playlist", "unminimize playlist", "set_focus playlist"}));
  EXPECT_TRUE(host.created.empty());
  // The fake is still minimised after the first call, so the opener tries `unminimize` again, and
  // this time its failure must reach the caller.
  host.failing = {"unminimize"};
  EXPECT_EQ(open_playlist_window(host, "main", std::nullopt).error_text(), "unminimize failed");
}

// `expected` is the name of the monitor the bounds should lead to; the test turns it into that
// monitor's left edge.
struct MonitorCase {
  const char* name;
  SavedWindowBounds bounds;
  const char* expected;
};
// ctest shows the case's name.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class PlaylistWindowMonitor : public ::testing::TestWithParam<MonitorCase> {};

// The chosen area is read from `playlist_window_area` with the same host and bounds, so the check
// does not depend on how the window is then clamped. The current monitor is the left one, so
// "right" can come only from the saved bounds.
TEST_P(PlaylistWindowMonitor, OpensOnTheMonitorTheBoundsFallOnElseTheMainWindows) {
  FakeWindowHost host;
  host.monitors = {kLeft, kRight};
  host.current = kLeft;
  ASSERT_TRUE(open_playlist_window(host, "main", GetParam().bounds).ok());
  auto area = playlist_window_area(host, GetParam().bounds);
  ASSERT_TRUE(area.ok() && area.value());
  EXPECT_EQ(area.value()->x, std::string(GetParam().expected) == "right" ? 1920 : 0);
}

// The case name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, PlaylistWindowMonitor,
                         ::testing::Values(MonitorCase{"InsideTheSecond", {2000, 100, 1000, 700}, "right"},
                                           MonitorCase{"OutsideBoth", {9000, 9000, 1000, 700}, "left"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaylistWindowOpen, BuildsTheOwnedWindowWithTheWidthRaisedTo760AndAppliesItsBounds) {
  FakeWindowHost host;
  host.monitors = {kLeft, kRight};
  // Only the width is changed: 740 is below the minimum of 760, while 500 is above 420. The
  // position is kept, since 2000 + 760 still lies well inside the right monitor. The host has no
  // current monitor here, so the bounds alone lead to it.
  ASSERT_TRUE(open_playlist_window(host, "main", SavedWindowBounds{2000, 100, 740, 500}).ok());
  ASSERT_EQ(host.created.size(), 1u);
  const WindowSpec& w = host.created[0];
  EXPECT_EQ(w.label, "playlist");
  EXPECT_EQ(w.title, "Velvicast Zodudu 1.0.0 · Плейлисты");
  EXPECT_EQ(w.owner, std::optional<std::string>("main"));
  EXPECT_EQ(w.width, 760);
  EXPECT_EQ(w.height, 500);
  EXPECT_EQ(w.min_width, 760);
  EXPECT_EQ(w.min_height, 420);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"create_window playlist", "set_outer_position playlist 2000 100",
                                      "set_logical_size playlist 760 500", "show playlist", "set_focus playlist"}));
}

TEST(PlaylistWindowOpen, WithoutMonitorsUsesTheDefaultAreaAndADefaultSize) {
  FakeWindowHost host;
  // The host answers that there is no current monitor, which is a success with nothing in it. The
  // opener then uses its default area, whereas an error from the same query stops it.
  ASSERT_TRUE(open_playlist_window(host, "main", std::nullopt).ok());
  ASSERT_EQ(host.created.size(), 1u);
  EXPECT_EQ(host.created[0].width, 1280);
  EXPECT_EQ(host.created[0].height, 680);                        // 728 − 48
  EXPECT_EQ(host.calls[1], "set_outer_position playlist 24 0");  // 680 + 48 fills the height
}

TEST(PlaylistWindowOpen, AWindowWhoseBoundsCannotBeAppliedIsDestroyed) {
  FakeWindowHost host;
  host.monitors = {kLeft};
  // The window has been created by the time the size is refused, so it must be gone afterwards,
  // and the caller gets the text of the size failure.
  host.failing = {"set_logical_size"};
  EXPECT_EQ(open_playlist_window(host, "main", std::nullopt).error_text(), "set_logical_size failed");
  EXPECT_FALSE(host.has_window("playlist"));
  // Replaces the earlier failure. The query error is returned as it is, even though a usable
  // monitor is in the list.
  host.failing = {"current_monitor"};
  EXPECT_EQ(open_playlist_window(host, "main", std::nullopt).error_text(), "current_monitor failed");
}

}  // namespace
}  // namespace vz
