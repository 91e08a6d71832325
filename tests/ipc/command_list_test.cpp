// The studio's command table against the generated command list: the same names with the same kinds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc/command_list.h"
#include "ipc/command_table.h"

namespace vz {
namespace {

// A pending entry must be absent from the table, and the others must be found with the same kind.
// The null check is an ASSERT because the next line reads `entry->kind`.
TEST(CommandList, EveryListedCommandIsRegisteredWithItsKind) {
  const CommandTable& table = command_table();
  for (const ListedCommand& listed : cmd::kListedCommands) {
    const CommandTable::Entry* entry = table.find(listed.name);
    if (listed.pending) {
      EXPECT_EQ(entry, nullptr) << listed.name << " has its body now: remove `pending` from its list entry";
      continue;
    }
    ASSERT_NE(entry, nullptr) << listed.name << " is listed but has no body in src/ipc/*_commands.cpp";
    EXPECT_EQ(entry->kind, listed.kind) << listed.name;
  }
}

TEST(CommandList, EveryRegisteredCommandIsListed) {
  std::set<std::string> listed;
  for (const ListedCommand& c : cmd::kListedCommands)
    if (!c.pending) listed.emplace(c.name);
  // The loop below catches a registered name that is not listed. The count catches the opposite, a
  // listed name with no registration, as the two totals then differ.
  size_t registered = 0;
  command_table().for_each([&](std::string_view name, const CommandTable::Entry&) {
    ++registered;
    EXPECT_TRUE(listed.count(std::string(name))) << name << " is registered but not in src/ipc/commands/*.toml";
  });
  EXPECT_EQ(registered, listed.size());
}

}  // namespace
}  // namespace vz
