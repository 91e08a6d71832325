// The window pin, the playlist folder, the secondary-window bounds and the main window's events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "fake_window_host.h"
#include "startup/main_window_events.h"
#include "main_window/window_actions.h"

namespace vz {
namespace {

using test::FakeWindowHost;
namespace fs = std::filesystem;

// Runs the shell's window commands and event handler against FakeWindowHost, which records
// requests as text in calls and fails those named in failing. Tests therefore check both the
// result and which requests were sent, in what order. The playlist folder and the saved monitor
// use temporary folders, and the link tests replace the browser through an environment variable.
// PlacementState is shared between a test and the event handler through ManagedState.
TEST(WindowBounds, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  };
  // Both halves are needed: floor(x + 0.5) would also give 13 for 12.5, but -12 for -12.5. Values
  // beyond the int32 range stop at its ends, as 3e9 does at 2147483647, and NaN becomes 0.
  for (const Case& c :
       {Case{12.5, 13}, Case{-12.5, -13}, Case{12.4, 12}, Case{3e9, 2147483647}, Case{-3e9, -2147483647 - 1},
        Case{std::nan(""), 0}, Case{std::numeric_limits<double>::infinity(), 2147483647}})
    EXPECT_EQ(round_saturating_i32(c.in), c.out) << c.in;
}

TEST(WindowBounds, SendsPositionSizeShowFocusInOrderAndStopsAtTheFirstFailure) {
  FakeWindowHost host;
  // Position is rounded to whole numbers and clamped, so 12.5 becomes 13 and -3e9 becomes
  // -2147483648, while the size keeps its fraction.
  ASSERT_TRUE(apply_window_bounds(host, "playlist", 12.5, -3e9, 900.6, 500).ok());
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"set_outer_position playlist 13 -2147483648",
                                      "set_logical_size playlist 900.6 500", "show playlist", "set_focus playlist"}));
  FakeWindowHost failing;
  failing.failing = {"set_logical_size"};
  Result<void> s = apply_window_bounds(failing, "database", 0, 0, 10, 10);
  EXPECT_EQ(s.error_text(), "set_logical_size failed");
  // The failed request is recorded too, so two calls mean position and size, without show or
  // focus.
  EXPECT_EQ(failing.calls.size(), 2u) << "nothing after the failed request";
}

TEST(WindowPin, OnlyTheMainWindowMayPinAndTheAnswerIsTheStateInForce) {
  FakeWindowHost host;
  for (const char* w : {"mixer", "database", "playlist"}) {
    auto r = set_main_window_topmost(&host, w, std::nullopt);
    EXPECT_EQ(r.error_text(), "Закрепление доступно только из главного окна.");
  }
  // The label is checked before the host is touched, so a refused window causes no request.
  EXPECT_TRUE(host.calls.empty());
  // An empty option asks for the state without changing it.
  EXPECT_EQ(set_main_window_topmost(&host, "main", std::nullopt).value(), false);
  EXPECT_EQ(set_main_window_topmost(&host, "main", true).value(), true);
  EXPECT_EQ(set_main_window_topmost(&host, "main", false).value(), false);
  host.failing = {"set_always_on_top"};
  EXPECT_EQ(set_main_window_topmost(&host, "main", true).error_text(), "set_always_on_top failed");
  // This assignment replaces the earlier failure, so now reading the state is what fails.
  host.failing = {"is_always_on_top"};
  EXPECT_EQ(set_main_window_topmost(&host, "main", std::nullopt).error_text(), "is_always_on_top failed");
}

TEST(PlaylistFolder, IsCreatedWithItsParentsOnlyForMain) {
  char t[] = "/tmp/vz-docs-XXXXXX";
  const fs::path docs = mkdtemp(t);
  EXPECT_EQ(resolve_playlist_library_directory("playlist", docs).error_text(),
            "Откройте редактор плейлистов в главном окне студии");
  // A refusal leaves nothing behind on disk.
  EXPECT_FALSE(fs::exists(docs / "Velvicast Zodudu"));
  auto r = resolve_playlist_library_directory("main", docs);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (docs / "Velvicast Zodudu" / "Playlists").string());
  EXPECT_TRUE(fs::is_directory(r.value()));
  EXPECT_EQ(resolve_playlist_library_directory("main", docs).value(), r.value()) << "an existing folder is fine";
  EXPECT_EQ(resolve_playlist_library_directory("main", std::nullopt).error_text(),
            "Не удалось найти папку документов: unknown path");
  // A regular file stands where the documents folder should be, so creating folders below it
  // fails.
  std::ofstream(docs / "file") << "";
  auto blocked = resolve_playlist_library_directory("main", docs / "file");
  // rfind with position 0 tests the beginning of the text; the rest is the system's own message.
  EXPECT_EQ(blocked.error_text().rfind("Не удалось создать папку плейлистов: ", 0), 0u);
  EXPECT_NE(blocked.error_text().find(" (os error "), std::string::npos);
  fs::remove_all(docs);
}

