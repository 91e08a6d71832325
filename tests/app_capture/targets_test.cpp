// The capturable-application list built from windows, the process inspection on real processes (this
// test, its children, a zombie, a reaped child), the relation checks and the title cleaning.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_capture/capture_targets.h"
#include "support/process.h"

namespace vz {
namespace {

using namespace std::chrono_literals;

// The title stays empty because no window is involved. A failed inspection is reported with its
// message and gives an empty target, as ASSERT cannot be used in a function that returns a value.
ProcessTarget target_of(uint32_t pid) {
  auto p = inspect_process(pid);
  EXPECT_FALSE(failed(p)) << (failed(p) ? error_of(p).message : "");
  if (failed(p)) return {};
  auto& info = std::get<InspectedProcess>(p);
  return ProcessTarget{pid, info.creationTime, info.executableName, ""};
}

// The windows cover one rule each: pid 10 keeps its first title, pid 20 qualifies only by its
// third window since the others are hidden or untitled, and pid 0 is left out.
TEST(CaptureTargets, ListFromWindows) {
  // Windows in enumeration order; pid 50 cannot be inspected, 60 is the studio's own.
  const std::vector<WindowCandidate> windows = {
      {10, true, "Zeta"},      {10, true, "second window of 10"},
      {20, false, "hidden"},   {20, true, ""},
      {20, true, "Shown"},     {30, true, "a title"},
      {31, true, "B title"},   {32, true, "B title"},
      {50, true, "no access"}, {60, true, "Velvicast Zodudu"},
      {0, true, "no process"}, {40, true, "Notepad"},
  };
  const std::map<uint32_t, std::string> names = {{10, "zeta.bin"},    {20, "shown"},       {30, "Notepad.exe"},
                                                 {31, "notepad.exe"}, {32, "notepad.exe"}, {40, "NOTEPAD.EXE"}};
  // The callback leaves pid at 0 and the title empty, so the values compared below can only have
  // been filled in from the windows.
  auto list = collect_capture_targets(windows, {60}, [&](uint32_t pid) -> std::optional<ProcessTarget> {
    auto it = names.find(pid);
    if (it == names.end()) return std::nullopt;
    return ProcessTarget{0, 1000 + pid, it->second, {}};
  });
  std::vector<std::pair<uint32_t, std::string>> got;
  for (auto& t : list) got.push_back({t.pid, t.windowTitle});
  // Case-folded names together, then the title as bytes ("B" before "a"), then pid.
  const std::vector<std::pair<uint32_t, std::string>> want = {{31, "B title"}, {32, "B title"}, {40, "Notepad"},
                                                              {30, "a title"}, {20, "Shown"},   {10, "Zeta"}};
  EXPECT_EQ(got, want);
  // The last entry is pid 10, for which the callback gave 1000 + 10.
  EXPECT_EQ(list.back().creationTime, 1010u);

  // 600 qualifying processes: the first 512 found.
  std::vector<WindowCandidate> many;
  // Names and titles are all equal, so the order in the list falls to the pid.
  for (uint32_t pid = 1; pid <= 600; ++pid) many.push_back({pid, true, "w"});
  auto capped = collect_capture_targets(many, {}, [](uint32_t) -> std::optional<ProcessTarget> {
    return ProcessTarget{0, 1, "app", {}};
  });
  ASSERT_EQ(capped.size(), 512u);
  EXPECT_EQ(capped.front().pid, 1u);
  EXPECT_EQ(capped.back().pid, 512u);
}

TEST(CaptureTargets, TitlesAreCleaned) {
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, written EF BF BD; the valid text around
  // it stays.
  EXPECT_EQ(clean_window_title("Звонок \xFF ok"), "Звонок \xEF\xBF\xBD ok");
  // Each of the three bytes is replaced on its own, so one encoded surrogate gives three
  // replacement characters.
  EXPECT_EQ(clean_window_title("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx") << "an encoded surrogate";
  const std::string astral = "\xF0\x9F\x8E\xA4";  // two UTF-16 units
  std::string long_title;
  for (int i = 0; i < 600; ++i) long_title += astral;
  // The limit counts UTF-16 units, not bytes or characters: 1,023 / 2 gives 511 whole pairs, and
  // the one unit left over is not filled with half a character. At 4 bytes each that is 2,044
  // bytes.
  EXPECT_EQ(clean_window_title(long_title).size(), 511u * 4) << "1,023 units hold 511 of them";
  EXPECT_EQ(clean_window_title(std::string(2000, 'a')).size(), 1023u);
}

TEST(CaptureTargets, InspectionOfRealProcesses) {
  const auto own = target_of(::getpid());
  char exe[4096] = {};
  // readlink() does not end its result with a zero; the cleared buffer and the byte held back
  // supply it.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(own.executableName, std::string(exe).substr(std::string(exe).rfind('/') + 1));
  // 100 ns units since 1601: the test started within the last day.
  const uint64_t now = 116444736000000000ull + static_cast<uint64_t>(std::time(nullptr)) * 10000000ull;
  // std::time() counts whole seconds, so 2 s of slack (20,000,000 units) keep a process started
  // just now from seeming to come from the future. The lower bound is one day: 86,400 s of
  // 10,000,000 units.
  EXPECT_LE(own.creationTime, now + 20000000ull);
  EXPECT_GT(own.creationTime, now - 864000000000ull);
  EXPECT_EQ(target_of(::getpid()).creationTime, own.creationTime) << "the same process reads the same each time";

  // A child that ended but was not reaped yet, and one that is gone.
  const pid_t zombie = test::spawn({"true"});
  ASSERT_GT(zombie, 0);
  // Waits up to 5 s for the child to exit. In the stat file the state letter follows the name in
  // parentheses, so ") Z" marks a zombie.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    if (s.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  auto ended = inspect_process(static_cast<uint32_t>(zombie));
  ASSERT_TRUE(failed(ended));
  EXPECT_EQ(error_of(ended).code, CaptureErrorCode::TargetUnavailable);
  EXPECT_EQ(error_of(ended).message, "Выбранное приложение уже закрыто");
  ::waitpid(zombie, nullptr, 0);
  // Only after waitpid() has the pid left the process table. Until then the inspection finds the
  // process and reports it as closed, hence the two different messages.
  auto gone = inspect_process(static_cast<uint32_t>(zombie));
  ASSERT_TRUE(failed(gone));
  EXPECT_EQ(error_of(gone).message, "Приложение закрыто или недоступно (0x80070003)");
}

TEST(CaptureTargets, MatchesAndRelations) {
  auto own = target_of(::getpid());
  auto p = inspect_process(::getpid());
  ASSERT_FALSE(failed(p));
  const auto& info = std::get<InspectedProcess>(p);
  ProcessTarget t = own;
  EXPECT_TRUE(target_matches_process(t, info));
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which plain char may hold.
  for (char& c : t.executableName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(target_matches_process(t, info)) << "ASCII letters compare without case";
  t.executableName += "x";
  EXPECT_FALSE(target_matches_process(t, info));
  t = own;
  t.creationTime += 1;
  EXPECT_FALSE(target_matches_process(t, info)) << "a reused pid has another creation time";

  // Two children of the same parent: each is related to the test, but neither is an ancestor of
  // the other.
  const pid_t a = test::spawn({"sleep", "30"});
  const pid_t b = test::spawn({"sleep", "30"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const auto ta = target_of(static_cast<uint32_t>(a)), tb = target_of(static_cast<uint32_t>(b));
  struct Case {
    const char* name;
    ProcessTarget x, y;
    bool related;
  };
  for (const Case& c : {Case{"itself", own, own, true}, Case{"studio and its child", own, ta, true},
                        Case{"child and studio", ta, own, true}, Case{"two siblings", ta, tb, false}}) {
    auto r = targets_share_tree(c.x, c.y);
    ASSERT_FALSE(failed(r)) << c.name << ": " << error_of(r).message;
    EXPECT_EQ(std::get<bool>(r), c.related) << c.name;
  }
  ProcessTarget restarted = ta;
  // One second earlier than the real creation time, as if the list had been made from a former
  // process with this pid. The result must be an error, not a plain "unrelated".
  restarted.creationTime -= 10000000;
  auto r = targets_share_tree(restarted, own);
  ASSERT_TRUE(failed(r));
  EXPECT_EQ(error_of(r).code, CaptureErrorCode::TargetChanged);
  EXPECT_EQ(error_of(r).message, "Приложение перезапущено; обновите список источников");
  EXPECT_TRUE(process_in_tree(static_cast<uint32_t>(a), own.pid, own.creationTime));
  EXPECT_FALSE(process_in_tree(static_cast<uint32_t>(a), tb.pid, tb.creationTime));
  test::terminate(a);
  test::terminate(b);

  // Snapshots that lie: a parent chain back into itself, and a process missing from it.
  processes::ParentMap cycle{{own.pid, own.pid}};
  // 999999 is not on the chain, and own.pid is its own parent, so a walk upwards would never end.
  // The answer has to be an error, since false would pass the trees off as independent.
  auto looped = is_tree_ancestor(cycle, 999999, 0, own.pid, own.creationTime);
  ASSERT_TRUE(failed(looped));
  EXPECT_EQ(error_of(looped).message, "Не удалось проверить независимость деревьев приложений");
  // The map is empty, so the descendant itself cannot be found and nothing can be said about its
  // parents.
  auto missing = is_tree_ancestor({}, 999999, 0, own.pid, own.creationTime);
  ASSERT_TRUE(failed(missing));
  EXPECT_EQ(error_of(missing).message, "Дерево выбранных приложений изменилось; обновите список");
  // The supposed ancestor is one unit younger than the descendant. The map is still the cyclic
  // one, yet the answer is a plain false, so the ages settle it.
  auto younger = is_tree_ancestor(cycle, own.pid, own.creationTime + 1, own.pid, own.creationTime);
  ASSERT_FALSE(failed(younger));
  EXPECT_FALSE(std::get<bool>(younger)) << "a descendant older than its ancestor is none";
}

}  // namespace
}  // namespace vz
