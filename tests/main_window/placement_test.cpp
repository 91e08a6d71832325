// The main window's placement: validity, matching, restore bounds, the file, restore and remember.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>

#include "fake_window_host.h"
#include "main_window/placement.h"
#include "support/result_text.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::FakeWindowHost;
using test::monitor;

// `work` is the usable area in physical pixels, and `expected` lists x, y, width and height in the
// same pixels.
struct BoundsCase {
  Rect work;
  double scale;
  RestoreBounds expected;
};
// ctest shows the work area and the scale instead of the structure's bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.work.width << "x" << c.work.height << "+" << c.work.x << "+" << c.work.y << " at " << c.scale;
}

class RestoreBoundsArithmetic : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(RestoreBoundsArithmetic, CentresInTheWorkAreaLessTheMargins) {
  const auto& c = GetParam();
  EXPECT_EQ(restore_bounds(c.work, c.scale), c.expected);
}

// First case: 1920 − 16 leaves 1904, and (1904 − 1280) / 2 gives x 312; 1040 − 48 leaves 992, and
// (992 − 800) / 2 gives y 96. At 1.5 the margins and the size grow too: (2880 − 24 − 1920) / 2 is
// 468. Scales of 0.25, 9.0 and NaN count as 1.0 instead of being clamped to a nearest limit. The
// area's origin is added at the end, so −1920 + 312 gives −1608.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreBoundsArithmetic,
    ::testing::Values(BoundsCase{{0, 0, 1920, 1040}, 1.0, {312, 96, 1280, 800}},
                      BoundsCase{{0, 0, 2880, 1560}, 1.5, {468, 144, 1920, 1200}},
                      BoundsCase{{0, 0, 1920, 1040}, 0.25, {312, 96, 1280, 800}},
                      BoundsCase{{0, 0, 1920, 1040}, 9.0, {312, 96, 1280, 800}},
                      BoundsCase{{0, 0, 1920, 1040}, std::nan(""), {312, 96, 1280, 800}},
                      BoundsCase{{-1920, 10, 1920, 1040}, 1.0, {-1608, 106, 1280, 800}},
                      // smaller than the preferred size: the window fills the area less the margins
                      BoundsCase{{0, 0, 1000, 700}, 1.0, {0, 0, 984, 652}},
                      // a one-pixel area: margins shrink to leave one pixel
                      BoundsCase{{5, 5, 1, 1}, 1.0, {5, 5, 1, 1}}));

TEST(SavedMonitorValidity, RejectsEveryFaultOfTheFile) {
  SavedMonitor good{1, {std::string("DEV"), std::string("N"), {0, 0, 1920, 1080}}};
  EXPECT_TRUE(saved_monitor_valid(good));
  // Each change is made on a fresh copy of the valid record, so every case has exactly the change
  // it names.
  auto with = [&](auto change) {
    SavedMonitor s = good;
    change(s);
    return saved_monitor_valid(s);
  };
  EXPECT_FALSE(with([](SavedMonitor& s) { s.version = 2; }));
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.bounds.width = 0; }));
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.bounds.height = 0; }));
  // The right edge would be 2147483000 + 1920 = 2147484920, beyond the largest 32-bit signed value
  // of 2147483647.
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.bounds.x = 2147483000; }));
  // The limit is inclusive: 1,025 bytes are refused and 1,024 are accepted.
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.name = std::string(1025, 'n'); }));
  EXPECT_TRUE(with([](SavedMonitor& s) { s.monitor.name = std::string(1024, 'n'); }));
  // An empty text is a fault, while an absent one is fine, as the last case shows.
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.device_id = std::string(); }));
  // The length is passed explicitly because a plain literal would end at the embedded zero byte
  // and come out as a valid "a".
  EXPECT_FALSE(with([](SavedMonitor& s) { s.monitor.name = std::string("a\0b", 3); }));
  EXPECT_TRUE(with([](SavedMonitor& s) { s.monitor.device_id.reset(), s.monitor.name.reset(); }));
}

