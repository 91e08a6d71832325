// The Commons search and thumbnails against a local HTTPS server with its own certificate authority.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <thread>

#include "broadcast_support/https_stub.h"
#include "cover_lookup/commons_search.h"

namespace vz::cover_lookup {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Encodes bytes for the stub's body_base64 routes and for the data addresses the tests expect.
std::string base64(const std::string& bytes) {
  // Base64 writes 4 characters for every started group of 3 bytes, and EVP_EncodeBlock adds a
  // terminating zero. For 4 bytes that is 4 × 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the terminating zero, so this cuts it off; 4 input bytes end as
  // 8 characters.
  out.resize(static_cast<size_t>(n));
  return out;
}

// The first bytes of a PNG picture of the given size: what the picture check reads.
std::string png(uint32_t width, uint32_t height) {
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // stop.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // Width comes first, then height, each as four bytes with the highest first: 320 becomes 00 00
  // 01 40.
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  b += std::string("\x08\x02\0\0\0\x90\x77\x53\xDE", 9);
  b += std::string(64, '\0');
  return b;
}

// The lookup talks to a local HTTPS stub, which it finds through environment variables, and reads
// the time from now_. Tests set the stub's routes, move now_ forward by hand and then check the
// answers together with the requests the stub recorded. Waiting times and cache ages are thus
// tested without sleeping.
class CommonsServer : public ::testing::Test {
 protected:
  // These are set after lookup_ has been constructed, so they work only because the lookup reads
  // them later. The thumbnail host is the same stub under the name localhost, which makes it a
  // second, different host for address checks.
  void SetUp() override {
    ::setenv("VZ_CA_FILE", stub_.ca_file().c_str(), 1);
    ::setenv("VZ_COMMONS_HOST", stub_.host().c_str(), 1);
    ::setenv("VZ_COMMONS_UPLOAD_HOST", stub_.host().c_str(), 1);
    ::setenv("VZ_COMMONS_THUMBNAIL_HOST", ("localhost:" + std::to_string(stub_.port())).c_str(), 1);
    ::setenv("VZ_SERVICE_WEB_HOST", "velvicast.example", 1);
  }
  // Environment variables belong to the whole process, so they are removed to keep later tests
  // from looking for this stub.
  void TearDown() override {
    for (const char* v : {"VZ_CA_FILE", "VZ_COMMONS_HOST", "VZ_COMMONS_UPLOAD_HOST", "VZ_COMMONS_THUMBNAIL_HOST",
                          "VZ_SERVICE_WEB_HOST"})
      ::unsetenv(v);
  }

  // An acceptable page whose thumbnail is served by the stub at /wikipedia/commons/<id>.png.
  Json page(int64_t id, const std::string& thumb_host = "") const {
    const std::string host = thumb_host.empty() ? stub_.host() : thumb_host;
    // The empty LicenseUrl does no harm because CC0 needs no address.
    return Json{{"pageid", id},
                {"title", "File:Cover " + std::to_string(id) + ".png"},
                {"imageinfo",
                 {{{"mime", "image/png"},
                   {"thumburl", "https://" + host + "/wikipedia/commons/" + std::to_string(id) + ".png"},
                   {"thumbwidth", 320},
                   {"thumbheight", 320},
                   {"descriptionurl", "https://" + stub_.host() + "/wiki/File:Cover.png"},
                   {"extmetadata",
                    {{"Artist", {{"value", "Anna"}}},
                     {"LicenseShortName", {{"value", "CC0"}}},
                     {"LicenseUrl", {{"value", ""}}}}}}}}};
  }
  // Builds pages with consecutive ids: answer(10, 2) holds 10 and 11.
  Json answer(int64_t first, int count) const {
    Json pages = Json::array();
    for (int i = 0; i < count; ++i) pages.push_back(page(first + i));
    return Json{{"batchcomplete", true}, {"query", {{"pages", pages}}}};
  }
  void serve(const Json& search_route, Json more = Json::object()) {
    // The search route is written last, so it replaces any entry for the same path in more.
    more["/w/api.php"] = search_route;
    stub_.set_routes(more);
  }
  void serve_answer(const Json& body, Json more = Json::object()) { serve({{"body", body.dump()}}, std::move(more)); }
  // The recorded path includes the query string, so requests are counted by how the path begins.
  size_t requests_to(const std::string& path_prefix) const {
    size_t n = 0;
    for (const Json& r : stub_.requests())
      if (r["path"].get<std::string>().rfind(path_prefix, 0) == 0) ++n;
    return n;
  }
  std::string search_error(std::string_view query) {
    // Three seconds exceed the required pause of two, so calls in a row are not refused for coming
    // too soon.
    now_ += 3s;
    auto r = lookup_.search(query);
    // Success is turned into text as well, so one string comparison covers both outcomes and a
    // surprise success shows its count.
    return r.ok() ? "(covers: " + std::to_string(r.value().size()) + ")" : r.error_text();
  }

