// The update check, the download and the backup through the dispatcher, against a local HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "audio/engine.h"
#include "audio/prelisten.h"
#include "audio/transition_preview.h"
#include "broadcast_support/child_process.h"
#include "broadcast_support/https_stub.h"
#include "driver_support/driver_client.h"
#include "fixture_support.h"
#include "ipc/app_context.h"
#include "ipc/dispatcher.h"
#include "microphone/microphone_engine.h"
#include "platform/audio_io/null_backend.h"
#include "support/wav.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using updater::update_error;

// Commands go through the dispatcher just as a call from the main page would, inside this process.
// The stub is shared by the suite, while the folder and the states are new for each test. start()
// returns at once, call() waits for the reply, and ok() also expects success and parses it.
class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new testing::HttpsStub();
    ::setenv("VZ_CA_FILE", https_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() { delete https_; }

  // The environment belongs to the whole process and outlives a test. Without this reset, a 1000
  // ms limit set by one test, or its dead service address, would carry over to the next.
  void SetUp() override {
    ::setenv("VZ_SERVICE_WEB_HOST", https_->host().c_str(), 1);
    ::unsetenv("VZ_UPDATE_CHECK_TIMEOUT_MS");
    ::unsetenv("VZ_UPDATE_DOWNLOAD_TIMEOUT_MS");
    ::unsetenv("VZ_UPDATE_DOWNLOAD_TOTAL_TIMEOUT_MS");
    // Both data folders point into the temporary folder, so backups land there and the test for an
    // installed copy does not see the real user's folders.
    dir_ = std::make_unique<testing::TempDir>("vz-update-");
    ::setenv("LOCALAPPDATA", (dir_->path() / "local").c_str(), 1);
    ::setenv("APPDATA", (dir_->path() / "roaming").c_str(), 1);
    // Only the updater's state is set up here; the install test adds the audio engines it needs
    // itself.
    app_.states.emplace<UpdateState>();
    https_->clear_requests();
  }

  // The promise is shared with the reply callback because the answer may come after this function
  // has returned. A promise cannot be copied, so the callback holds a pointer to it.
  std::future<Reply> start(const std::string& name, json args = json::object()) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto fut = answer->get_future();
    CommandCall c{name, std::move(args), "main", &app_, [answer](Reply r) { answer->set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(std::move(c))) << name;
    return fut;
  }
  Reply call(const std::string& name, json args = json::object()) {
    auto fut = start(name, std::move(args));
    // A reply that never comes turns into a failed one after 60 s, so the test fails instead of
    // hanging.
    if (fut.wait_for(60s) != std::future_status::ready) return Reply{false, "no answer"};
    return fut.get();
  }
  json ok(const std::string& name, json args = json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    // A failed command is recorded and gives null, so the test goes on and its later comparisons
    // show what was missing.
    return r.ok ? json::parse(r.text) : json();
  }
  // Waits until the server has received `count` requests: a started call is then under way and holds
  // the updater until the server answers.
  static void wait_for_requests(size_t count) {
    // Counts the requests since the last clear_requests(), so callers clear them before starting
    // the call. A fatal assertion leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const auto until = std::chrono::steady_clock::now() + 30s;
    size_t seen = https_->requests().size();
    while (seen < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      seen = https_->requests().size();
    }
    ASSERT_GE(seen, count) << "requests received in 30 s: " << seen;
  }

  std::string url(const char* path) const { return "https://" + https_->host() + path; }
  json offer(const std::string& version, const std::string& address) const {
    return json{{"/", {{"status", 200}, {"body", json{{"version", version}, {"url", address}}.dump()}}}};
  }
  // A candidate 1.0.1 accepted, and the installer route serving `bytes`.
  void offer_download(const std::string& bytes, json route = json::object()) {
    // The address is offered with a plain blank, yet the request arrives with %20, so the route
    // below uses the encoded form.
    https_->set_routes(offer("1.0.1", url("/lib/Velvicast Zodudu.exe")));
    ASSERT_EQ(ok("studio_update_check")["version"], "1.0.1");
    const auto file = dir_->path() / "served";
    test::write_bytes(file, bytes);
    // `route` may set its own status or length, which lets a case announce a wrong size. A
    // content_length of null counts as present and stays null: the size is then not announced at
    // all.
    route["body_file"] = file.string();
    if (!route.contains("status")) route["status"] = 200;
    if (!route.contains("content_length")) route["content_length"] = bytes.size();
    https_->set_routes(json{{"/lib/Velvicast%20Zodudu.exe", route}});
    // Forgets the check's request, so the download is the first one counted.
    https_->clear_requests();
  }

  static testing::HttpsStub* https_;
  // The states in app_ are declared later and so destroyed before this folder is removed.
  std::unique_ptr<testing::TempDir> dir_;
  AppContext app_;
};
testing::HttpsStub* UpdateServiceTest::https_ = nullptr;

