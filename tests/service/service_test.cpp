// The service's web endpoints against a local HTTPS server: the HTTP client's rules, the capped JSON
// reader, the station profile check and the PRO API key check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "service/pro_api.h"
#include "service/service_client.h"
#include "broadcast_support/child_process.h"
#include "broadcast_support/https_stub.h"
#include "platform/http/http_client.h"

using namespace vz;
using namespace vz::service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vz::testing::HttpsStub;

namespace {

// One HTTPS stub serves the whole suite, and each test starts with no routes and no recorded
// requests. The environment variables that point the service code at the stub are process-wide, so
// a test that changes one puts it back before its expectations run.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stub_ = new HttpsStub();
    // The tests depend on the host and authority being read again at each call: some swap these
    // variables between two requests and expect the second to behave differently.
    setenv("VZ_SERVICE_WEB_HOST", stub_->host().c_str(), 1);
    setenv("VZ_CA_FILE", stub_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete stub_;
    stub_ = nullptr;
  }
  void SetUp() override {
    // Without this reset, an answer left by an earlier test could satisfy a later one, and the
    // checks on the number of recorded requests would count old traffic.
    stub_->set_routes(Json::object());
    stub_->clear_requests();
  }
  // Replaces the whole route table with this single path, so a second call drops the first route.
  // A test that needs several paths at once calls set_routes itself.
  static void route(const std::string& path, Json answer) { stub_->set_routes(Json{{path, std::move(answer)}}); }
  static Json ok_json(const std::string& body) { return Json{{"status", 200}, {"body", body}}; }

  // Static because SetUpTestSuite runs before any fixture object exists, and gtest builds a new
  // fixture object for each test.
  static HttpsStub* stub_;
};
HttpsStub* ServiceTest::stub_ = nullptr;

// A JSON text of exactly n bytes.
std::string json_of_size(size_t n) { return "{\"p\":\"" + std::string(n - 8, 'x') + "\"}"; }

TEST_F(ServiceTest, ClientSendsUserAgentAndVerifiesTheAuthority) {
  route("/ping", ok_json("{}"));
  http::Request req;
  req.url = service_url("/ping");
  req.body_cap = 100;
  http::Result r = http::perform(req);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 200);
  ASSERT_EQ(stub_->requests().size(), 1u);
  EXPECT_EQ(stub_->requests()[0]["headers"]["User-Agent"], "Velvicast-Zodudu/1.0.0");

  // Without the test authority the server's certificate is not trusted: no answer at all.
  setenv("VZ_CA_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  // The request is the one that has just succeeded, so the authority file is the only difference
  // between the two outcomes.
  http::Result untrusted = http::perform(req);
  // Restored before the assertions: a failing ASSERT leaves the test at once and would otherwise
  // hand the wrong authority to the tests after it.
  setenv("VZ_CA_FILE", stub_->ca_file().c_str(), 1);
  EXPECT_FALSE(untrusted.response);
  ASSERT_TRUE(untrusted.failure);
  EXPECT_EQ(untrusted.failure->kind, http::FailureKind::Transport);

  // A name the certificate does not carry fails the host-name check.
  req.url = "https://127.0.0.2:" + std::to_string(stub_->port()) + "/ping";
  EXPECT_FALSE(http::perform(req).response);
}

TEST_F(ServiceTest, ClientRefusesPlainHttpAndDoesNotFollowRedirects) {
  http::Request plain;
  plain.url = "http://" + stub_->host() + "/ping";
  plain.body_cap = 10;
  EXPECT_FALSE(http::perform(plain).response);
  EXPECT_THAT(stub_->requests(), IsEmpty());

  route("/moved", Json{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}, {"body", ""}});
  http::Request moved;
  moved.url = service_url("/moved");
  moved.body_cap = 10;
  // max_redirects is left at its default here, so the 302 itself comes back as the response
  // instead of an error.
  http::Result r = http::perform(moved);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 302);
  // A single recorded request shows that /elsewhere was never asked for.
  EXPECT_EQ(stub_->requests().size(), 1u);
  // The capped reader, not perform, turns a status such as 302 into an error, and its text carries
  // the number.
  EXPECT_EQ(read_body_capped(*r.response, 10).error_text(), "Velvicast вернул HTTP 302.");
}

