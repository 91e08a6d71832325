// The rules of the Commons search that need no server: text cleaning, licences, page selection, addresses.
#include <gtest/gtest.h>

#include "cover_lookup/commons_search.h"
#include "cover_lookup/web_address.h"

namespace vz::cover_lookup {
namespace {

using Json = nlohmann::json;

// One acceptable page of a search answer; tests change what they need.
Json page(int64_t id) {
  // The author comes wrapped in a link and the licence address uses http, so the parser has to
  // clean both. The extra braces make imageinfo an array of one object, which the tests reach with
  // [0].
  return Json{{"pageid", id},
              {"title", "File:Cover " + std::to_string(id) + ".jpg"},
              {"imageinfo",
               {{{"mime", "image/jpeg"},
                 {"thumburl", "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/C.jpg/320px-C.jpg"},
                 {"thumbwidth", 320},
                 {"thumbheight", 240},
                 {"descriptionurl", "https://commons.wikimedia.org/wiki/File:Cover.jpg"},
                 {"extmetadata",
                  {{"Artist", {{"value", "<a href=\"//commons.wikimedia.org/wiki/User:Anna\">Anna</a>"}}},
                   {"Credit", {{"value", "Own work"}}},
                   {"LicenseShortName", {{"value", "CC BY-SA 4.0"}}},
                   {"LicenseUrl", {{"value", "http://creativecommons.org/licenses/by-sa/4.0"}}}}}}}}};
}

Json answer(const std::vector<Json>& pages) { return Json{{"query", {{"pages", pages}}}}; }

// Runs the parser on a complete answer. The time passed in is simply the present one, as no test
// here looks at it.
std::vector<CommonsSearchHit> hits_of(const std::vector<Json>& pages) {
  return parse_commons_pages(answer(pages), std::chrono::steady_clock::now());
}

TEST(DecodeHtmlText, DropsMarkupDecodesFourEntitiesAndTrims) {
  // Each row is text, length limit and expected result. "&amp;" is decoded before "&quot;", so
  // "&amp;quot;" ends as a plain quote, while "&lt;" stays as written. A lone ">" is dropped,
  // leaving both spaces around it, and an unclosed "<" removes the rest. The limit counts only
  // kept characters: in the last row the tags and the control character are free, so a limit of 2
  // gives "xy".
  const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
      {"<a href=\"x\">Anna <b>Smith</b></a>", 600, "Anna Smith"},
      {"Tom &amp;quot;T&amp;quot; &amp; Jerry", 600, "Tom \"T\" & Jerry"},
      {"1 &lt; 2 &#39;x&#39;&nbsp;y", 600, "1 &lt; 2 'x' y"},
      {"\n  Anna\r\n\t", 600, "Anna"},
      {"a > b", 600, "a  b"},
      {"Name <unclosed", 600, "Name"},
      {"abcdef", 3, "abc"},
      {"<i>x</i>\x01yz", 2, "xy"},
  };
  for (const auto& [text, limit, expected] : cases) EXPECT_EQ(decode_html_text(text, limit), expected) << text;
}

TEST(AcceptCommonsLicense, OffersOnlyFreelyReusableImages) {
  const std::string by = "https://creativecommons.org/licenses/by/4.0";
  // CC0 and public domain need no address. An attribution licence needs a version number and an
  // https address under /licenses/ on creativecommons.org, without another port or a user name.
  // Several refused names are paired with a valid address, which shows that a good address cannot
  // rescue a wrong name; NC and ND variants fail this way.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"CC0", "", true},
      {"cc0", "", true},
      {"Public domain", "", true},
      {"CC BY 4.0", by, true},
      {"CC BY-SA 3.0", "https://creativecommons.org/licenses/by-sa/3.0/", true},
      {"CC BY-NC 4.0", "https://creativecommons.org/licenses/by-nc/4.0", false},
      {"CC BY-SA-ND 2.0", by, false},
      {"CC BY-NC-SA 2.0", by, false},
      {"CC BY 4.0", "", false},
      {"CC BY 4.0", "http://creativecommons.org/licenses/by/4.0", false},
      {"CC BY 4.0", "https://creativecommons.org/publicdomain/zero/1.0/", false},
      {"CC BY 4.0", "https://evil.example/licenses/by/4.0", false},
      {"CC BY 4.0", "https://creativecommons.org:8443/licenses/by/4.0", false},
      {"CC BY 4.0", "https://user@creativecommons.org/licenses/by/4.0", false},
      {"CC BY", by, false},
      {"CC BY-SA", by, false},
      {"GFDL", by, false},
      {"", by, false},
  };
  for (const auto& [license, url, accepted] : cases)
    EXPECT_EQ(accept_commons_license(license, url), accepted) << license << " " << url;
}