// The default work area has a size, which makes a candidate usable. The matching test passes a
// zero width to get one that must be skipped.
MonitorCandidate cand(std::optional<std::string> dev, std::optional<std::string> name, Rect bounds,
                      Rect work = {0, 0, 100, 100}) {
  return MonitorCandidate{MonitorIdentity{std::move(dev), std::move(name), bounds}, work, 1.0};
}

// A wanted device id that is not found ends the search, even if the name and bounds fit another
// candidate. Without one, candidates that have a device id are passed over, which is why bounds
// `b` give 2 and not 1. Bounds decide only when at least one side has no name: "Unusable" does not
// fall back to candidate 0, which has the same bounds but another name.
TEST(FindSavedMonitor, MatchesByDeviceThenNameThenBounds) {
  const Rect a{0, 0, 1920, 1080}, b{1920, 0, 1280, 1024};
  const std::vector<MonitorCandidate> list = {
      cand(std::nullopt, std::string("Left"), a), cand(std::string("\\\\?\\DISPLAY#ABC"), std::string("Mid"), b),
      cand(std::nullopt, std::nullopt, b), cand(std::nullopt, std::string("Unusable"), a, {0, 0, 0, 100})};
  struct Case {
    MonitorIdentity wanted;
    std::optional<size_t> found;
  };
  const Case cases[] = {
      {{std::string("\\\\?\\display#abc"), std::nullopt, {}}, 1},  // ASCII case does not matter
      {{std::string("\\\\?\\DISPLAY#XYZ"), std::string("Mid"), b}, std::nullopt},
      {{std::nullopt, std::string("Left"), {9, 9, 9, 9}}, 0},  // the name alone is enough
      {{std::nullopt, std::string("Mid"), b}, 2},              // a device candidate never matches by name
      {{std::nullopt, std::string("Gone"), b}, 2},             // nameless candidate, same bounds
      {{std::nullopt, std::nullopt, b}, 2},
      {{std::nullopt, std::nullopt, a}, 0},
      {{std::nullopt, std::string("Unusable"), a}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_saved_monitor(list, c.wanted), c.found);
}

TEST(MonitorIdentityEquality, ComparesTextsExactlyAndAllBounds) {
  MonitorIdentity a{std::string("Dev"), std::nullopt, {1, 2, 3, 4}};
  MonitorIdentity b = a;
  EXPECT_TRUE(monitor_identity_eq(a, b));
  // Case matters here, unlike in `find_saved_monitor`, which takes the same device id in another
  // case.
  b.device_id = "dev";
  EXPECT_FALSE(monitor_identity_eq(a, b));
  // Goes back to the equal copy so that the next difference is tested alone.
  b = a;
  b.bounds.height = 5;
  EXPECT_FALSE(monitor_identity_eq(a, b));
  b = a;
  b.name = "x";
  EXPECT_FALSE(monitor_identity_eq(a, b));
}

struct TempDir {
  fs::path path;
  TempDir() {
    // `mkdtemp` writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/vz-place-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(PlacementFile, WritesReadsBackAndHonoursTheSizeLimit) {
  TempDir tmp;
  // The folder "sub" does not exist yet, so the save has to create it.
  const fs::path file = tmp.path / "sub" / kPlacementFileName;
  const MonitorIdentity id{std::nullopt, std::string("XVFB"), {-1920, 0, 1920, 1080}};
  ASSERT_FALSE(testing_result::failure_of(save_main_window_placement(file, id)).has_value());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The whole text is pinned: the order of the keys, the version, and an absent device id written
  // as null instead of being left out.
  EXPECT_EQ(
      text,
      R"({"version":1,"monitor":{"device_id":null,"name":"XVFB","bounds":{"x":-1920,"y":0,"width":1920,"height":1080}}})");
  EXPECT_EQ(read_saved_placement(file), id);
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), kPlacementFileName) << "no temporary file is left behind";

  // Padding with white space: 8,192 bytes are read, 8,193 are ignored.
  for (size_t size : {size_t{8192}, size_t{8193}}) {
    // Trailing white space keeps the JSON valid, so the size alone decides between the two cases.
    std::string padded = text + std::string(size - text.size(), ' ');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << padded;
    EXPECT_EQ(read_saved_placement(file).has_value(), size == 8192) << size;
  }
  // Another version, broken JSON and a missing file all end the same way: no placement and no
  // exception.
  std::ofstream(file, std::ios::trunc) << R"({"version":2,"monitor":{"bounds":{"x":0,"y":0,"width":1,"height":1}}})";
  EXPECT_FALSE(read_saved_placement(file).has_value());
  std::ofstream(file, std::ios::trunc) << "{broken";
  EXPECT_FALSE(read_saved_placement(file).has_value());
  EXPECT_FALSE(read_saved_placement(tmp.path / "missing.json").has_value());
}