TEST_F(ServiceTest, ClientFollowsRedirectsOnlyWhenAskedAndOnlyToHttps) {
  // Both hops must exist at the same time, hence one table instead of route(). The first Location
  // is relative and has to be resolved against the stub's host.
  stub_->set_routes(
      Json{{"/moved", {{"status", 302}, {"headers", {{"Location", "/ping"}}}, {"body", ""}}},
           {"/ping", {{"status", 200}, {"body", "pong"}, {"headers", {{"X-Answer", "42"}}}}},
           {"/to-plain",
            {{"status", 301}, {"headers", {{"Location", "http://" + stub_->host() + "/ping"}}}, {"body", ""}}}});
  http::Request req;
  req.url = service_url("/moved");
  req.body_cap = 100;
  req.max_redirects = 3;
  http::Result r = http::perform(req);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(r.response->body, "pong");
  // Only /ping sends X-Answer, so finding it proves that the headers belong to the final answer
  // and not to the redirect.
  EXPECT_THAT(r.response->headers, ::testing::Contains(std::pair<std::string, std::string>("X-Answer", "42")));

  // max_redirects is still 3, so the refusal comes from the target's scheme and not from an
  // exhausted redirect count.
  req.url = service_url("/to-plain");
  EXPECT_FALSE(http::perform(req).response);  // an https-only request never goes to plain http
}

struct BodyCase {
  const char* name;
  Json route;
  // Passed both to send and to read_body_capped, so the two stages work with the same limit.
  size_t cap;
  std::string expected_error;  // "" when the value is read
};

TEST_F(ServiceTest, CappedReaderTellsStatusSizeReadAndFormat) {
  // 4 MiB is 4194304 bytes. json_of_size spends 8 of them on the braces, key and quotes, so the
  // "exactly cap" body holds 4194296 x characters, and one more byte must be refused.
  const size_t cap = 4 * 1024 * 1024;
  // Size can be refused in two ways: from the declared length alone (4194305 announced, 2 bytes
  // sent), or by the bytes that arrive when no length is declared. "cut short" sends 5 of 100
  // announced bytes, which is a read failure and not a format error. Whitespace around one JSON
  // value is accepted, a second value is not.
  const std::vector<BodyCase> cases = {
      {"exactly cap", ok_json(json_of_size(cap)), cap, ""},
      {"one over cap", ok_json(json_of_size(cap + 1)), cap, "Ответ Velvicast слишком большой."},
      {"declared over cap", Json{{"status", 200}, {"body", "{}"}, {"content_length", cap + 1}}, cap,
       "Ответ Velvicast слишком большой."},
      {"no declared length, over cap",
       Json{{"status", 200}, {"body", json_of_size(cap + 10)}, {"content_length", nullptr}}, cap,
       "Ответ Velvicast слишком большой."},
      {"cut short", Json{{"status", 200}, {"body", "{\"a\":"}, {"content_length", 100}}, cap,
       "Не удалось прочитать ответ Velvicast."},
      {"status 500", Json{{"status", 500}, {"body", "{}"}}, cap, "Velvicast вернул HTTP 500."},
      {"html page", ok_json("<html><body>hi</body></html>"), cap, "Velvicast вернул неожиданный формат ответа."},
      {"two values", ok_json("{} {}"), cap, "Velvicast вернул неожиданный формат ответа."},
      {"whitespace around", ok_json(" \n[1, 2] \t"), cap, ""},
  };
  for (const auto& c : cases) {
    route("/body", c.route);
    auto client = build_service_http_client(std::chrono::seconds(20));
    ASSERT_TRUE(client.ok());
    http::Request req;
    req.url = service_url("/body");
    auto sent = client->send(req, c.cap);
    // Even an oversized or truncated answer yields a response here; the problem is reported by the
    // reader below.
    ASSERT_TRUE(sent.response) << c.name;
    auto body = read_body_capped(*sent.response, c.cap);
    EXPECT_EQ(body.error_text(), c.expected_error) << c.name;
    EXPECT_EQ(body.ok(), c.expected_error.empty()) << c.name;
  }
}

TEST_F(ServiceTest, TotalTimeLimitEndsASlowAnswer) {
  setenv("VZ_STATION_CHECK_TIMEOUT_MS", "500", 1);
  // The body would pass the profile check if it were waited for, so the failure can only come from
  // the 500 ms limit running out before the 3000 ms delay.
  route("/users/slow/status.json", Json{{"status", 200}, {"body", "{\"port\":1}"}, {"delay_ms", 3000}});
  auto r = check_station_profile("slow");
  unsetenv("VZ_STATION_CHECK_TIMEOUT_MS");
  EXPECT_EQ(r.error_text(), "Не удалось подтвердить станцию через HTTPS Velvicast");
}

struct ProfileCase {
  std::string body;
  // Empty when the answer's "online" can't be read as an integer; the profile as a whole still
  // counts as confirmed.
  std::optional<bool> online;
  uint64_t streams;
};

