// How the local origin answers requests from the embedded asset table.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/shell/assets.h"

namespace vz {
namespace {

// Checks how a request path becomes a response: the path is normalized, looked up in an asset
// source with fallbacks, and answered with a media type and, for pages, a content security policy.
// The serve_asset tests each build their own FakeAssets, an in-memory map they may alter before
// the call, so no state passes between them. The later tests put real Brotli streams, compressed
// on the spot, behind EmbeddedAssets and check decompression, exact keys and the order of hashes.
const std::string kPage = "<!doctype html><html lang=\"ru\"><body><div id=\"root\"></div></body></html>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Finds exact keys only, so any fallback a test sees comes from serve_asset. The map is public so
// that a test can replace or erase a page before the call, and csp_hashes gives the same two
// hashes whatever the path.
class FakeAssets final : public AssetSource {
 public:
  std::map<std::string, std::string> files{
      {"/index.html", kPage},       {"/assets/App-abc.js", "export {}"}, {"/assets/index-x.css", "body{}"},
      {"/assets/logo-q.png", kPng}, {"/docs/index.html", "<p>docs</p>"}, {"/about.html", "<p>about</p>"}};
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {"'sha256-A='", "'sha256-B='"}; }
};

// script-src stands between other directives, and 'self' occurs in several of them, so a hash
// added to the wrong directive or at the end of the policy would show.
const std::string kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'";

// found is the key that answered, while media_type can follow the requested path instead:
// /assets/missing.js is answered with /index.html but still typed text/javascript. policy is true
// in the rows where the found file is a page.
struct LookupCase {
  const char* request;
  const char* found;
  const char* media_type;
  bool policy;
};
// ctest shows the requested path.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << "request \"" << c.request << "\""; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FindsTheFileOrFallsBackToTheHostPage) {
  FakeAssets assets;
  const auto& c = GetParam();
  auto served = serve_asset(assets, c.request, kPolicy);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->found_path, c.found) << c.request;
  EXPECT_EQ(served->media_type, c.media_type) << c.request;
  EXPECT_EQ(served->content_security_policy.has_value(), c.policy) << c.request;
}

// The rows show the fallbacks: /about finds /about.html, /docs finds /docs/index.html, and a path
// with no match, such as /mixer, gets /index.html. /INDEX.HTML takes that last way too, since keys
// are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Rules, AssetLookup,
    ::testing::Values(LookupCase{"/", "/index.html", "text/html", true},
                      LookupCase{"", "/index.html", "text/html", true},
                      LookupCase{"/index.html", "/index.html", "text/html", true},
                      LookupCase{"/mixer", "/index.html", "text/html", true},
                      LookupCase{"/INDEX.HTML", "/index.html", "text/html", true},
                      LookupCase{"/assets/App-abc.js", "/assets/App-abc.js", "text/javascript", false},
                      LookupCase{"/assets/App-abc.js/", "/assets/App-abc.js", "text/html", false},
                      LookupCase{"/assets/App%2Dabc.js", "/assets/App-abc.js", "text/javascript", false},
                      LookupCase{"/assets/index-x.css", "/assets/index-x.css", "text/css", false},
                      LookupCase{"/assets/logo-q.png", "/assets/logo-q.png", "image/png", false},
                      LookupCase{"/about", "/about.html", "text/html", true},
                      LookupCase{"/docs", "/docs/index.html", "text/html", true},
                      LookupCase{"/docs/", "/docs/index.html", "text/html", true},
                      LookupCase{"/assets/missing.js", "/index.html", "text/javascript", true}));

TEST(AssetServer, AddsThePageHashesToScriptSourcesOnlyAfterSelf) {
  FakeAssets assets;
  auto served = serve_asset(assets, "/", kPolicy);
  ASSERT_TRUE(served);
  EXPECT_EQ(*served->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A=' 'sha256-B='; "
            "object-src 'none'");
  EXPECT_EQ(std::string(served->body.begin(), served->body.end()), kPage);
}

TEST(AssetServer, GivesNonceDirectivesForPlaceholdersFreshOnEachRequest) {
  FakeAssets assets;
  assets.files["/index.html"] = "<script nonce=\"__VLVC_SCRIPT_NONCE__\"></script>";
  auto a = serve_asset(assets, "/", kPolicy);
  auto b = serve_asset(assets, "/", kPolicy);
  ASSERT_TRUE(a && b);
  const std::string body_a(a->body.begin(), a->body.end());
  EXPECT_EQ(body_a.find("__VLVC_SCRIPT_NONCE__"), std::string::npos);
  // Takes the text between the first and last double quote, which is the nonce because this page
  // has exactly two quotes.
  const auto nonce = body_a.substr(body_a.find('"') + 1, body_a.rfind('"') - body_a.find('"') - 1);
  // The nonce goes after 'self' and before the hashes.
  EXPECT_NE(a->content_security_policy->find("script-src 'self' 'nonce-" + nonce + "' 'sha256-A='"), std::string::npos);
  EXPECT_NE(a->body, b->body);
}

TEST(AssetServer, AnswersNothingWithoutAHostPage) {
  FakeAssets assets;
  // The host page is the last fallback, so without it an unmatched path has no answer.
  assets.files.erase("/index.html");
  EXPECT_FALSE(serve_asset(assets, "/mixer", kPolicy).has_value());
}

TEST(AssetServer, InvalidUtf8InEscapesBecomesTheReplacementCharacter) {
  // %FF decodes to a byte that is not valid UTF-8 and becomes U+FFFD. The expected literal is
  // split because a b straight after \xBD would be read as another hex digit.
  EXPECT_EQ(normalize_request_path("/a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // An escape without hex digits stays as it is written.
  EXPECT_EQ(normalize_request_path("/%zz"), "%zz");
  EXPECT_EQ(normalize_request_path("/"), "index.html");
}

std::string compress(const std::string& raw) {
  // n is the room in the buffer on the way in and the compressed length on the way out, hence the
  // resize below.
  size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

TEST(EmbeddedAssetTable, DecompressesExactKeysAndListsScriptThenPageHashes) {
  const std::string big(200000, 'x');
  const std::string c_index = compress(kPage), c_big = compress(big);
  // The entries point into c_index and c_big, so those strings must outlive the lookups. The last
  // field is the unpacked size, with 0 for unknown.
  const EmbeddedAsset files[] = {
      {"/assets/big.js", reinterpret_cast<const uint8_t*>(c_big.data()), c_big.size(), 0},
      {"/index.html", reinterpret_cast<const uint8_t*>(c_index.data()), c_index.size(), kPage.size()}};
  const std::string_view scripts[] = {"'sha256-S='"};
  const std::string_view inline_hashes[] = {"'sha256-I='"};
  const PageHashes pages[] = {{"/index.html", inline_hashes}};
  EmbeddedAssets assets(EmbeddedAssetTable{files, scripts, pages});
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
  auto js = assets.get("/assets/big.js");  // no size hint: the buffer grows
  ASSERT_TRUE(js);
  EXPECT_EQ(js->size(), big.size());
  EXPECT_FALSE(assets.get("/Index.html"));
  EXPECT_FALSE(assets.get("index.html"));
  // Script hashes apply to any page and come first; a page without its own entry gets those alone.
  EXPECT_EQ(assets.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-S='", "'sha256-I='"}));
  EXPECT_EQ(assets.csp_hashes("/other.html"), (std::vector<std::string>{"'sha256-S='"}));
}

TEST(EmbeddedAssetTable, ADamagedStreamGivesNothing) {
  const uint8_t junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk).has_value());
}

}  // namespace
}  // namespace vz