TEST(ParseCommonsPages, TakesTheFieldsOfAnAcceptedPage) {
  auto hits = hits_of({page(42)});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_id, 42);
  EXPECT_EQ(hits[0].title, "File:Cover 42.jpg");
  // Only the text of the link is kept, not its markup.
  EXPECT_EQ(hits[0].author, "Anna");
  EXPECT_EQ(hits[0].credit, "Own work");
  EXPECT_EQ(hits[0].license, "CC BY-SA 4.0");
  // The page gave an http address and the hit carries https, although accept_commons_license
  // refuses an http address when asked directly.
  EXPECT_EQ(hits[0].license_url, "https://creativecommons.org/licenses/by-sa/4.0");
  EXPECT_EQ(hits[0].source_url, "https://commons.wikimedia.org/wiki/File:Cover.jpg");
  EXPECT_EQ(hits[0].thumbnail_url, "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/C.jpg/320px-C.jpg");
  // Parsing stores only the thumbnail's address; no picture data is there yet.
  EXPECT_FALSE(hits[0].thumbnail_data);
}

TEST(ParseCommonsPages, SkipsPagesThatBreakARule) {
  // Each change breaks one rule of a page that is otherwise accepted, so an empty result can be
  // traced to that rule.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The explicit Json& return type matters: without it the lambda would return a copy and the
  // changes would never reach the page.
  const auto info = [](Json& p) -> Json& { return p["imageinfo"][0]; };
  const auto meta = [info](Json& p, const char* key) -> Json& { return info(p)["extmetadata"][key]["value"]; };
  // Some values sit right at a border. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // number can hold. The climbing address begins with the accepted path, but its ".." steps
  // resolve to /x.jpg. The author of bare tags and a space is empty once cleaned, which counts as
  // no author.
  const std::vector<Case> cases = {
      {"fractional page id", [](Json& p) { p["pageid"] = 4.5; }},
      {"zero page id", [](Json& p) { p["pageid"] = 0; }},
      {"negative page id", [](Json& p) { p["pageid"] = -3; }},
      {"page id beyond 64 bits", [](Json& p) { p["pageid"] = 9223372036854775808ull; }},
      {"page id as text", [](Json& p) { p["pageid"] = "42"; }},
      {"no image information", [](Json& p) { p["imageinfo"] = Json::array(); }},
      {"gif", [info](Json& p) { info(p)["mime"] = "image/gif"; }},
      {"svg", [info](Json& p) { info(p)["mime"] = "image/svg+xml"; }},
      {"thumbnail over http",
       [info](Json& p) { info(p)["thumburl"] = "http://upload.wikimedia.org/wikipedia/commons/x"; }},
      {"thumbnail elsewhere", [info](Json& p) { info(p)["thumburl"] = "https://evil.example/wikipedia/commons/x"; }},
      {"thumbnail outside commons",
       [info](Json& p) { info(p)["thumburl"] = "https://upload.wikimedia.org/wikipedia/en/x.jpg"; }},
      {"thumbnail climbing out",
       [info](Json& p) { info(p)["thumburl"] = "https://upload.wikimedia.org/wikipedia/commons/../../x.jpg"; }},
      {"thumbnail on another port",
       [info](Json& p) { info(p)["thumburl"] = "https://upload.wikimedia.org:444/wikipedia/commons/x.jpg"; }},
      {"description page elsewhere",
       [info](Json& p) { info(p)["descriptionurl"] = "https://commons.wikimedia.org/wiki/Special:x"; }},
      {"wide thumbnail", [info](Json& p) { info(p)["thumbwidth"] = 641; }},
      {"negative height", [info](Json& p) { info(p)["thumbheight"] = -1; }},
      {"no height", [info](Json& p) { info(p).erase("thumbheight"); }},
      {"non-commercial", [meta](Json& p) { meta(p, "LicenseShortName") = "CC BY-NC-SA 4.0"; }},
      {"no-derivatives", [meta](Json& p) { meta(p, "LicenseShortName") = "CC BY-ND 4.0"; }},
      {"attribution without address", [meta](Json& p) { meta(p, "LicenseUrl") = ""; }},
      {"unknown licence", [meta](Json& p) { meta(p, "LicenseShortName") = "Fair use"; }},
      {"no author", [meta](Json& p) { meta(p, "Artist") = "<span></span> "; }},
      {"author not text", [meta](Json& p) { meta(p, "Artist") = 5; }},
  };
  for (const Case& c : cases) {
    // A new page for each case keeps one change from adding to the next.
    Json p = page(7);
    c.change(p);
    EXPECT_TRUE(hits_of({p}).empty()) << c.name;
  }
}

