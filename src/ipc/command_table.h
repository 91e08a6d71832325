// The command vocabulary: every command name with its kind and body. The names and kinds come from the
// command list (src/ipc/commands/*.toml, generated into ipc/commands/<area>.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "ipc/command_frame.h"

namespace vz {

class CommandTable {
 public:
  // A body runs the frame: reads its arguments from the context and answers. An asynchronous body runs
  // as a task of the async runtime and may wait for work on the blocking pool (run_blocking).
  using Body = Reply (*)(CallCtx&);
  // Runs when an asynchronous call is dispatched, before its task is started, with the call's place in
  // the order; what it gives is held by the call (CallCtx::held) until its task and the work the task
  // hands on let go of it. A command uses it to make its call known to calls asked after it at once.
  using Announce = std::shared_ptr<void> (*)(uint64_t order);
  using Kind = CommandKind;
  struct Entry {
    Kind kind;
    Body body;
    Announce announce = nullptr;
  };

  // Registers a listed command (a tag of ipc/commands/<area>.h): its name and kind come from the list.
  template <class Command>
  void add(Body body) {
    entries_[Command::name] = Entry{Command::kind, body};
  }
  template <class Command>
  void add(Body body, Announce announce) {
    entries_[Command::name] = Entry{Command::kind, body, announce};
  }
  // Registers by name; only tests build tables of their own this way (the studio's table is checked
  // against the list by the suite).
  void sync(std::string_view name, Body body) { entries_[name] = Entry{Kind::Sync, body}; }
  void async(std::string_view name, Body body) { entries_[name] = Entry{Kind::Async, body}; }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, entry] : entries_) f(name, entry);
  }
  const Entry* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  size_t size() const { return entries_.size(); }

 private:
  // Names are the string literals of the registering code; they live for the whole process.
  std::unordered_map<std::string_view, Entry> entries_;
};

// The table of every command of the studio, built once.
const CommandTable& command_table();

}  // namespace vz