TEST(PlacementFile, AFailedWriteKeepsThePreviousFile) {
  TempDir tmp;
  const fs::path file = tmp.path / kPlacementFileName;
  const MonitorIdentity id{std::nullopt, std::string("A"), {0, 0, 10, 10}};
  ASSERT_FALSE(testing_result::failure_of(save_main_window_placement(file, id)));
  // A folder in the file's place cannot be replaced by the move.
  const fs::path blocked = tmp.path / "blocked" / kPlacementFileName;
  // The inner folder makes the obstacle non-empty, and the check below confirms that the failed
  // save did not clear it.
  fs::create_directories(blocked / "inside");
  EXPECT_TRUE(testing_result::failure_of(save_main_window_placement(blocked, id)).has_value());
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // The blocked folder must be the only entry beside itself, so a failed save leaves no temporary
  // file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path / "blocked"), fs::directory_iterator()), 1);
  // A bare file name has an empty parent path, which is reported as an error instead of writing to
  // the current directory.
  EXPECT_EQ(testing_result::failure_of(save_main_window_placement(kPlacementFileName, id)),
            "Missing window-state directory");
}

class RestoreAndRemember : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeWindowHost host;
  ManagedState<PlacementState> state;
  const MonitorInfo left = monitor(std::string("L"), {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  // The scale of 1.5 and the offset of 1920 give this monitor its own restore position, 1920 + 468
  // = 2388 and 144, against 312 and 96 on the left one. The position request alone therefore tells
  // which monitor was chosen.
  const MonitorInfo right = monitor(std::string("R"), {1920, 0, 2880, 1620}, {1920, 0, 2880, 1560}, 1.5);
};

TEST_F(RestoreAndRemember, PutsTheWindowOnTheSavedMonitorMaximisedThenShown) {
  // The file names the right monitor while the host reports the left as current and primary, so
  // the saved one has to win.
  ASSERT_FALSE(
      testing_result::failure_of(save_main_window_placement(tmp.path / kPlacementFileName, monitor_identity(right))));
  host.monitors = {left, right};
  host.current = left;
  host.primary = left;
  restore_main_window_placement(host, &state, tmp.path);
  // The restore bounds go in between `unmaximize` and `maximize`, and the window is shown last.
  // The size is the preferred 1280 by 800 times 1.5.
  const std::vector<std::string> expected = {
      "set_size_limits main", "unmaximize main", "set_outer_position main 2388 144", "set_physical_size main 1920 1200",
      "maximize main",        "show main"};
  EXPECT_EQ(host.calls, expected);
  auto g = state.lock();
  EXPECT_TRUE(g->restored);
  EXPECT_EQ(g->path, tmp.path / kPlacementFileName);
  // The window is on the left monitor now, so the remember at the end wrote it.
  EXPECT_EQ(g->saved, monitor_identity(left));
  EXPECT_EQ(read_saved_placement(tmp.path / kPlacementFileName), monitor_identity(left));
}

TEST_F(RestoreAndRemember, FallsBackToCurrentThenPrimaryThenFirstUsable) {
  struct Case {
    std::optional<MonitorInfo> current, primary;
    std::string position;
  };
  // An empty work area makes this monitor unusable. It comes first in the list, so the last case
  // must skip it and take the left one.
  const MonitorInfo unusable = monitor(std::string("U"), {0, 0, 10, 10}, {0, 0, 0, 0});
  for (const Case& c : {Case{right, left, "set_outer_position main 2388 144"},
                        Case{std::nullopt, right, "set_outer_position main 2388 144"},
                        Case{std::nullopt, std::nullopt, "set_outer_position main 312 96"}}) {
    FakeWindowHost h;
    h.monitors = {unusable, left, right};
    h.current = c.current;
    h.primary = c.primary;
    ManagedState<PlacementState> s;
    // Without a folder there is no file to read or write, and the state's path stays empty.
    restore_main_window_placement(h, &s, std::nullopt);
    // The position is the third request, after `set_size_limits` and `unmaximize`.
    EXPECT_EQ(h.calls.at(2), c.position);
    EXPECT_FALSE(s.lock()->path.has_value());
  }
}

TEST_F(RestoreAndRemember, WithoutMonitorsOrWithFailuresTheWindowIsStillMaximisedAndShown) {
  // With no monitors there is nothing to place the window on, so `unmaximize` and the bounds
  // requests are not even tried. `maximize` does fail, and the window must be shown all the same.
  host.failing = {"maximize", "unmaximize", "set_outer_position"};
  restore_main_window_placement(host, &state, tmp.path);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"set_size_limits main", "maximize main", "show main"}));
  EXPECT_TRUE(state.lock()->restored);
}