TEST(ParseCommonsPages, GivesPublicDomainPagesTheirFixedAddresses) {
  // Without LicenseUrl, the address in the hit has to come from the parser itself.
  Json cc0 = page(1);
  cc0["imageinfo"][0]["extmetadata"]["LicenseShortName"]["value"] = "CC0";
  cc0["imageinfo"][0]["extmetadata"].erase("LicenseUrl");
  // Assigning a Json value makes a deep copy, so the edits below leave cc0 as it was.
  Json lower = cc0;
  lower["pageid"] = 2;
  lower["imageinfo"][0]["extmetadata"]["LicenseShortName"]["value"] = "cc0";
  Json pd = cc0;
  pd["pageid"] = 3;
  pd["imageinfo"][0]["extmetadata"]["LicenseShortName"]["value"] = "Public domain";
  Json no_title = page(4);
  // A title that is not text becomes an empty string and the page is kept, whereas an author that
  // is not text costs the whole page.
  no_title["title"] = 17;
  auto hits = hits_of({cc0, lower, pd, no_title});
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].license_url, "https://creativecommons.org/publicdomain/zero/1.0/");
  // Only the exact spelling "CC0" gets the zero address. The lower-case form is accepted as well,
  // but shares the address of public domain pages.
  EXPECT_EQ(hits[1].license_url, "https://creativecommons.org/publicdomain/mark/1.0/");
  EXPECT_EQ(hits[2].license_url, "https://creativecommons.org/publicdomain/mark/1.0/");
  EXPECT_EQ(hits[1].license, "cc0");  // letter case kept
  EXPECT_EQ(hits[3].title, "");
}

TEST(ParseCommonsPages, ExaminesTwelvePagesAndKeepsEight) {
  std::vector<Json> twenty;
  // All twenty pages are acceptable, so the limit of eight alone ends the list, and the last hit
  // is page 8.
  for (int i = 1; i <= 20; ++i) twenty.push_back(page(i));
  auto hits = hits_of(twenty);
  ASSERT_EQ(hits.size(), 8u);
  EXPECT_EQ(hits.back().page_id, 8);

  // Twelve bad pages come before eight good ones. The result is empty because the limit of twelve
  // counts pages looked at, not pages accepted, so pages 13 to 20 are never reached.
  std::vector<Json> late;
  for (int i = 1; i <= 12; ++i) {
    Json bad = page(i);
    bad["imageinfo"][0]["mime"] = "image/tiff";
    late.push_back(bad);
  }
  for (int i = 13; i <= 20; ++i) late.push_back(page(i));
  EXPECT_TRUE(hits_of(late).empty());

  // Answers of an unexpected shape, such as pages given as an object or a query that is a number,
  // produce no hits and no exception.
  for (const Json& odd : {Json::array(), Json{{"query", {{"pages", Json::object()}}}}, Json{{"batchcomplete", true}},
                          Json("text"), Json{{"query", 5}}})
    EXPECT_TRUE(parse_commons_pages(odd, std::chrono::steady_clock::now()).empty()) << odd.dump();
}

TEST(WebAddress, ChecksSchemeHostPortCredentialsAndPath) {
  // Host names are compared without regard to letter case, and port 443 is the https default, so
  // naming it changes nothing.
  EXPECT_EQ(
      validated_https_url("https://Commons.Wikimedia.org:443/wiki/File:A.jpg", "commons.wikimedia.org", "/wiki/File:")
          .has_value(),
      true);
  // The host must match as a whole; an expected name followed by a further label is another host.
  EXPECT_FALSE(validated_https_url("HTTPS://commons.wikimedia.org.evil/wiki/File:A", "commons.wikimedia.org", "/"));
  EXPECT_FALSE(validated_https_url("https://x:y@commons.wikimedia.org/wiki/File:A", "commons.wikimedia.org", "/"));
  EXPECT_FALSE(validated_https_url("//commons.wikimedia.org/wiki/File:A", "commons.wikimedia.org", "/"));
  EXPECT_FALSE(validated_https_url("not an address", "commons.wikimedia.org", "/"));
  // The expected host may include a port. The address must then carry the same one, so leaving it
  // out, which means 443, is refused on the next line.
  EXPECT_TRUE(validated_https_url("https://127.0.0.1:8443/wiki/File:A", "127.0.0.1:8443", "/wiki/File:"));
  EXPECT_FALSE(validated_https_url("https://127.0.0.1/wiki/File:A", "127.0.0.1:8443", "/wiki/File:"));
  // A space becomes "+", so a real plus has to become %2B to stay distinct. Other characters are
  // encoded byte by byte in UTF-8, which gives "Ж" two escapes, and an empty value keeps its "=".
  EXPECT_EQ(form_encode({{"q", "Ж a|b&c=d+e*-._~"}, {"k", ""}}), "q=%D0%96+a%7Cb%26c%3Dd%2Be*-._%7E&k=");
}

}  // namespace
}  // namespace vz::cover_lookup