  // lookup_ is declared last because its clock reads now_ through this. Members are destroyed in
  // reverse order, so the stub and the time outlive the lookup.
  vz::testing::HttpsStub stub_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  CommonsCoverLookup lookup_{[this] { return now_; }};
};

TEST_F(CommonsServer, SendsTheExactRequestAndAnswersTheCovers) {
  serve_answer(answer(10, 2));
  // Control characters and spaces around the text are removed, while the dash and the bar inside
  // it must reach the server encoded.
  auto r = lookup_.search("\x01  Queen – Live|Aid  \x7F");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const auto reqs = stub_.requests();
  // One request in total: searching does not download the thumbnails.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"],
            "/w/api.php?action=query&format=json&formatversion=2&generator=search&gsrnamespace=6&gsrlimit=12"
            "&gsrsearch=Queen+%E2%80%93+Live%7CAid&prop=imageinfo&iiprop=url%7Cmime%7Cextmetadata&iiurlwidth=320"
            "&iiurlheight=320&iiextmetadatafilter=Artist%7CCredit%7CLicenseShortName%7CLicenseUrl&maxlag=5");
  EXPECT_EQ(reqs[0]["headers"]["User-Agent"], "Velvicast-Zodudu/1.0.0 (https://velvicast.example)");
  ASSERT_EQ(r.value().size(), 2u);
  // The credit is empty because the page has none, and the licence address is the fixed one for
  // CC0.
  EXPECT_EQ(r.value()[0], (CommonsCover{10, "File:Cover 10.png", "Anna", "", "CC0",
                                        "https://creativecommons.org/publicdomain/zero/1.0/",
                                        "https://" + stub_.host() + "/wiki/File:Cover.png"}));
  EXPECT_EQ(lookup_.cached_hits(), 2u);
}

TEST_F(CommonsServer, CutsTheTextAndRefusesTooShortOnes) {
  serve_answer(answer(1, 1));
  // The length is judged after cleaning, so the second text counts as a single letter.
  for (const std::string& q : {std::string("a"), std::string("\x01 a \x02\t"), std::string("   "), std::string("")})
    EXPECT_EQ(lookup_.search(q).error_text(), "Введите хотя бы два символа для поиска изображений.") << q;
  // The time has not moved since the refusals above, so a refused text does not start the
  // two-second wait.
  EXPECT_TRUE(lookup_.search("аб").ok());  // two letters of two bytes each
  now_ += 3s;
  ASSERT_TRUE(lookup_.search(std::string(300, 'x')).ok());
  const std::string path = stub_.requests().back()["path"];
  // "&prop=" directly after the 240 letters proves that the text was cut there and nothing more
  // was sent.
  EXPECT_NE(path.find("&gsrsearch=" + std::string(240, 'x') + "&prop="), std::string::npos);
}

TEST_F(CommonsServer, SpacesSearchesByTwoSeconds) {
  serve_answer(answer(1, 1));
  ASSERT_TRUE(lookup_.search("first").ok());
  now_ += 1500ms;
  EXPECT_EQ(lookup_.search("second").error_text(), "Подождите две секунды перед следующим поиском.");
  // Still inside the waiting time, yet the answer is about length: that check comes before the
  // spacing check.
  EXPECT_EQ(lookup_.search("x").error_text(), "Введите хотя бы два символа для поиска изображений.");
  // 1.5 s + 0.5 s is exactly two seconds, which is enough. The refusals in between did not restart
  // the wait.
  now_ += 500ms;
  EXPECT_TRUE(lookup_.search("third").ok());  // 2 seconds after the first
  EXPECT_EQ(stub_.requests().size(), 2u);
  // A search that fails still counts as the last one.
  serve({{"status", 500}, {"body", "{}"}});
  now_ += 2s;
  EXPECT_EQ(lookup_.search("fourth").error_text(), "Wikimedia Commons не смог выполнить запрос. Повторите позже.");
  now_ += 1s;
  EXPECT_EQ(lookup_.search("fifth").error_text(), "Подождите две секунды перед следующим поиском.");
}

