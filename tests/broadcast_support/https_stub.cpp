/*
 * Runs a Python HTTPS server as a child process and talks to it through files in one temporary
 * folder. The constructor makes the certificates with openssl, writes the route and request files,
 * starts the server and learns its port from a file. After that, set_routes replaces the route
 * file, while requests and clear_requests read and empty the request log.
 */
#include "broadcast_support/https_stub.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vz::testing {

HttpsStub::HttpsStub() : dir_("vz-https-stub-") {
  const auto d = dir_.path();
  auto p = [&](const char* name) { return (d / name).string(); };
  const auto log = d / "openssl.log";
  {
    std::ofstream ext(d / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  }
  // The order matters: the first step makes the authority's key and certificate, the second the
  // server's key and signing request, and the third needs both to sign server.pem.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       p("ca.key"),
       "-out",
       p("ca.pem"),
       "-days",
       "2",
       "-subj",
       "/CN=Zodudu Test Authority",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
       "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")},
  };
  for (const auto& step : steps)
    if (run_program(step, std::chrono::seconds(30), log) != 0)
      throw std::runtime_error("openssl failed: " + read_text_file(log));
  // The route file and an empty request log are in place before the server starts, since both
  // paths are passed to it.
  set_routes(nlohmann::json::object());
  std::ofstream(d / "requests.log").close();
  process_ = ChildProcess({"python3", VZ_HTTPS_STUB_SCRIPT, p("routes.json"), p("requests.log"), p("server.pem"),
                           p("server.key"), p("port")},
                          d / "server.log");
  // Python and its TLS module take seconds to start on a loaded machine; a stub that stops is seen at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until) {
    std::string text = read_text_file(d / "port");
    if (!text.empty()) {
      port_ = static_cast<uint16_t>(std::stoi(text));
      break;
    }
    // Leaving the loop here keeps port_ at 0, so the check below throws at once with the server's
    // log instead of waiting out the 90 seconds.
    if (!process_.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port_ == 0 || !wait_for_port(port_, std::chrono::seconds(30)))
    throw std::runtime_error("HTTPS stub did not start: " + read_text_file(d / "server.log"));
}

HttpsStub::~HttpsStub() { process_.stop(); }

void HttpsStub::set_routes(const nlohmann::json& routes) {
  const auto tmp = dir_.path() / "routes.json.tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << routes.dump();
  }
  // A rename within one folder replaces the file in a single step, so a reader finds either the
  // old routes or the new ones, not a half-written file.
  std::filesystem::rename(tmp, dir_.path() / "routes.json");
}

std::vector<nlohmann::json> HttpsStub::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_text_file(dir_.path() / "requests.log"));
  std::string line;
  // With exceptions turned off in parse, a line that is not valid JSON becomes a discarded value
  // in the result instead of a throw.
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

void HttpsStub::clear_requests() { std::ofstream(dir_.path() / "requests.log", std::ios::trunc).close(); }

}  // namespace vz::testing