TEST_F(UpdateServiceTest, CheckSendsExactlyItsRequestWithoutUserAgent) {
  https_->set_routes(offer("1.0.1", url("/lib/Velvicast Zodudu.exe")));
  json status = ok("studio_update_check");
  EXPECT_EQ(status["version"], "1.0.1");
  EXPECT_EQ(status["ready"], false);
  auto requests = https_->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::cout << "check request: " << requests[0].dump() << "\n";
  EXPECT_EQ(requests[0]["method"], "GET");
  // The stub reports the path together with its query.
  EXPECT_EQ(requests[0]["path"], "/?to=api&act=app_getStudioVersion");
  // JSON objects are equal only with the same keys and values, in whatever order. An additional
  // header, such as User-Agent, would fail here.
  EXPECT_EQ(requests[0]["headers"],
            (json{{"Host", https_->host()}, {"Accept", "application/json"}, {"Cache-Control", "no-cache"}}));
}

// The routes come from a function because the stub's host and port are known only once it runs,
// while the cases are built before that.
struct CheckCase {
  const char* name;
  std::function<json(const std::string& host)> routes;
  std::string expected;  // an error text, or "=" and the offered version ("=" alone: none offered)
};
// ctest shows the case's name.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Takes only the parameter interface, since the fixture already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class UpdateCheckAnswers : public UpdateServiceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckAnswers, RefusedInTheirOrder) {
  const auto& c = GetParam();
  https_->set_routes(c.routes(https_->host()));
  Reply r = call("studio_update_check");
  // The leading "=" separates the cases that succeed from those that expect an error text.
  if (c.expected.rfind("=", 0) == 0) {
    ASSERT_TRUE(r.ok) << r.text;
    const json status = json::parse(r.text);
    if (c.expected == "=")
      EXPECT_TRUE(status["version"].is_null());
    else
      EXPECT_EQ(status["version"], c.expected.substr(1));
  } else {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.expected);
    // A failed check leaves no candidate behind.
    EXPECT_TRUE(ok("studio_update_status")["version"].is_null());
  }
}

// Keys in `extra` replace the defaults, so a case can change the status or add a delay to an
// otherwise normal answer.
json answer(const std::string& body, json extra = json::object()) {
  json route{{"status", 200}, {"body", body}};
  route.update(extra);
  return json{{"/", route}};
}
std::string manifest(const std::string& version, const std::string& address) {
  return json{{"version", version}, {"url", address}}.dump();
}
std::string installer(const std::string& host) { return "https://" + host + "/lib/Velvicast%20Zodudu.exe"; }
// A valid answer padded with blanks inside the object to exactly `size` bytes.
std::string padded(const std::string& host, size_t size) {
  // The blanks go in after the opening brace, where JSON allows them, so only the size changes.
  // `size` must not be below the length of the plain answer: the subtraction is unsigned and would
  // wrap to a huge count.
  std::string body = manifest("1.0.1", installer(host));
  body.insert(1, size - body.size(), ' ');
  return body;
}

