// Child processes for tests: run a program (never through a shell) with a time limit, or keep one running.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vz::test {

struct RunResult {
  int exit_code = -1;  // -1 when killed for taking too long or when it could not start
  bool timed_out = false;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the time limit; extra_env entries are added to the environment.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(30),
              const std::map<std::string, std::string>& extra_env = {});

// Starts argv in the background with its standard output connected to a pipe (read end returned in
// *stdout_fd when not null; otherwise output goes to /dev/null). Returns the pid or -1.
pid_t spawn(const std::vector<std::string>& argv, int* stdout_fd = nullptr,
            const std::map<std::string, std::string>& extra_env = {}, const std::string& log_file = {});

// Starts a shell command outside this process's tree: a shell starts it in the background and exits, so
// init adopts it (as it does another application's player). Answers its pid (-1 when it did not start)
// once the process runs `program` (up to 5 s: until its exec is done it cannot be read).
pid_t spawn_orphan(const std::string& command, const std::string& program);

// SIGTERM, then SIGKILL after `grace`; reaps the child.
void terminate(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// A fresh private folder under the system's temporary folder; removed by remove_tree.
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

}  // namespace vz::test
