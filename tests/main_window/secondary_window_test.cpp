// The secondary windows: where they open on made-up monitor lists, their family of window commands
// (callers, closed windows, shell failures) and the mixer window's opener.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_window_host.h"
#include "main_window/mixer_window.h"
#include "main_window/secondary_windows.h"
#include "main_window/window_geometry.h"

namespace vz {
namespace {

using test::FakeWindowHost;
using test::monitor;

// NaN makes every ordered comparison false, so a clamp or an "inside this area" test can't be
// relied on to catch it. The cases below feed it in as a position and as a scale to pin down the
// fallback.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity stands in for a saved width. Unlike NaN it would pass a minimum check and then be cut
// to the maximum, so the expected result is the default size and not the largest one.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct MixerCase {
  // Becomes the end of the test's name, so it has to be unique in the suite and made of letters,
  // digits and underscores; GoogleTest rejects other names.
  const char* name;
  std::optional<SavedWindowBounds> saved;
  // The order matters: when the saved position lies in none of the areas, or nothing usable was
  // saved, the first one is taken.
  std::vector<WorkArea> areas;
  WindowRect want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const MixerCase& c, std::ostream* os) { *os << c.name; }

class MixerGeometry : public testing::TestWithParam<MixerCase> {};

// The areas reach the function already in the order that matters, so no window host is needed
// here. The whole rectangle is compared at once, which means a change to one rule can break
// several cases.
TEST_P(MixerGeometry, PlacesTheWindowInsideItsWorkArea) {
  const MixerCase& c = GetParam();
  EXPECT_EQ(compute_mixer_window_bounds(c.saved, c.areas), c.want);
}

const WorkArea kFullHd{0, 0, 1920, 1040, 1};
// Starts exactly where the first area ends, at x = 1920, so a point on that line shows which of
// the two owns the shared edge.
const WorkArea kRightOfIt{1920, 0, 1280, 984, 1};

// The far-off window ends 16 short of the right edge and 48 short of the bottom: x = 1920 - 1100 -
// 16 = 804, y = 1040 - 560 - 48 = 432. When no room is left the area's own edge wins: a width of
// 5000 becomes 2400, then 1920, and x = 0 instead of -16. At x = 1920 the second area is chosen;
// the first would have pulled the window back to 1920 - 900 - 16 = 1004. With NaN the default goes
// to the first area listed: 1920 + 32 = 1952.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixerGeometry,
    testing::Values(
        MixerCase{"NothingSavedOpensAtTheOriginPlus32", std::nullopt, {kFullHd}, {32, 32, 1100, 560}},
        MixerCase{"NoMonitorUsesA1280x720Area", std::nullopt, {}, {32, 32, 1100, 560}},
        MixerCase{"SavedOnAGoneMonitorIsPushedIn",
                  SavedWindowBounds{5000, 3000, 1100, 560},
                  {kFullHd},
                  {804, 432, 1100, 560}},
        MixerCase{"TooWideBecomes2400ThenTheAreaWidth",
                  SavedWindowBounds{100, 100, 5000, 500},
                  {kFullHd},
                  {0, 100, 1920, 500}},
        MixerCase{"TooLowIsRaisedTo210", SavedWindowBounds{10, 10, 700, 100}, {kFullHd}, {10, 10, 700, 210}},
        MixerCase{"TinyAreaNeverBelow320x240", std::nullopt, {{0, 0, 300, 200, 1}}, {0, 0, 320, 240}},
        MixerCase{"SavedOnTheSecondMonitorStaysThere",
                  SavedWindowBounds{2000, 50, 900, 400},
                  {kFullHd, kRightOfIt},
                  {2000, 50, 900, 400}},
        MixerCase{
            "RightEdgeIsExclusive", SavedWindowBounds{1920, 50, 900, 400}, {kFullHd, kRightOfIt}, {1920, 50, 900, 400}},
        MixerCase{"NotFiniteCountsAsNothingSaved",
                  SavedWindowBounds{kNaN, 50, 900, 400},
                  {kRightOfIt, kFullHd},
                  {1952, 32, 1100, 560}},
        MixerCase{
            "InfiniteSizeCountsAsNothingSaved", SavedWindowBounds{10, 10, kInf, 400}, {kFullHd}, {32, 32, 1100, 560}},
        MixerCase{"LeftOfTheAreaStartsAtItsEdge", SavedWindowBounds{-400, 20, 800, 300}, {kFullHd}, {0, 20, 800, 300}}),
    [](const testing::TestParamInfo<MixerCase>& i) { return std::string(i.param.name); });