TEST_F(ServiceTest, StationProfileReadsOnlineAndStreams) {
  // "port" has to be present but may be null. "online" must be a JSON integer that fits a signed
  // 64-bit value: above zero is true, zero or less is false. So 1.0, true and "1" give no value,
  // and 9223372036854775808 is one past the largest accepted number. The stream count is the
  // array's length, or 0 when the array is absent.
  const std::vector<ProfileCase> cases = {
      {R"({"port":8000,"online":1,"streams":[{},{}]})", true, 2},
      {R"({"port":null,"online":0})", false, 0},
      {R"({"port":1,"online":-4,"streams":{}})", false, 0},
      {R"({"port":1,"online":true})", std::nullopt, 0},
      {R"({"port":1,"online":1.5})", std::nullopt, 0},
      {R"({"port":1,"online":1.0})", std::nullopt, 0},
      {R"({"port":1,"online":"1"})", std::nullopt, 0},
      {R"({"port":1,"online":9223372036854775808})", std::nullopt, 0},
      {R"({"port":1,"online":9223372036854775807})", true, 0},
  };
  for (const auto& c : cases) {
    route("/users/abc_1/status.json", ok_json(c.body));
    auto p = check_station_profile("abc_1");
    ASSERT_TRUE(p.ok()) << c.body << " " << p.error_text();
    EXPECT_EQ(p->online, c.online) << c.body;
    EXPECT_EQ(p->public_streams, c.streams) << c.body;
  }
  auto reqs = stub_->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"], "/users/abc_1/status.json");
  EXPECT_EQ(reqs[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(reqs[0]["headers"]["User-Agent"], "Velvicast-Zodudu/1.0.0");
}

TEST_F(ServiceTest, StationProfileFailures) {
  // 404 has its own message while 503 gets the general one. Valid JSON without a "port" at the top
  // level is refused, even when "online" and "streams" look right or an array wraps the object.
  // The last case declares 2097153 bytes, one over 2 MiB, so the profile's limit is lower than the
  // 4 MiB used in the reader test.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"status", 404}, {"body", "{}"}}, "Станция с таким логином не найдена"},
      {ok_json(R"({"online":1,"streams":[1]})"), "Velvicast не подтвердил профиль станции"},
      {ok_json(R"([{"port":1}])"), "Velvicast не подтвердил профиль станции"},
      {Json{{"status", 503}, {"body", "{}"}}, "Velvicast вернул HTTP 503."},
      {ok_json("not json"), "Velvicast вернул неожиданный формат ответа."},
      {Json{{"status", 200}, {"body", "{}"}, {"content_length", 2 * 1024 * 1024 + 1}},
       "Ответ Velvicast слишком большой."},
  };
  for (const auto& [answer, message] : cases) {
    route("/users/abc_1/status.json", answer);
    EXPECT_EQ(check_station_profile("abc_1").error_text(), message) << answer.dump();
  }
}

TEST_F(ServiceTest, StationProfileWithoutServer) {
  // Nothing listens on a port that was just found free, so the connection itself fails.
  setenv("VZ_SERVICE_WEB_HOST", ("127.0.0.1:" + std::to_string(vz::testing::free_local_port())).c_str(), 1);
  auto r = check_station_profile("abc_1");
  setenv("VZ_SERVICE_WEB_HOST", stub_->host().c_str(), 1);
  EXPECT_EQ(r.error_text(), "Не удалось подтвердить станцию через HTTPS Velvicast");
}

TEST_F(ServiceTest, ProApiRequestOnTheWire) {
  route("/ru/api/my-station_1", ok_json(R"({"tracks":[],"count":0})"));
  // The key mixes characters that would break a query string if sent raw, plus a two-byte UTF-8
  // letter.
  auto r = check_pro_api_key("my-station_1", "k y&=+Ж");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_THAT(r.value(), ElementsAre("count", "tracks"));  // byte order, not the answer's order
  auto reqs = stub_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  // Form encoding: the space becomes +, so the real + must become %2B to stay distinct, and Ж
  // becomes its bytes %D0%96. The key travels in the query while the action goes in the body.
  EXPECT_EQ(reqs[0]["path"], "/ru/api/my-station_1?apikey=k+y%26%3D%2B%D0%96");
  EXPECT_EQ(reqs[0]["body"], "act=library_list");
  EXPECT_EQ(reqs[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0]["headers"]["User-Agent"], "Velvicast-Zodudu/1.0.0");
}

TEST_F(ServiceTest, ProApiAnswers) {
  struct Case {
    std::string body;
    std::vector<std::string> fields;
    std::string error;
  };
  // An "error" holding text means refusal, but null or false leaves it an ordinary field that is
  // listed with the others. Answers that are not objects are accepted with no fields. Names sort
  // by byte, so "B" (0x42) comes before "a" (0x61).
  const std::vector<Case> cases = {
      {R"({"error":"bad key"})",
       {},
       "Velvicast отклонил запрос PRO API. Проверьте логин станции, API-ключ и права доступа."},
      {R"({"error":null,"items":[]})", {"error", "items"}, ""},
      {R"({"error":false})", {"error"}, ""},
      {R"({"b":1,"B":2,"a":3})", {"B", "a", "b"}, ""},
      {R"([1,2])", {}, ""},
      {R"("text")", {}, ""},
      {"null", {}, ""},
  };
  for (const auto& c : cases) {
    route("/ru/api/abc", ok_json(c.body));
    auto r = check_pro_api_key("abc", "key");
    EXPECT_EQ(r.error_text(), c.error) << c.body;
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.body;
      EXPECT_EQ(r.value(), c.fields) << c.body;
    }
  }
  route("/ru/api/abc", Json{{"status", 301}, {"headers", {{"Location", "https://elsewhere/"}}}, {"body", ""}});
  EXPECT_EQ(check_pro_api_key("abc", "key").error_text(), "Velvicast вернул HTTP 301.");
}

