// zodudu-driver: runs studio commands without a window.
//
// Reads one request per line on standard input, {"window":"main","cmd":"audio_status","args":{}}
// ("window" defaults to "main", "args" to {}), and writes one line per request on standard output, in
// request order: {"ok":VALUE} or {"err":"TEXT"}. Asynchronous commands answer when their work is done;
// later synchronous answers wait for them, so the output order is always the input order. A name that is
// not a command answers "Command NAME not found", as the window shell does. Blank lines are ignored. At
// the end of input the driver waits for every answer and exits with status 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/app_context.h"
#include "ipc/dispatcher.h"
#include "records/json_kit.h"

namespace {

// Holds the answers until every earlier one has been written.
class OrderedOutput {
 public:
  size_t reserve() {
    std::lock_guard lock(mutex_);
    answers_.emplace_back();
    return answers_.size() - 1;
  }

  void answer(size_t slot, std::string line) {
    std::lock_guard lock(mutex_);
    answers_[slot] = std::move(line);
    while (next_ < answers_.size() && answers_[next_]) {
      std::fwrite(answers_[next_]->data(), 1, answers_[next_]->size(), stdout);
      std::fputc('\n', stdout);
      answers_[next_].reset();
      ++next_;
    }
    std::fflush(stdout);
    if (next_ == answers_.size()) all_written_.notify_all();
  }

  void wait_all() {
    std::unique_lock lock(mutex_);
    all_written_.wait(lock, [this] { return next_ == answers_.size(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_written_;
  std::vector<std::optional<std::string>> answers_;
  size_t next_ = 0;
};

std::string ok_line(const std::string& json) { return "{\"ok\":" + json + "}"; }
std::string err_line(const std::string& text) { return "{\"err\":" + vz::to_json(text) + "}"; }

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  auto app = std::make_unique<vz::AppContext>();
  vz::register_managed_states(app->states);
  OrderedOutput out;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const size_t slot = out.reserve();
    vz::CommandCall call;
    try {
      vz::Json request = vz::Json::parse(line);
      if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
        throw std::runtime_error("a request is an object with a \"cmd\" text");
      call.name = request["cmd"].get<std::string>();
      if (auto w = request.find("window"); w != request.end() && w->is_string()) call.window = w->get<std::string>();
      // Moved, not copied: the frame refuses arguments nested too deeply, and a copy would recurse first.
      if (auto a = request.find("args"); a != request.end() && !a->is_null()) call.args = std::move(*a);
    } catch (const std::exception& e) {
      out.answer(slot, err_line(std::string("invalid request: ") + e.what()));
      continue;
    }
    const std::string name = call.name;
    call.app = app.get();
    call.respond = [&out, slot](vz::Reply reply) {
      out.answer(slot, reply.ok ? ok_line(reply.text) : err_line(reply.text));
    };
    if (!vz::dispatch_command(std::move(call))) out.answer(slot, err_line(vz::command_not_found_text(name)));
  }
  out.wait_all();
  app.reset();
  return 0;
}