// The parameterized suite is registered as Cases/MixerGeometry, so this plain test can use the
// same suite name without a clash.
TEST(MixerGeometry, MinimumSizeIsLoweredToATinyWindow) {
  const WindowRect r = compute_mixer_window_bounds(std::nullopt, {{0, 0, 300, 200, 1}});
  // The area of 300x200 gives a window of 320x240. Each side of the minimum is the smaller of the
  // limit and the window: 640 drops to 320, while 210 stays because the window is 240 high. A
  // minimum above the opening size would contradict the size just computed.
  EXPECT_EQ(minimum_inner_size(r, kMixerWindowMinWidth, kMixerWindowMinHeight), (WindowSize{320, 210}));
  EXPECT_EQ(minimum_inner_size({0, 0, 1100, 560}, kMixerWindowMinWidth, kMixerWindowMinHeight), (WindowSize{640, 210}));
}

// Monitor a has scale 2, so 3840x2080 pixels become 1920x1040 logical units. Monitor b reports
// 0.25 but is divided by 0.5: its x of 3840 becomes 7680 and its width of 960 becomes 1920. Work
// areas are used, not full monitor sizes, which is why a is 2080 high and not 2160.
TEST(WorkAreas, LogicalDividesByTheScaleFloredAtHalfAndPhysicalKeepsPixels) {
  const auto monitors = std::vector<MonitorInfo>{
      monitor("a", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0),
      monitor("b", {3840, 0, 960, 540}, {3840, 0, 960, 540}, 0.25),
  };
  EXPECT_EQ(logical_work_areas(monitors),
            (std::vector<WorkArea>{{0, 0, 1920, 1040, 2.0}, {7680, 0, 1920, 1080, 0.25}}));
  // Pixels stay as they are, but the scale stored with them is the floored one, 0.5 for b. The
  // logical list above keeps the reported 0.25, so the two scale fields can't be swapped for one
  // another.
  EXPECT_EQ(physical_work_areas(monitors), (std::vector<WorkArea>{{0, 0, 3840, 2080, 2.0}, {3840, 0, 960, 540, 0.5}}));
}

// Both helpers look for the monitor whose top-left corner equals the given position, but they
// treat the rest differently. With c picked from a, b, c, the swap trades places with a and gives
// c, b, a; the move shifts the others down and gives c, a, b. The first entry matters because it
// is the fallback for placing a window.
TEST(WorkAreas, PrimaryIsSwappedFirstAndCurrentIsMovedFirst) {
  const std::vector<MonitorInfo> list{monitor("a", {0, 0, 10, 10}, {0, 0, 10, 10}),
                                      monitor("b", {10, 0, 10, 10}, {10, 0, 10, 10}),
                                      monitor("c", {20, 0, 10, 10}, {20, 0, 10, 10})};
  auto names = [](const std::vector<MonitorInfo>& l) {
    std::string s;
    // The name is dereferenced without a check, which holds because each monitor in this list was
    // given one.
    for (const auto& m : l) s += *m.name;
    return s;
  };
  EXPECT_EQ(names(swap_monitor_first(list, PhysicalPosition{20, 0})), "cba");
  EXPECT_EQ(names(move_monitor_first(list, PhysicalPosition{20, 0})), "cab");
  EXPECT_EQ(names(swap_monitor_first(list, PhysicalPosition{5, 5})), "abc") << "no monitor starts there";
  // No current monitor is a normal input and leaves the list in its order.
  EXPECT_EQ(names(move_monitor_first(list, std::nullopt)), "abc");
}