TEST_F(ServiceTest, ProApiRefusesBadInputBeforeSending) {
  std::string cyrillic_key;
  // Ж takes two bytes in UTF-8, so 256 letters reach the 512-byte limit exactly, and the extra "k"
  // below makes 513. The limit counts bytes, not characters.
  for (int i = 0; i < 256; ++i) cyrillic_key += "Ж";  // 512 bytes
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{" abc", "key"}, "Некорректный логин станции"},
      {{std::string(65, 'a'), "key"}, "Некорректный логин станции"},
      {{"abc", ""}, "Некорректный PRO API-ключ"},
      {{"abc", std::string(513, 'k')}, "Некорректный PRO API-ключ"},
      {{"abc", cyrillic_key + "k"}, "Некорректный PRO API-ключ"},
      {{"abc", "a\tb"}, "Некорректный PRO API-ключ"},
      {{"abc", "a\nb"}, "Некорректный PRO API-ключ"},
  };
  for (const auto& [args, message] : cases)
    EXPECT_EQ(check_pro_api_key(args.first, args.second).error_text(), message) << args.first << "/" << args.second;
  // The refusals happen locally: no request reached the stub for any of the cases.
  EXPECT_THAT(stub_->requests(), IsEmpty());

  // The other side of both limits: a 64-byte login and a 512-byte key are accepted. The key is
  // measured before encoding, since the Cyrillic one grows to 1536 characters in the URL.
  route("/ru/api/" + std::string(64, 'a'), ok_json("{}"));
  EXPECT_TRUE(check_pro_api_key(std::string(64, 'a'), cyrillic_key).ok());
  route("/ru/api/abc", ok_json("{}"));
  EXPECT_TRUE(check_pro_api_key("abc", std::string(512, 'k')).ok());
}

TEST_F(ServiceTest, ProApiWithoutServer) {
  setenv("VZ_SERVICE_WEB_HOST", ("127.0.0.1:" + std::to_string(vz::testing::free_local_port())).c_str(), 1);
  auto r = check_pro_api_key("abc", "key");
  setenv("VZ_SERVICE_WEB_HOST", stub_->host().c_str(), 1);
  EXPECT_EQ(r.error_text(), "Velvicast недоступен или соединение было прервано");
}

}  // namespace

namespace {

// A test process that ends without running its destructors (a crash, a kill on its time limit) does
// not leave its HTTPS server behind.
TEST(HttpsStubHarness, TheServerEndsWithTheProcessThatStartedIt) {
  // Carries the stub's port number from the child to the parent.
  int ports[2];
  ASSERT_EQ(pipe(ports), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ports[0]);
    // Stays 0 if the stub throws while starting, which the parent reports as a failed start.
    uint16_t port = 0;
    try {
      auto* stub = new HttpsStub();  // never deleted: the process ends as if killed
      port = stub->port();
    } catch (...) {}
    (void)!write(ports[1], &port, sizeof port);
    // _exit skips static destructors and exit handlers, and keeps the child from returning into
    // the test runner and running further tests.
    _exit(0);
  }
  // The parent has to drop its own write end, or the read below would block forever if the child
  // died before writing.
  close(ports[1]);
  uint16_t port = 0;
  ASSERT_EQ(read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(ports[0]);
  // Reaps the child, so it is certain to be gone before the ten seconds start.
  waitpid(child, nullptr, 0);
  ASSERT_NE(port, 0) << "the stub did not start in the child";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool listening = true;
  // The server may end a little after its parent, so the port is polled about every 100 ms and the
  // loop stops as soon as nobody answers.
  while (listening && std::chrono::steady_clock::now() < until) {
    listening = vz::testing::wait_for_port(port, std::chrono::milliseconds(1));
    if (listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(listening) << "the HTTPS stub outlived the process that started it";
}

}  // namespace