TEST(ServiceLinks, AreOpenedWithTheirFixedFailureTexts) {
  // The variable replaces the browser command, and a path that does not exist forces the failure
  // texts.
  setenv("VZ_BROWSER_COMMAND", "/nonexistent/browser", 1);
  EXPECT_EQ(open_signup_page().error_text(), "Could not open the Velvicast website");
  EXPECT_EQ(open_url_in_browser("https://velvicast.com/support").error_text(),
            "Не удалось открыть страницу поддержки в браузере: https://velvicast.com/support");
  // The system command true ignores its arguments and succeeds, so no browser starts. The file
  // address below is refused although this command would succeed, which shows that the address
  // itself is checked.
  setenv("VZ_BROWSER_COMMAND", "true", 1);
  EXPECT_TRUE(open_signup_page().ok());
  EXPECT_FALSE(open_url_in_browser("file:///etc/passwd").ok()) << "only web addresses are opened";
  unsetenv("VZ_BROWSER_COMMAND");
  EXPECT_EQ(
      signup_page_address(),
      "https://velvicast.com/?utm_source=velvicast_studio&utm_medium=app&utm_campaign=onboarding&utm_content=windows");
}

TEST(MainWindowEvents, HoldsEveryCloseOfMainBackAndSendsTheEventEachTime) {
  FakeWindowHost host;
  ManagedState<PlacementState> placement;
  int held = 0;
  // The second pass shows that an earlier request is not remembered: each close is held back and
  // announced again.
  for (int i = 0; i < 2; ++i) {
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    ev.prevent_close = [&] { ++held; };
    on_main_window_event(host, &placement, "main", ev);
  }
  EXPECT_EQ(held, 2);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "emit main studio-close-requested null"), 2);

  // The mixer and database windows' pages close them through their own commands: their close is held back,
  // without the main window's event.
  for (const char* label : {"mixer", "database"}) {
    WindowEvent secondary;
    secondary.kind = WindowEventKind::CloseRequested;
    bool secondary_held = false;
    secondary.prevent_close = [&] { secondary_held = true; };
    // The count is taken before the event, so equality shows that the handler sent the host
    // nothing for these windows.
    const size_t before = host.calls.size();
    on_main_window_event(host, &placement, label, secondary);
    EXPECT_TRUE(secondary_held) << label;
    EXPECT_EQ(host.calls.size(), before) << label;
  }
}

TEST(MainWindowEvents, RememberTheMonitorOnTheQualifyingEventsOnly) {
  char t[] = "/tmp/vz-ev-XXXXXX";
  const fs::path dir = mkdtemp(t);
  struct Case {
    WindowEventKind kind;
    bool focused;
    bool saves;
  };
  // Focus counts only when it is lost: Focused with false saves, with true it does not.
  for (const Case& c :
       {Case{WindowEventKind::Moved, false, true}, Case{WindowEventKind::Resized, false, true},
        Case{WindowEventKind::ScaleFactorChanged, false, true}, Case{WindowEventKind::Focused, false, true},
        Case{WindowEventKind::Focused, true, false}, Case{WindowEventKind::Destroyed, false, false},
        Case{WindowEventKind::DragDrop, false, false}}) {
    FakeWindowHost host;
    // Gives the handler a current monitor to save.
    host.current = test::monitor(std::string("M"), {0, 0, 100, 100}, {0, 0, 100, 90});
    ManagedState<PlacementState> placement;
    {
      // The guard releases the state at the end of this block, before the handler is given the
      // same state.
      auto g = placement.lock();
      g->path = dir / kPlacementFileName;
      g->restored = true;
    }
    // Removes the file left by the previous case, so its presence afterwards can only come from
    // this event.
    fs::remove(dir / kPlacementFileName);
    WindowEvent ev;
    ev.kind = c.kind;
    ev.focused = c.focused;
    on_main_window_event(host, &placement, "main", ev);
    EXPECT_EQ(fs::exists(dir / kPlacementFileName), c.saves) << static_cast<int>(c.kind) << c.focused;
  }
  fs::remove_all(dir);
}

TEST(WebViewPolicy, SwitchesContextMenusDevToolsAndAcceleratorKeysOff) {
  WebViewPolicy p = studio_webview_policy();
  EXPECT_FALSE(p.context_menus);
  EXPECT_FALSE(p.dev_tools);
  EXPECT_FALSE(p.accelerator_keys);
}

}  // namespace
}  // namespace vz