struct SecondaryCase {
  const char* name;
  std::optional<SavedWindowBounds> saved;
  // A single area, already chosen, and not a list. Empty means no monitor is known.
  std::optional<WorkArea> area;
  // The limits belong to the kind of window: the same code has to widen a playlist of 740 to 760,
  // while the database window may go down to 720.
  SecondaryWindowLimits limits;
  WindowRect want;
};

void PrintTo(const SecondaryCase& c, std::ostream* os) { *os << c.name; }

class SecondaryGeometry : public testing::TestWithParam<SecondaryCase> {};

// The result mixes units: x and y are physical pixels, width and height are logical. The size
// therefore has to be multiplied by the scale before it is compared with the area, and must be
// returned unmultiplied.
TEST_P(SecondaryGeometry, PositionInPixelsSizeInLogicalUnits) {
  const SecondaryCase& c = GetParam();
  EXPECT_EQ(secondary_window_geometry(c.saved, c.area, c.limits), c.want);
}

// At scale 1.25 the window takes 1280 * 1.25 = 1600 pixels and the margins of 16 and 48 become 20
// and 60, so x = 1920 - 1600 - 20 = 300 and y = 1040 - 950 - 60 = 30. With nothing saved the
// offset is 24 logical units: at scale 2 x = 100 + 48 = 148, and at scale 20, cut to 8, x = 24 * 8
// = 192. In the small area the height is limited to 600 - 48 = 552.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondaryGeometry,
    testing::Values(SecondaryCase{"FarRightAtScale125IsPulledBack",
                                  SavedWindowBounds{5000, 100, 1280, 760},
                                  WorkArea{0, 0, 1920, 1040, 1.25},
                                  kDatabaseWindowLimits,
                                  {300, 30, 1280, 760}},
                    SecondaryCase{"SmallAreaRaisesTheWidthAndLimitsTheHeight",
                                  SavedWindowBounds{0, 0, 500, 900},
                                  WorkArea{0, 0, 800, 600, 1},
                                  kDatabaseWindowLimits,
                                  {0, 0, 720, 552}},
                    SecondaryCase{
                        "NoMonitorNothingSaved", std::nullopt, std::nullopt, kDatabaseWindowLimits, {24, 0, 1280, 680}},
                    SecondaryCase{"NothingSavedAtScale2",
                                  std::nullopt,
                                  WorkArea{100, 0, 3840, 2080, 2},
                                  kDatabaseWindowLimits,
                                  {148, 48, 1280, 760}},
                    SecondaryCase{"PlaylistIsAtLeast760Wide",
                                  SavedWindowBounds{10, 10, 740, 500},
                                  WorkArea{0, 0, 1920, 1040, 1},
                                  kPlaylistWindowLimits,
                                  {10, 10, 760, 500}},
                    SecondaryCase{"ScaleNotFiniteCountsAsOne",
                                  std::nullopt,
                                  WorkArea{0, 0, 1920, 1040, kNaN},
                                  kDatabaseWindowLimits,
                                  {24, 24, 1280, 760}},
                    SecondaryCase{"ScaleAbove8CountsAs8",
                                  std::nullopt,
                                  WorkArea{0, 0, 16000, 8000, 20},
                                  kDatabaseWindowLimits,
                                  {192, 192, 1280, 760}}),
    [](const testing::TestParamInfo<SecondaryCase>& i) { return std::string(i.param.name); });

// The point at 1950 is past the first area's right edge and inside the second. A point in no area,
// or one with a NaN coordinate, falls back to the first area, and an empty list gives no area at
// all, so callers must handle that answer.
TEST(SecondaryGeometry, AreaForBoundsIsTheOneHoldingThePointElseTheFirst) {
  const std::vector<WorkArea> areas{kFullHd, kRightOfIt};
  EXPECT_EQ(area_for_bounds(SavedWindowBounds{1950, 10, 1, 1}, areas), kRightOfIt);
  EXPECT_EQ(area_for_bounds(SavedWindowBounds{9000, 10, 1, 1}, areas), kFullHd);
  EXPECT_EQ(area_for_bounds(SavedWindowBounds{1950, kNaN, 1, 1}, areas), kFullHd);
  EXPECT_EQ(area_for_bounds(std::nullopt, {}), std::nullopt);
}