TEST_F(CommonsServer, AnswersTheServiceErrorsWithTheirTexts) {
  struct Case {
    const char* name;
    Json route;
    std::string error;
  };
  // A redirect is not followed and counts as a failed request. Size is checked both ways: a
  // declared length above the cap is refused even though the body has two bytes, and an undeclared
  // body is measured as it arrives. An answer shorter than declared is an error too. An "error"
  // key is enough to fail the search, even when it is null and a valid query stands beside it.
  const std::vector<Case> cases = {
      {"503",
       {{"status", 503}, {"body", "{}"}},
       "Wikimedia Commons временно ограничил запросы. Повторите поиск позже."},
      {"429",
       {{"status", 429}, {"body", "{}"}},
       "Wikimedia Commons временно ограничил запросы. Повторите поиск позже."},
      {"500", {{"status", 500}, {"body", "{}"}}, "Wikimedia Commons не смог выполнить запрос. Повторите позже."},
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", "https://" + stub_.host() + "/other"}}}, {"body", ""}},
       "Wikimedia Commons не смог выполнить запрос. Повторите позже."},
      {"body one byte over",
       {{"body", std::string(kSearchAnswerCap + 1, ' ')}},
       "Ответ Wikimedia Commons слишком большой."},
      {"body one byte over, undeclared",
       {{"body", std::string(kSearchAnswerCap + 1, ' ')}, {"content_length", nullptr}},
       "Ответ Wikimedia Commons слишком большой."},
      {"declared too long",
       {{"body", "{}"}, {"content_length", kSearchAnswerCap + 1}},
       "Ответ Wikimedia Commons слишком большой."},
      {"declared longer than sent",
       {{"body", "{}"}, {"content_length", 100}},
       "Не удалось получить ответ Wikimedia Commons."},
      {"not json", {{"body", "<html>maintenance</html>"}}, "Wikimedia Commons прислал неподдерживаемый ответ."},
      {"error answer",
       {{"body", R"({"error":{"code":"maxlag"}})"}},
       "Поиск Wikimedia Commons временно недоступен. Попробуйте позже."},
      {"error null",
       {{"body", R"({"error":null,"query":{"pages":[]}})"}},
       "Поиск Wikimedia Commons временно недоступен. Попробуйте позже."},
  };
  for (const Case& c : cases) {
    serve(c.route);
    EXPECT_EQ(search_error("query"), c.error) << c.name;
  }
  // An answer without a query means that nothing was found, which is not an error.
  serve_answer(Json{{"batchcomplete", true}});
  EXPECT_EQ(search_error("query"), "(covers: 0)");
  serve({{"body", std::string(500000, '[') + std::string(500000, ']')}});  // deep nesting never crashes
  EXPECT_EQ(search_error("query"), "(covers: 0)");
  serve_answer(Json{{"query", {{"pages", {page(1), page(2)}}}}});
  ASSERT_EQ(search_error(std::string(1, 'q') + "q"), "(covers: 2)");  // exactly the cap still reads

  ::setenv("VZ_COMMONS_HOST", "127.0.0.1:1", 1);  // nothing listens there
  // The same lookup_ follows the changed variable, so the host is read for each search and not
  // kept from an earlier one.
  EXPECT_EQ(search_error("query"), "Не удалось связаться с Wikimedia Commons. Проверьте сеть.");
  ::setenv("VZ_COMMONS_HOST", "bad host name", 1);
  // No address can be built from a name with spaces, so this has its own text, apart from the
  // network error above.
  EXPECT_EQ(search_error("query"), "Не удалось подготовить поиск");
}

TEST_F(CommonsServer, FetchesEachThumbnailOnceFromTheCache) {
  const std::string image = png(320, 200);
  // The first route declares its type with a parameter, which must not spoil the match with PNG;
  // the second declares no type at all.
  serve_answer(answer(5, 2), {{"/wikipedia/commons/5.png",
                               {{"body_base64", base64(image)}, {"headers", {{"Content-Type", "image/png; q=1"}}}}},
                              {"/wikipedia/commons/6.png", {{"body_base64", base64(image)}}}});
  ASSERT_TRUE(lookup_.search("covers").ok());
  const std::string expected = "data:image/png;base64," + base64(image);
  auto first = lookup_.thumbnail(5);
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.value(), expected);
  EXPECT_EQ(requests_to("/wikipedia/commons/5.png"), 1u);
  // One second short of the 900 a hit may be used.
  now_ += 899s;
  EXPECT_EQ(lookup_.thumbnail(5).value(), expected);
  EXPECT_EQ(requests_to("/wikipedia/commons/5.png"), 1u);  // the second call reached no server
  EXPECT_EQ(lookup_.thumbnail(6).value(), expected);       // no declared type: judged by the bytes
  // The age is now exactly 900 s and the hit is refused, although its picture has already been
  // fetched.
  now_ += 1s;
  EXPECT_EQ(lookup_.thumbnail(5).error_text(), "Результат поиска устарел. Повторите поиск.");
  // An id that no search returned gets the same answer as an expired one.
  EXPECT_EQ(lookup_.thumbnail(77).error_text(), "Результат поиска устарел. Повторите поиск.");
}

