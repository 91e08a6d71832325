// The command vocabulary: every command name with its kind and body.
#pragma once

#include <string_view>
#include <unordered_map>

#include "ipc/command_frame.h"

namespace vz {

class CommandTable {
 public:
  // A body runs the frame: reads its arguments from the context and answers. An asynchronous body runs
  // as a task of the async runtime and may wait for work on the blocking pool (run_blocking).
  using Body = Reply (*)(CallCtx&);
  enum class Kind { Sync, Async };
  struct Entry {
    Kind kind;
    Body body;
  };

  void sync(std::string_view name, Body body) { entries_[name] = Entry{Kind::Sync, body}; }
  void async(std::string_view name, Body body) { entries_[name] = Entry{Kind::Async, body}; }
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