// ---- the window family ------------------------------------------------------------------------------

struct FamilyCase {
  const char* name;
  // Points at the kind's own constant, so the tests run on the labels and texts the commands
  // really use.
  const SecondaryWindowKind* kind;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class WindowFamily : public testing::TestWithParam<FamilyCase> {};

// Runs one window through its life in a fixed order: refused callers, closed, open, failing shell,
// destroyed. The later steps build on the state the earlier ones left in the host.
TEST_P(WindowFamily, RefusesForeignCallersAndAnswersForItsOwnWindow) {
  const SecondaryWindowKind& k = *GetParam().kind;
  FakeWindowHost host;
  // The empty label and "Main" show that callers are matched exactly, including case.
  for (const char* other : {"mixer", "database", "playlist", "", "Main"}) {
    // Goes through string_view so that the text is compared and not two pointers.
    if (other == std::string_view(k.label)) continue;
    EXPECT_EQ(secondary_window_exists(&host, other, k).error_text(), kWindowNotAllowedText) << other;
    EXPECT_EQ(secondary_window_topmost(&host, other, k, true).error_text(), kWindowNotAllowedText) << other;
    EXPECT_EQ(secondary_window_close(&host, other, k).error_text(), kWindowNotAllowedText) << other;
  }
  EXPECT_TRUE(host.calls.empty()) << "a refused call changes nothing";

  EXPECT_FALSE(secondary_window_exists(&host, "main", k).value());
  // An empty setting asks for the current state and a value sets it. Either way a closed window is
  // an error here, unlike for the exists and close commands.
  EXPECT_EQ(secondary_window_topmost(&host, "main", k, std::nullopt).error_text(), k.closed_text);
  EXPECT_TRUE(secondary_window_close(&host, "main", k).ok()) << "closing a closed window is no error";
  EXPECT_TRUE(host.calls.empty());

  // Puts the window into the host directly, so the family is tested without the code that opens
  // it.
  host.windows.insert(k.label);
  EXPECT_TRUE(secondary_window_exists(&host, k.label, k).value());
  EXPECT_EQ(secondary_window_topmost(&host, k.label, k, std::nullopt).value(), false);
  // Setting returns the new state. The window had been read as not topmost just before, so the
  // next read from its own label proves that the change reached the host.
  EXPECT_EQ(secondary_window_topmost(&host, "main", k, true).value(), true);
  EXPECT_EQ(secondary_window_topmost(&host, k.label, k, std::nullopt).value(), true) << "read back";
  // Names the host operations that must fail. Each assignment replaces the previous set, so one
  // operation fails at a time.
  host.failing = {"set_always_on_top"};
  EXPECT_EQ(secondary_window_topmost(&host, "main", k, false).error_text(), "set_always_on_top failed");
  host.failing = {"is_always_on_top"};
  EXPECT_EQ(secondary_window_topmost(&host, "main", k, std::nullopt).error_text(), "is_always_on_top failed");
  host.failing = {"destroy"};
  EXPECT_EQ(secondary_window_close(&host, k.label, k).error_text(), "destroy failed");
  host.failing = {};
  // Drops the calls recorded so far, so the comparison below covers this one close.
  host.calls.clear();
  EXPECT_TRUE(secondary_window_close(&host, k.label, k).ok());
  // The recorded destroy also shows that the failed attempt before left the window open; a closed
  // window would have produced no call.
  EXPECT_EQ(host.calls, std::vector<std::string>{"destroy " + std::string(k.label)}) << "no close request";
  EXPECT_FALSE(secondary_window_exists(&host, "main", k).value());
}

// The family takes the host as a pointer, and null must give the same answers as a window that is
// closed: not existing, an error for topmost, success for close.
TEST_P(WindowFamily, WithoutAWindowShellNothingIsOpen) {
  const SecondaryWindowKind& k = *GetParam().kind;
  EXPECT_FALSE(secondary_window_exists(nullptr, "main", k).value());
  EXPECT_EQ(secondary_window_topmost(nullptr, "main", k, true).error_text(), k.closed_text);
  EXPECT_TRUE(secondary_window_close(nullptr, "main", k).ok());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowFamily,
                         testing::Values(FamilyCase{"Mixer", &kMixerWindowKind},
                                         FamilyCase{"Database", &kDatabaseWindowKind},
                                         FamilyCase{"Playlist", &kPlaylistWindowKind}),
                         [](const testing::TestParamInfo<FamilyCase>& i) { return std::string(i.param.name); });

// This command is stricter than the rest of the family: a secondary window may close itself, but
// it may not ask for the main one under its own label. For the mixer kind even the main window is
// refused.
TEST(FocusMain, OnlyMainMayAskAndTheMixerHasNoSuchCommand) {
  FakeWindowHost host;
  host.windows = {"main", "database", "playlist", "mixer"};
  EXPECT_EQ(focus_main_from_secondary(&host, "playlist", kPlaylistWindowKind).error_text(), kWindowNotAllowedText);
  EXPECT_EQ(focus_main_from_secondary(&host, "database", kDatabaseWindowKind).error_text(), kWindowNotAllowedText);
  EXPECT_EQ(focus_main_from_secondary(&host, "main", kMixerWindowKind).error_text(), kWindowNotAllowedText);
  EXPECT_TRUE(host.calls.empty());
  // With the main window gone the caller still passes the check, and the error text depends on the
  // kind.
  host.windows = {"database"};
  EXPECT_EQ(focus_main_from_secondary(&host, "main", kDatabaseWindowKind).error_text(), "Главное окно студии закрыто.");
  EXPECT_EQ(focus_main_from_secondary(&host, "main", kPlaylistWindowKind).error_text(), "Главное окно закрыто.");
}

struct FocusCase {
  const char* name;
  const SecondaryWindowKind* kind;
  std::set<std::string> windows;
  // Matched by operation, not by window: "set_focus" fails for the main window and for the
  // secondary one alike.
  std::set<std::string> failing;
  // The full expected sequence. A failing operation is recorded too, so it is the last entry when
  // the command stops there.
  std::vector<std::string> calls;
  const char* error;  // null: success
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class FocusMainSteps : public testing::TestWithParam<FocusCase> {};

// The whole call list is compared before the result, so an extra, missing or reordered step fails
// even when the answer is right.
TEST_P(FocusMainSteps, RunInOrderAndStopOrRestoreOnFailure) {
  const FocusCase& c = GetParam();
  FakeWindowHost host;
  host.windows = c.windows;
  host.failing = c.failing;
  Result<void> s = focus_main_from_secondary(&host, "main", *c.kind);
  EXPECT_EQ(host.calls, c.calls);
  if (c.error)
    EXPECT_EQ(s.error_text(), c.error);
  else
    EXPECT_TRUE(s.ok()) << s.error_text();
}

// The main window is shown before the secondary one is hidden, so a failure up to that point
// leaves the secondary on screen. If focusing the main window fails after the hide, the secondary
// is shown and focused again. That second focus fails as well in these cases, and the command
// still answers with an error and doesn't retry.
INSTANTIATE_TEST_SUITE_P(Cases, FocusMainSteps,
                         testing::Values(FocusCase{"PlaylistHiddenMainFocused",
                                                   &kPlaylistWindowKind,
                                                   {"main", "playlist"},
                                                   {},
                                                   {"unminimize main", "show main", "hide playlist", "set_focus main"},
                                                   nullptr},
                                         FocusCase{"WithoutTheSecondaryWindowNothingIsHidden",
                                                   &kDatabaseWindowKind,
                                                   {"main"},
                                                   {},
                                                   {"unminimize main", "show main", "set_focus main"},
                                                   nullptr},
                                         FocusCase{"UnminimizeFailureEndsIt",
                                                   &kDatabaseWindowKind,
                                                   {"main", "database"},
                                                   {"unminimize"},
                                                   {"unminimize main"},
                                                   "unminimize failed"},
                                         FocusCase{"HideFailureLeavesMainUnfocused",
                                                   &kDatabaseWindowKind,
                                                   {"main", "database"},
                                                   {"hide"},
                                                   {"unminimize main", "show main", "hide database"},
                                                   "hide failed"},
                                         FocusCase{"DatabaseComesBackFocusedWhenMainCannotBe",
                                                   &kDatabaseWindowKind,
                                                   {"main", "database"},
                                                   {"set_focus"},
                                                   {"unminimize main", "show main", "hide database", "set_focus main",
                                                    "show database", "set_focus database"},
                                                   "set_focus failed"},
                                         FocusCase{"PlaylistComesBackFocusedWhenMainCannotBe",
                                                   &kPlaylistWindowKind,
                                                   {"main", "playlist"},
                                                   {"set_focus"},
                                                   {"unminimize main", "show main", "hide playlist", "set_focus main",
                                                    "show playlist", "set_focus playlist"},
                                                   "set_focus failed"}),
                         [](const testing::TestParamInfo<FocusCase>& i) { return std::string(i.param.name); });

// ---- the mixer window's opener ----------------------------------------------------------------------

TEST(MixerWindowOpen, OnlyFromMainAndAnOpenWindowIsOnlyBroughtForward) {
  FakeWindowHost host;
  host.monitors = {monitor("a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
  // The refusal comes before the monitors are asked for or a window is touched, as the empty call
  // list shows.
  EXPECT_EQ(open_mixer_window(host, "mixer", std::nullopt).error_text(),
            "Отдельный микшер открывается из главного окна студии.");
  EXPECT_TRUE(host.calls.empty());
  host.windows.insert("mixer");
  // The saved bounds are far below the minimum on purpose: had they been used, a created window
  // would show it.
  ASSERT_TRUE(open_mixer_window(host, "main", SavedWindowBounds{1, 2, 3, 4}).ok());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show mixer", "set_focus mixer"}));
  EXPECT_TRUE(host.created.empty()) << "bounds are ignored";
  // A window that is open but can't be shown is reported as an error; the opener doesn't cover it
  // up with success.
  host.failing = {"show"};
  EXPECT_EQ(open_mixer_window(host, "main", std::nullopt).error_text(), "show failed");
}

// Follows the opener from the monitor list to the window's specification. The area is 3840x2100
// pixels at scale 2, so 1920x1050 logical units, which leaves room for the default 1100x560 at the
// usual offset.
TEST(MixerWindowOpen, BuildsAWindowOfItsOwnOnThePrimaryMonitorsLogicalArea) {
  FakeWindowHost host;
  const MonitorInfo left = monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const MonitorInfo right = monitor("right", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2100}, 2.0);
  host.monitors = {left, right};
  // The primary monitor is second in the list, so the test fails if the opener just takes the
  // first one: x would then be 32 and not 992.
  host.primary = right;
  ASSERT_TRUE(open_mixer_window(host, "main", std::nullopt).ok());
  // Must stop the test on a mismatch, since the next line reads the first element.
  ASSERT_EQ(host.created.size(), 1u);
  const WindowSpec& w = host.created[0];
  EXPECT_EQ(w.label, "mixer");
  EXPECT_EQ(w.title, "Velvicast Zodudu 1.0.0 · Микшер");
  EXPECT_EQ(w.owner, std::nullopt) << "not kept above the main window nor minimised with it";
  EXPECT_EQ(w.x, 960 + 32);  // the right monitor's logical origin
  EXPECT_EQ(w.y, 32);
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 560);
  // The opening size is larger than both limits, so the minimum of 640x210 is passed on unlowered.
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 210);

  FakeWindowHost failing;
  failing.failing = {"create_window"};
  EXPECT_EQ(open_mixer_window(failing, "main", std::nullopt).error_text(), "create_window failed");
  // Failing to ask for the primary monitor is an error of its own and doesn't lead to the fallback
  // area.
  failing.failing = {"primary_monitor"};
  EXPECT_EQ(open_mixer_window(failing, "main", std::nullopt).error_text(), "primary_monitor failed");
}

}  // namespace
}  // namespace vz