TEST_F(CommonsServer, RefusesThumbnailsThatAreNotSmallPictures) {
  const std::string host2 = "localhost:" + std::to_string(stub_.port());
  Json pages = Json::array();
  // Only page 6 points to the second host, and all six must pass the search so that each refusal
  // below comes from the thumbnail step.
  for (int id = 1; id <= 6; ++id) pages.push_back(page(id, id == 6 ? host2 : ""));
  serve_answer(Json{{"query", {{"pages", pages}}}},
               {{"/wikipedia/commons/1.png",
                 {{"body_base64", base64(png(320, 200))}, {"headers", {{"Content-Type", "image/jpeg"}}}}},
                {"/wikipedia/commons/2.png", {{"body", "<html>not a picture</html>"}}},
                {"/wikipedia/commons/3.png", {{"body_base64", base64(png(5000, 10))}}},
                {"/wikipedia/commons/4.png", {{"body", std::string(kThumbnailCap + 1, 'x')}}},
                {"/wikipedia/commons/5.png", {{"status", 503}, {"body", ""}}},
                {"/wikipedia/commons/6.png", {{"body_base64", base64(png(16, 16))}}}});
  auto found = lookup_.search("covers");
  ASSERT_TRUE(found.ok()) << found.error_text();
  ASSERT_EQ(found.value().size(), 6u);  // the thumbnail host is the second accepted host
  const std::string unsupported = "Wikimedia Commons прислал неподдерживаемое изображение.";
  EXPECT_EQ(lookup_.thumbnail(1).error_text(), unsupported);  // declared JPEG, bytes of a PNG
  EXPECT_EQ(lookup_.thumbnail(2).error_text(), unsupported);
  // The page promised 320 by 320, but the picture's own header says 5000 wide, and the header
  // decides.
  EXPECT_EQ(lookup_.thumbnail(3).error_text(), unsupported);
  // The body is no picture either, but the size limit is reported first.
  EXPECT_EQ(lookup_.thumbnail(4).error_text(), "Ответ Wikimedia Commons слишком большой.");
  EXPECT_EQ(lookup_.thumbnail(5).error_text(), "Wikimedia Commons временно ограничил запросы. Повторите поиск позже.");
  EXPECT_EQ(lookup_.thumbnail(6).value(), "data:image/png;base64," + base64(png(16, 16)));
}

TEST_F(CommonsServer, FetchesThumbnailsOneAtATime) {
  const std::string image = base64(png(8, 8));
  serve_answer(answer(1, 2), {{"/wikipedia/commons/1.png", {{"body_base64", image}, {"delay_ms", 600}}},
                              {"/wikipedia/commons/2.png", {{"body_base64", image}, {"delay_ms", 600}}}});
  // Thumbnails are fetched by the ids of cached hits, so a search has to come first.
  ASSERT_TRUE(lookup_.search("covers").ok());
  const auto start = std::chrono::steady_clock::now();
  // Either thread may go first; the total is the same, because the second has to wait for the
  // first to finish.
  std::thread other([this] { EXPECT_TRUE(lookup_.thumbnail(2).ok()); });
  EXPECT_TRUE(lookup_.thumbnail(1).ok());
  other.join();
  // Each answer takes 600 ms; one after the other they cannot end sooner than 1,200 ms after the start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(CommonsServer, NeverKeepsMoreThanThirtyTwoHits) {
  std::vector<size_t> sizes;
  for (int search = 0; search < 9; ++search) {
    // Each round brings eight new ids, 1 to 8, then 9 to 16 and so on, so the cache grows by eight
    // and no hit replaces an earlier one.
    serve_answer(answer(1 + search * 8, 8));
    now_ += 2s;
    ASSERT_TRUE(lookup_.search("covers").ok()) << search;
    sizes.push_back(lookup_.cached_hits());
  }
  // Eight more than 32 would not fit, so the fifth search empties the cache and starts again at 8.
  // Age plays no part here, as the nine rounds take only 18 seconds.
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 16, 24, 32, 8, 16, 24, 32, 8}));
  // Hits 900 seconds old leave the cache at the next search.
  now_ += 900s;
  serve_answer(answer(500, 1));
  ASSERT_TRUE(lookup_.search("covers").ok());
  // The eight hits of the last round are gone and only the new one is left.
  EXPECT_EQ(lookup_.cached_hits(), 1u);
}

}  // namespace
}  // namespace vz::cover_lookup
