// The pieces of the generated command list (ipc/commands/<area>.h, ipc/command_list.h): a command's kind,
// its argument keys with their types, and the list's entries. A body reads its arguments through its
// command's keys (ctx.arg(cmd::audio_seek::positionMs)), so a key or type that the list does not declare
// does not compile.
#pragma once

#include <string_view>

namespace vz {

enum class CommandKind { Sync, Async };

// A required argument of type T: missing or malformed refuses the call.
template <class T>
struct RequiredArg {
  std::string_view key;
};

// An optional argument of type T: missing or null reads as none.
template <class T>
struct OptionalArg {
  std::string_view key;
};

struct ListedCommand {
  std::string_view name;
  CommandKind kind;
  bool pending;  // called by the user interface, native body still to come
};

}  // namespace vz