TEST_F(RestoreAndRemember, DoesNothingWithoutAMainWindow) {
  // `restored` stays false in this case, which also keeps later remember calls from saving
  // anything.
  host.windows = {"mixer"};
  restore_main_window_placement(host, &state, tmp.path);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(state.lock()->restored);
}

TEST_F(RestoreAndRemember, RemembersOnlyRealMonitorChangesOfTheRestoredMainWindow) {
  const fs::path file = tmp.path / kPlacementFileName;
  host.current = left;
  remember_main_window_monitor(host, "main", &state);
  EXPECT_FALSE(fs::exists(file)) << "nothing is saved before the restore";

  {
    // The guard has its own block so that the lock is released before the next call needs the same
    // state.
    auto g = state.lock();
    g->path = file;
    g->restored = true;
  }
  remember_main_window_monitor(host, "mixer", &state);
  EXPECT_FALSE(fs::exists(file));
  host.minimized = true;
  remember_main_window_monitor(host, "main", &state);
  EXPECT_FALSE(fs::exists(file)) << "a minimised window saves nothing";
  host.minimized = false;
  // If the host cannot tell whether the window is minimised, nothing is saved, just as for a
  // minimised one.
  host.failing = {"is_minimized"};
  remember_main_window_monitor(host, "main", &state);
  EXPECT_FALSE(fs::exists(file));
  host.failing.clear();

  remember_main_window_monitor(host, "main", &state);
  ASSERT_TRUE(fs::exists(file));
  const auto first_write = fs::last_write_time(file);
  // Deleting the file makes a second write visible. It stays gone because the monitor is compared
  // with the one kept in the state, not with the file.
  fs::remove(file);
  remember_main_window_monitor(host, "main", &state);
  EXPECT_FALSE(fs::exists(file)) << "the same monitor is not written again";
  host.current = right;
  remember_main_window_monitor(host, "main", &state);
  EXPECT_EQ(read_saved_placement(file), monitor_identity(right));
  (void)first_write;
}

TEST_F(RestoreAndRemember, APoisonedStateIsLeftAlone) {
  // Poisoned before the restore: the placement cannot be recorded, but the window must still end
  // up shown.
  state.poison();
  host.monitors = {left};
  restore_main_window_placement(host, &state, tmp.path);
  EXPECT_EQ(host.calls.back(), "show main");
  EXPECT_FALSE(fs::exists(tmp.path / kPlacementFileName));
}

}  // namespace
}  // namespace vz