// Cases with two faults fix the order of the checks. "v2" with a foreign address gives the version
// error, so the version's form is checked first. Version 0.9 with a wrong path gives the address
// error, so the address is checked before the version is compared with the running one. The size
// limit is 128 KiB: 131,072 bytes pass and 131,073 do not. An accepted version is shown as it was
// sent, "1.1" and not "1.1.0".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckAnswers,
    ::testing::Values(
        CheckCase{"TooLargeAnnounced", [](auto& h) { return answer(padded(h, 131'073)); },
                  update_error("UPD-CHECK-SIZE")},
        CheckCase{"TooLargeUnannounced",
                  [](auto& h) {
                    // Without an announced length the limit can only be noticed while the body is
                    // being read.
                    return answer(padded(h, 131'073), json{{"content_length", nullptr}});
                  },
                  update_error("UPD-CHECK-SIZE")},
        CheckCase{"ExactlyTheLimit", [](auto& h) { return answer(padded(h, 131'072)); }, "=1.0.1"},
        CheckCase{
            "DuplicateKey",
            [](auto& h) { return answer(R"({"version":"1.0.1","version":"1.0.2","url":")" + installer(h) + R"("})"); },
            update_error("UPD-CHECK-FORMAT")},
        CheckCase{"NotJson", [](auto&) { return answer("<html>"); }, update_error("UPD-CHECK-FORMAT")},
        CheckCase{"MissingUrl", [](auto&) { return answer(R"({"version":"1.0.1"})"); },
                  update_error("UPD-CHECK-FORMAT")},
        CheckCase{"TrailingValue", [](auto& h) { return answer(manifest("1.0.1", installer(h)) + " {}"); },
                  update_error("UPD-CHECK-FORMAT")},
        CheckCase{"BadVersion", [](auto& h) { return answer(manifest("1.0.01", installer(h))); },
                  update_error("UPD-CHECK-VERSION")},
        CheckCase{"BadVersionAndAddress", [](auto&) { return answer(manifest("v2", "https://elsewhere/x.exe")); },
                  update_error("UPD-CHECK-VERSION")},
        CheckCase{"OtherHost", [](auto&) { return answer(manifest("1.0.1", installer("127.0.0.2:1"))); },
                  update_error("UPD-CHECK-ADDRESS")},
        CheckCase{"PlainHttp",
                  [](auto& h) { return answer(manifest("1.0.1", "http://" + h + "/lib/Velvicast%20Zodudu.exe")); },
                  update_error("UPD-CHECK-ADDRESS")},
        CheckCase{"OtherPathOlderVersion",
                  [](auto& h) { return answer(manifest("0.9", "https://" + h + "/lib/Velvicast.exe")); },
                  update_error("UPD-CHECK-ADDRESS")},
        CheckCase{"Status404",
                  [](auto& h) {
                    // The body would be a valid offer, so it is the status alone that refuses it.
                    return json{{"/", {{"status", 404}, {"body", padded(h, 200)}}}};
                  },
                  update_error("UPD-CHECK-HTTP") + "\nHTTP: 404"},
        CheckCase{"SameVersion", [](auto& h) { return answer(manifest("1.0.0", installer(h))); }, "="},
        CheckCase{"OlderVersion", [](auto& h) { return answer(manifest("0.9.9", installer(h))); }, "="},
        CheckCase{"TwoPartVersion", [](auto& h) { return answer(manifest("1.1", installer(h))); }, "=1.1"},
        CheckCase{"ByteOrderMark", [](auto& h) { return answer("\xEF\xBB\xBF" + manifest("1.0.1", installer(h))); },
                  "=1.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a silent server, a second command during a check, and an address where nothing listens.
TEST_F(UpdateServiceTest, TimeoutsConnectionsAndTheBusyState) {
  ::setenv("VZ_UPDATE_CHECK_TIMEOUT_MS", "1000", 1);
  // The answer comes after 3 s, well past the 1 s limit set above.
  https_->set_routes(answer(manifest("1.0.1", installer(https_->host())), json{{"delay_ms", 3000}}));
  EXPECT_EQ(call("studio_update_check").text, update_error("UPD-CHECK-TIMEOUT"));

  // A second check while the first waits for its answer is refused at once; the first goes on.
  ::unsetenv("VZ_UPDATE_CHECK_TIMEOUT_MS");
  https_->set_routes(answer(manifest("1.0.1", installer(https_->host())), json{{"delay_ms", 1500}}));
  https_->clear_requests();
  auto first = start("studio_update_check");
  // Only once the request has arrived is the first check sure to hold the updater; otherwise the
  // call below could get in before it.
  ASSERT_NO_FATAL_FAILURE(wait_for_requests(1));
  EXPECT_EQ(call("studio_update_check").text, update_error("UPD-BUSY"));
  EXPECT_EQ(call("studio_update_download").text, update_error("UPD-BUSY"));
  // The refused calls must not have disturbed the check that was under way: it still ends with its
  // offer.
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  Reply done = first.get();
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(json::parse(done.text)["version"], "1.0.1");

  ::setenv("VZ_SERVICE_WEB_HOST", ("127.0.0.1:" + std::to_string(testing::free_local_port())).c_str(), 1);
  // The port was free a moment ago, so the connection is refused and does not run into a time
  // limit.
  EXPECT_EQ(call("studio_update_check").text, update_error("UPD-CHECK-CONNECTION"));
}

// A server that sends its answer one byte every 2 s never stalls long enough for the per-read limit:
// the check's limit is for the whole request, and so is the download's; neither leaves the updater busy.
TEST_F(UpdateServiceTest, ATricklingServerIsGivenUpWithinTheWholeLimit) {
  ::setenv("VZ_UPDATE_CHECK_TIMEOUT_MS", "3000", 1);
  // At one byte every 2 s the whole answer would take more than two minutes, while bytes keep
  // arriving all along.
  https_->set_routes(
      answer(manifest("1.0.1", installer(https_->host())), json{{"chunk_size", 1}, {"chunk_delay_ms", 2000}}));
  const auto t0 = std::chrono::steady_clock::now();
  auto check = start("studio_update_check");
  ASSERT_EQ(check.wait_for(60s), std::future_status::ready) << "the check was still reading";
  // Far above the 3 s limit to allow for a loaded machine, yet far below the time the full answer
  // needs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  // Running out of time in the middle of the body gives the connection error, unlike the silent
  // server above, which gives UPD-CHECK-TIMEOUT.
  EXPECT_EQ(check.get().text, update_error("UPD-CHECK-CONNECTION"));
  ::unsetenv("VZ_UPDATE_CHECK_TIMEOUT_MS");
  https_->set_routes(answer(manifest("1.0.1", installer(https_->host()))));
  EXPECT_EQ(ok("studio_update_check")["version"], "1.0.1");  // not busy

  ::setenv("VZ_UPDATE_DOWNLOAD_TOTAL_TIMEOUT_MS", "3000", 1);
  // At 64 bytes a second, the 3 s limit ends the download after some 200 bytes, though no single
  // wait is long.
  offer_download(test::fixture_program(), json{{"chunk_size", 64}, {"chunk_delay_ms", 1000}});
  auto download = start("studio_update_download");
  ASSERT_EQ(download.wait_for(60s), std::future_status::ready) << "the download was still reading";
  EXPECT_EQ(download.get().text, update_error("UPD-DOWNLOAD-TIMEOUT"));
  ::unsetenv("VZ_UPDATE_DOWNLOAD_TOTAL_TIMEOUT_MS");
  EXPECT_EQ(ok("studio_update_status")["ready"], false);
  // Runs a new check as well, so both steps are shown to work again after the failure.
  offer_download(test::fixture_program());
  EXPECT_TRUE(ok("studio_update_download")["ready"]);  // not busy
}

TEST_F(UpdateServiceTest, ThrottledDownloadShowsRisingProgressAndEndsReady) {
  // Without a check there is no candidate, so nothing can be downloaded.
  EXPECT_EQ(call("studio_update_download").text, update_error("UPD-NOT-READY"));
  const std::string program = test::fixture_program();
  // Eight steps of 100 ms, read every 10 ms: a loaded machine that holds this reader back a while still
  // sees most of them.
  offer_download(program, json{{"chunk_size", 1024}, {"chunk_delay_ms", 100}});
  auto download = start("studio_update_download");
  std::vector<uint64_t> seen;
  // The 10 ms wait also paces the loop. Status has to answer while the download runs, since
  // otherwise no progress would be seen at all.
  while (download.wait_for(10ms) != std::future_status::ready) {
    json status = ok("studio_update_status");
    EXPECT_EQ(status["ready"], false);
    // Until the answer's headers are in, the size is not known yet.
    if (!status["total"].is_null()) {
      EXPECT_EQ(status["total"], program.size());
    }
    const uint64_t now = status["downloaded"];
    // Only changed values are kept, so the count below is one of distinct steps and not of polls.
    if (seen.empty() || now != seen.back()) seen.push_back(now);
  }
  Reply r = download.get();
  ASSERT_TRUE(r.ok) << r.text;
  const json final_status = json::parse(r.text);
  std::cout << "download of " << program.size() << " bytes, progress seen:";
  for (auto v : seen) std::cout << " " << v;
  std::cout << "\nfinal status: " << final_status.dump() << "\n";
  // About eight steps are sent; asking for four leaves room for those the reader misses.
  EXPECT_GE(seen.size(), 4u);
  // Progress may stand still but must never go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(final_status["ready"], true);
  EXPECT_EQ(final_status["downloaded"], program.size());
  auto requests = https_->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::cout << "download request: " << requests[0].dump() << "\n";
  EXPECT_EQ(requests[0]["path"], "/lib/Velvicast%20Zodudu.exe");
  // Unlike the check, the download sends no Accept header; again a User-Agent would fail the
  // comparison.
  EXPECT_EQ(requests[0]["headers"], (json{{"Host", https_->host()}, {"Cache-Control", "no-cache"}}));

  // A second download starts by forgetting the first.
  https_->set_routes(json{{"/lib/Velvicast%20Zodudu.exe",
                           {{"status", 200}, {"body_file", (dir_->path() / "served").string()}, {"delay_ms", 800}}}});
  https_->clear_requests();
  // No new check is needed, as the candidate outlives a finished download. The 800 ms delay leaves
  // time to read the status after the old bytes are forgotten and before new ones arrive.
  auto again = start("studio_update_download");
  ASSERT_NO_FATAL_FAILURE(wait_for_requests(1));
  json during = ok("studio_update_status");
  EXPECT_EQ(during["ready"], false);
  EXPECT_EQ(during["downloaded"], 0);
  ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(again.get().ok);
}

// `bytes` is a function, so the content of a case, a quarter of a gigabyte in one of them, is made
// only when that case runs. `route` holds what differs from a normal answer and is passed to
// offer_download.
struct DownloadCase {
  const char* name;
  std::function<std::string()> bytes;
  json route;
  std::string expected;
  // A quarter of a gigabyte on loopback can take over a second on a busy machine; only the stall case
  // needs the short limit to end soon.
  const char* download_timeout_ms = "1000";
};
// ctest shows the case's name.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class UpdateDownloadFailures : public UpdateServiceTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(UpdateDownloadFailures, AnswerTheirCodeAndLeaveNothingReady) {
  const auto& c = GetParam();
  ::setenv("VZ_UPDATE_DOWNLOAD_TIMEOUT_MS", c.download_timeout_ms, 1);
  // Does its own check first, so each case begins with an accepted candidate and fails in the
  // download alone.
  offer_download(c.bytes(), c.route);
  Reply r = call("studio_update_download");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, c.expected);
  json status = ok("studio_update_status");
  EXPECT_EQ(status["ready"], false);
  // The candidate survives a failed download, so the user can try again without a new check.
  EXPECT_EQ(status["version"], "1.0.1");
}

// The first cases fail in the transfer, the later ones only when the complete file is examined.
// The size limit is 256 MiB, or 268,435,456 bytes, and both oversized cases go one byte beyond it.
// Incomplete announces 1000 bytes more than are sent. Stalled sends 2000 bytes and then pauses for
// 5 s against a limit of 1 s. OtherVersion is a sound program that is not the 1.0.1 on offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDownloadFailures,
    ::testing::Values(
        DownloadCase{"Incomplete", test::fixture_program,
                     json{{"content_length", test::fixture_program().size() + 1000}},
                     update_error("UPD-DOWNLOAD-INCOMPLETE")},
        DownloadCase{"OversizedAnnounced", test::fixture_program, json{{"content_length", 268'435'457}},
                     update_error("UPD-DOWNLOAD-SIZE")},
        DownloadCase{"OversizedUnannounced", [] { return std::string(268'435'457, '\0'); },
                     json{{"content_length", nullptr}}, update_error("UPD-DOWNLOAD-SIZE"), "10000"},
        DownloadCase{"Stalled", test::fixture_program, json{{"stall_after", 2000}, {"stall_ms", 5000}},
                     update_error("UPD-DOWNLOAD-TIMEOUT")},
        DownloadCase{"Status503", test::fixture_program, json{{"status", 503}},
                     update_error("UPD-DOWNLOAD-HTTP") + "\nHTTP: 503"},
        DownloadCase{"OtherProduct", [] { return test::with_note_product(test::fixture_program(), "Velvicast Other"); },
                     json::object(), update_error("UPD-FILE-PRODUCT")},
        DownloadCase{"ThirtyTwoBit", [] { return test::as_32_bit(test::fixture_program()); }, json::object(),
                     update_error("UPD-FILE-INVALID")},
        DownloadCase{"SharedLibrary", [] { return test::as_shared_library(test::fixture_program()); }, json::object(),
                     update_error("UPD-FILE-INVALID")},
        DownloadCase{"Truncated", [] { return test::fixture_program().substr(0, 5000); }, json::object(),
                     update_error("UPD-FILE-INVALID")},
        DownloadCase{"OtherVersion", [] { return test::with_note_version(test::fixture_program(), 1, 0, 2, 0); },
                     json::object(), update_error("UPD-FILE-VERSION") + "\nExpected: 1.0.1\nActual: 1.0.2.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateServiceTest, BackupWritesANewFlushedFileEachTime) {
  // The uneven blanks and the newline are deliberate: reading back the same text shows that it is
  // stored byte for byte and not written anew from parsed JSON.
  const std::string doc = "{ \"catalog\" : [ ],\n  \"settings\": {\"a\": 1} }";
  json first = ok("studio_update_backup", json{{"contents", doc}});
  json second = ok("studio_update_backup", json{{"contents", doc}});
  ASSERT_TRUE(first.is_string() && second.is_string());
  std::cout << "backups: " << first << " " << second << "\n";
  EXPECT_NE(first, second);
  for (const auto& path : {first.get<std::string>(), second.get<std::string>()}) {
    const std::filesystem::path p(path);
    // Missing folders have to be created by the backup itself, as the test makes none below
    // "roaming".
    EXPECT_EQ(p.parent_path(), dir_->path() / "roaming" / "com.velvicast.zodudu" / "before-update");
    EXPECT_EQ(p.filename().string().rfind("Zodudu-1.0.0-", 0), 0u);
    EXPECT_EQ(p.extension(), ".vlvcbackup");
    EXPECT_EQ(test::read_bytes(p), doc);
  }
  // A backup must be one JSON object whose "catalog" is a list. Refused are an object or null in
  // its place, a list around the whole, an empty text, a missing catalog, text after the end, and
  // a key given twice.
  for (const char* bad : {R"({"catalog":{}})", R"({"catalog":null})", R"([{"catalog":[]}])", "", R"({"other":[]})",
                          R"({"catalog":[]} x)", R"({"catalog":[], "catalog": 1})"})
    EXPECT_EQ(call("studio_update_backup", json{{"contents", bad}}).text, update_error("UPD-BACKUP")) << bad;
  // Contents that are not a string fail too; which error text comes back is left open here.
  EXPECT_FALSE(call("studio_update_backup", json{{"contents", 5}}).ok);
}

// A copy in the local application data folder's "Velvicast Zodudu" with its uninstaller cannot update itself:
// the headless driver copied there answers UPD-LEGACY without any request to the service.
TEST_F(UpdateServiceTest, AnInstalledCopyRefusesWithoutNetworkTraffic) {
  const auto local = dir_->path() / "local";
  const auto installed = local / "Velvicast Zodudu";
  std::filesystem::create_directories(installed);
  // The real driver is copied because the answer depends on where the running program itself lies,
  // which this test process cannot change for itself.
  std::filesystem::copy_file(test::driver_path(), installed / "zodudu-driver");
  std::filesystem::permissions(installed / "zodudu-driver", std::filesystem::perms(0755));
  // A newer version is on offer, so a check that did reach the service would not end in UPD-LEGACY
  // for want of one.
  https_->set_routes(offer("1.0.1", url("/lib/Velvicast Zodudu.exe")));
  {
    test::DriverClient plain({{"LOCALAPPDATA", local.string()}, {"VZ_SERVICE_WEB_HOST", https_->host()}}, {},
                             (installed / "zodudu-driver").string());
    // The folder alone does not make an installed copy; the same program in the same place counts
    // as portable until the uninstaller lies beside it.
    EXPECT_EQ(plain.call("studio_update_status")["ok"]["installed"], false);  // no uninstaller yet
    plain.finish();
  }
  test::write_bytes(installed / "uninstall", "#!/bin/sh\n");
  https_->clear_requests();
  // A second process is started now that the uninstaller exists, so its answers rest on the
  // complete folder from the start.
  test::DriverClient driver({{"LOCALAPPDATA", local.string()}, {"VZ_SERVICE_WEB_HOST", https_->host()}}, {},
                            (installed / "zodudu-driver").string());
  EXPECT_EQ(driver.call("studio_update_status")["ok"]["installed"], true);
  EXPECT_EQ(driver.call("studio_update_check")["err"], update_error("UPD-LEGACY"));
  EXPECT_EQ(driver.call("studio_update_install")["err"], update_error("UPD-LEGACY"));
  EXPECT_EQ(driver.finish(), 0);
  // The list was cleared just before this driver began, so even a single request from it would
  // show here.
  EXPECT_TRUE(https_->requests().empty());
}

// Every refusal of the gate leaves the studio running: a call that got past it would end this process.
TEST_F(UpdateServiceTest, InstallGateRefusesBusyNotReadyAndAudioInUse) {
  // Works with made-up audio devices, so no sound hardware is needed. The devices are kept for the
  // whole process, so any left over are cleared first.
  audio_io::use_null_backend(true);
  audio_io::clear_null_devices();
  auto out = audio_io::NullOutputDevice::add("Studio Out", {}, true);
  // These are the four states the gate looks at for audio in use, next to the updater's own.
  app_.states.emplace<AudioEngine>();
  app_.states.emplace<MicrophoneEngine>();
  app_.states.emplace<PrelistenEngine>();
  app_.states.emplace<TransitionPreviewEngine>();

  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-NOT-READY"));
  https_->set_routes(answer(manifest("1.0.1", installer(https_->host())), json{{"delay_ms", 1500}}));
  https_->clear_requests();
  auto check = start("studio_update_check");
  ASSERT_NO_FATAL_FAILURE(wait_for_requests(1));
  // During the check the answer is "busy", although nothing is ready either: being busy is looked
  // at first.
  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-BUSY"));
  ASSERT_EQ(check.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-NOT-READY"));  // checked, not downloaded

  offer_download(test::fixture_program());
  // From here on an update is ready, so each refusal below comes from a lock or from audio in use.
  ASSERT_EQ(ok("studio_update_download")["ready"], true);
  // A state held elsewhere is not waited for.
  for (int which = 0; which < 4; ++which) {
    // `held` tells this thread that the lock is taken, `release` tells the holder to let it go.
    // Without the first, the install call could run before the lock is held and pass the gate.
    std::promise<void> held, release;
    std::thread holder([&] {
      // Only the guard chosen by `which` is filled; the optionals keep it locked until the thread
      // function ends.
      std::optional<ManagedState<AudioEngine>::Guard> a;
      std::optional<ManagedState<MicrophoneEngine>::Guard> m;
      std::optional<ManagedState<PrelistenEngine>::Guard> p;
      std::optional<ManagedState<TransitionPreviewEngine>::Guard> t;
      if (which == 0) a.emplace(app_.states.get<AudioEngine>().lock());
      if (which == 1) m.emplace(app_.states.get<MicrophoneEngine>().lock());
      if (which == 2) p.emplace(app_.states.get<PrelistenEngine>().lock());
      if (which == 3) t.emplace(app_.states.get<TransitionPreviewEngine>().lock());
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(call("studio_update_install").text, update_error("UPD-AUDIO-BUSY")) << which;
    // The holder lets go only after the call, so a gate that waited for the lock would not answer
    // within this second.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    // Has to come before join(), as the holder waits for it and would otherwise never end.
    release.set_value();
    holder.join();
  }
  {
    std::promise<void> held, release;
    std::thread holder([&] {
      auto g = app_.states.get<UpdateState>().lock();
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    // The updater's own state held elsewhere gives "busy" and not the audio error.
    EXPECT_EQ(call("studio_update_install").text, update_error("UPD-BUSY"));
    release.set_value();
    holder.join();
  }

  // Music playing, then paused: audio in use; the track plays on.
  const std::string wav = (dir_->path() / "tone.wav").string();
  // The tone lasts 30 s, so it does not run out by itself while the calls below are made.
  test::write_wav(wav, test::tone(440, 30), 2, 44100);
  out->run_clock(1.0);
  ASSERT_TRUE(call("audio_play", json{{"path", wav}, {"cueInMs", nullptr}, {"cueOutMs", nullptr}}).ok);
  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-AUDIO-BUSY"));
  // The refused install has not stopped the music.
  EXPECT_EQ(ok("audio_status")["state"], "playing");
  ASSERT_TRUE(call("audio_pause").ok);
  // A paused track still counts as audio in use; only stopping it ends that.
  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-AUDIO-BUSY"));
  ASSERT_TRUE(call("audio_stop").ok);

  // A caller's capture counts as audio in use until it is stopped.
  auto line = audio_io::NullInputDevice::add("Line In", {48000, 2, audio_io::SampleFormat::I16}, true);
  ASSERT_TRUE(call("mixer_start_caller", json{{"index", 0}, {"source", {{"kind", "device"}, {"name", "Line In"}}}}).ok);
  EXPECT_EQ(call("studio_update_install").text, update_error("UPD-AUDIO-BUSY"));
  // No install call follows: with the update ready and the audio stopped, nothing tested here
  // would hold it back any more.
  ASSERT_TRUE(call("mixer_stop_caller", json{{"index", 0}}).ok);
  out->run_clock(0);
  // The made-up devices would otherwise stay for later tests in this process.
  audio_io::clear_null_devices();
}

}  // namespace
}  // namespace vz
