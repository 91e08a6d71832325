// A child zodudu-driver for integration tests: one JSON request per line in, one answer per line out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vz::test {

// The driver built next to the tests (VZ_DRIVER overrides it).
std::string driver_path();

class DriverClient {
 public:
  // Starts the driver; `env` entries are set in its environment on top of the test's own (an empty value
  // removes the variable). Its standard error goes to `stderr_file` when given, else to the test's.
  explicit DriverClient(const std::map<std::string, std::string>& env = {}, const std::string& stderr_file = {},
                        const std::string& path = driver_path());
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;
  ~DriverClient();

  // Writes one request line without waiting for its answer.
  void send(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object(),
            std::string_view window = "main");
  void send_line(std::string line);
  // The next answer line, parsed (answers read while finishing stay available) ({"ok":…} or {"err":"…"}); none when the limit passes or the driver ended.
  std::optional<nlohmann::json> read_answer(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // send + read_answer; throws std::runtime_error when no answer comes in time.
  nlohmann::json call(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object(),
                      std::string_view window = "main", std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends the input and waits for the driver to exit; its exit status, or -1 when it had to be killed.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string buffer_;
};

}  // namespace vz::test
