/*
 * Finds cover images on Wikimedia Commons and fetches their thumbnails. A search passes the
 * spacing gate, sends one API request, and parse_commons_pages filters the JSON into hits, which
 * go into a cache keyed by page id. A thumbnail request brings just a page id and takes the
 * address from that cache, so a search that found the page must come first; the fetched data is
 * stored back in the entry. Separate mutexes guard the last search time, the cache and the
 * download. The cache mutex is not held during a transfer, and where two are held the download
 * mutex is taken before the cache mutex.
 */
#include "cover_lookup/commons_search.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "service/service_settings.h"
#include "cover_lookup/cover_settings.h"
#include "cover_lookup/web_address.h"
#include "records/text_helpers.h"
#include "media/image_sniff.h"

namespace vz::cover_lookup {

namespace {

using Json = nlohmann::json;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr const char* kSearchUnavailable = "Поиск недоступен";
constexpr const char* kThumbnailUnavailable = "Загрузка изображения недоступна";
// Matches the gsrlimit of 12 that search sends; raising that limit alone would bring pages that
// are not examined.
constexpr size_t kPagesExamined = 12;
constexpr size_t kHitsKept = 8;
// Upper bound for the sides the answer reports. The request asks for 320, so 640 leaves room for
// somewhat larger thumbnails.
constexpr int64_t kLargestThumbnailSide = 640;

// Searching resumes behind the inserted text, so a replacement is not scanned again: "&amp;amp;"
// becomes "&amp;" in one pass. `from` must not be empty, because an empty match would be found at
// each position without end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Changes A to Z alone and leaves the bytes of UTF-8 letters as they are, independent of the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the four bytes of "Ян"
// count as 2.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The unsigned case comes first because is_number_integer is also true for unsigned values, and a
// number above the int64 maximum would turn negative in the conversion. Floats such as 12.0 answer
// none.
std::optional<int64_t> json_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string string_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// A missing, fractional or negative side refuses the page; 640 passes and 641 does not.
bool side_ok(const Json& info, const char* key) {
  const Json* m = member(info, key);
  if (m == nullptr) return false;
  const auto side = json_i64(*m);
  return side && *side >= 0 && *side <= kLargestThumbnailSide;
}

CommonsCover to_cover(const CommonsSearchHit& h) {
  return CommonsCover{h.page_id, h.title, h.author, h.credit, h.license, h.license_url, h.source_url};
}

http::Request commons_request(std::string url, size_t cap) {
  http::Request r;
  r.url = std::move(url);
  r.connect_timeout = std::chrono::seconds(7);
  r.total_timeout = std::chrono::seconds(15);
  r.body_cap = cap;
  // The addresses are checked against expected hosts before they are requested; following a
  // redirect would leave the checked address.
  r.max_redirects = 0;
  r.user_agent = commons_user_agent();
  return r;
}

// `name` must be given in lower case, since only the received header names are lowered. The first
// match wins.
std::optional<std::string> header_value(const http::Response& response, std::string_view name) {
  for (const auto& [k, v] : response.headers)
    if (ascii_lower(k) == name) return v;
  return std::nullopt;
}

}  // namespace

// Holds one of the lookup's mutexes; an exception that leaves the section marks the mutex unusable.
class CommonsCoverLookup::Section {
 public:
  // Remembers how many exceptions are already in flight, so that a section entered during
  // unwinding is not marked for an exception that began before it.
  explicit Section(GuardedMutex& m) : m_(m), lock_(m.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~Section() {
    // The destructor body runs before lock_ is destroyed, so the flag is written while the mutex
    // is still held. An ordinary early return leaves the count unchanged and does not mark it.
    if (std::uncaught_exceptions() > exceptions_) m_.poisoned = true;
  }
  bool poisoned() const { return m_.poisoned; }

 private:
  GuardedMutex& m_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

// Because &amp; is decoded first, doubly encoded text is resolved too: "&amp;quot;" becomes
// "&quot;" and then a quote mark. The limit applies before decoding, so an entity cut in half by
// it stays undecoded, and the result can only get shorter.
std::string decode_html_text(std::string_view text, size_t limit) {
  std::string out = strip_html_markup(text, limit);
  replace_all(out, "&amp;", "&");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&nbsp;", " ");
  return std::string(trim_white_space(out));
}

std::string extmetadata_value(const Json& extmetadata, std::string_view key, size_t limit) {
  const Json* entry = member(extmetadata, std::string(key).c_str());
  if (entry == nullptr) return {};
  return decode_html_text(string_member(*entry, "value"), limit);
}

// CC0 and public domain are accepted without looking at the address, so the caller has to check
// it. The blank after "cc by" keeps "CC BY-NC 4.0" from matching the prefix; the later search for
// "nc" and "nd" catches those letters anywhere else in the name.
bool accept_commons_license(std::string_view license, std::string_view license_url) {
  const std::string lower = ascii_lower(license);
  if (lower.empty()) return false;
  if (lower == "cc0" || lower == "public domain") return true;
  if (lower.rfind("cc by ", 0) == 0 || (lower.size() > 8 && lower.rfind("cc by-sa ", 0) == 0))
    return validated_https_url(license_url, creative_commons_host(), "/licenses/").has_value() &&
           lower.find("nc") == std::string::npos && lower.find("nd") == std::string::npos;
  return false;
}

std::vector<CommonsSearchHit> parse_commons_pages(const Json& answer, TimePoint now) {
  std::vector<CommonsSearchHit> hits;
  const Json::json_pointer pointer("/query/pages");
  // An answer without a pages array counts as no results, so search reports an empty list and not
  // an error.
  if (!answer.is_object() || !answer.contains(pointer)) return hits;
  const Json& pages = answer.at(pointer);
  if (!pages.is_array()) return hits;
  const std::string cc_host = creative_commons_host();
  // Skipped pages count towards the 12 examined, so fewer than 8 hits can come back even when the
  // answer holds more pages.
  for (size_t i = 0; i < pages.size() && i < kPagesExamined && hits.size() < kHitsKept; ++i) {
    const Json& page = pages[i];
    const Json* id_value = member(page, "pageid");
    const auto page_id = id_value ? json_i64(*id_value) : std::nullopt;
    if (!page_id || *page_id < 1) continue;
    const Json* infos = member(page, "imageinfo");
    if (infos == nullptr || !infos->is_array() || infos->empty()) continue;
    const Json& info = infos->front();
    const std::string mime = string_member(info, "mime");
    // This type is only what the answer claims; thumbnail later passes the fetched bytes to
    // sniff_image_mime.
    if (mime != "image/jpeg" && mime != "image/png" && mime != "image/webp") continue;
    const std::string thumb_text = string_member(info, "thumburl");
    // thumbnail requests this address later without another check, so host and path must be
    // settled here. The second host matters only when the settings make the two differ.
    auto thumb = validated_https_url(thumb_text, upload_host(), "/wikipedia/commons/");
    if (!thumb) thumb = validated_https_url(thumb_text, thumbnail_host(), "/wikipedia/commons/");
    if (!thumb) continue;
    const auto source = validated_https_url(string_member(info, "descriptionurl"), commons_host(), "/wiki/File:");
    if (!source) continue;
    if (!side_ok(info, "thumbwidth") || !side_ok(info, "thumbheight")) continue;
    // Must live as long as `meta`, which may refer to it.
    const Json empty = Json::object();
    const Json* ext = member(info, "extmetadata");
    const Json& meta = ext != nullptr ? *ext : empty;
    const std::string license = extmetadata_value(meta, "LicenseShortName", 100);
    std::string license_url = extmetadata_value(meta, "LicenseUrl", 250);
    replace_all(license_url, "http://" + cc_host + "/", "https://" + cc_host + "/");
    if (!accept_commons_license(license, license_url)) continue;
    // Only CC0 and public domain can get here without an address, since the CC BY kinds needed a
    // valid one to be accepted.
    if (license_url.empty())
      license_url = "https://" + cc_host + (license == "CC0" ? "/publicdomain/zero/1.0/" : "/publicdomain/mark/1.0/");
    // Any path on the licence host will do here, because the public domain addresses lie outside
    // /licenses/.
    const auto checked_license_url = validated_https_url(license_url, cc_host, "/");
    if (!checked_license_url) continue;
    // A page with no author left after cleaning is dropped, whatever its licence.
    std::string author = extmetadata_value(meta, "Artist", 600);
    if (author.empty()) continue;

    CommonsSearchHit hit;
    hit.page_id = *page_id;
    hit.title = decode_html_text(string_member(page, "title"), 300);
    hit.author = std::move(author);
    hit.credit = extmetadata_value(meta, "Credit", 1000);
    hit.license = license;
    hit.license_url = *checked_license_url;
    hit.source_url = *source;
    hit.thumbnail_url = *thumb;
    // The hits of one search share this time, from which their 900 seconds are counted.
    hit.found_at = now;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The status is judged before the size, so a refused request is reported as such even when its
// error page is too large.
Result<std::string> read_commons_body(const http::Response& response, size_t cap) {
  if (response.status == 429 || response.status == 503)
    return Result<std::string>::error("Wikimedia Commons временно ограничил запросы. Повторите поиск позже.");
  if (response.status < 200 || response.status > 299)
    return Result<std::string>::error("Wikimedia Commons не смог выполнить запрос. Повторите позже.");
  // Checks the declared length, the client's own verdict and the bytes received, since a declared
  // length may be absent. A body of exactly `cap` bytes passes.
  if ((response.content_length && *response.content_length > cap) || response.body_state == http::BodyState::OverCap ||
      response.body.size() > cap)
    return Result<std::string>::error("Ответ Wikimedia Commons слишком большой.");
  if (response.body_state == http::BodyState::ReadFailed)
    return Result<std::string>::error("Не удалось получить ответ Wikimedia Commons.");
  return response.body;
}

std::string commons_user_agent() {
  return std::string(http::kUserAgent) + " (https://" + service::service_web_host() + ")";
}

CommonsCoverLookup::CommonsCoverLookup(Clock clock) : clock_(std::move(clock)) {}

// Expired hits are still counted until the next search that reaches the cache removes them.
size_t CommonsCoverLookup::cached_hits() {
  Section s(cache_lock_);
  return cache_.size();
}

Result<std::vector<CommonsCover>> CommonsCoverLookup::search(std::string_view query) {
  using R = Result<std::vector<CommonsCover>>;
  const std::string text(trim_white_space(strip_control_chars(query, 240)));
  // Counts characters and not bytes: a single "Я" takes two bytes but is refused.
  if (char_count(text) < 2) return R::error("Введите хотя бы два символа для поиска изображений.");
  {
    Section s(last_search_lock_);
    if (s.poisoned()) return R::error(kSearchUnavailable);
    const TimePoint now = clock_();
    if (last_search_at_ && now - *last_search_at_ < kSearchSpacing)
      return R::error("Подождите две секунды перед следующим поиском.");
    // Set before the request is sent, so a search that fails afterwards still uses up the spacing.
    // A refused attempt does not move it: after a search at 0 s, one at 1.5 s is refused and one
    // at 2 s goes through.
    last_search_at_ = now;
  }

  // The parameters and parse_commons_pages depend on each other: formatversion 2 makes "pages" an
  // array, iiurlwidth and iiurlheight bring the thumb* fields, and the metadata filter must name
  // each key that is read there.
  const std::string address = "https://" + commons_host() + "/w/api.php?" +
                              form_encode({{"action", "query"},
                                           {"format", "json"},
                                           {"formatversion", "2"},
                                           {"generator", "search"},
                                           {"gsrnamespace", "6"},
                                           {"gsrlimit", "12"},
                                           {"gsrsearch", text},
                                           {"prop", "imageinfo"},
                                           {"iiprop", "url|mime|extmetadata"},
                                           {"iiurlwidth", "320"},
                                           {"iiurlheight", "320"},
                                           {"iiextmetadatafilter", "Artist|Credit|LicenseShortName|LicenseUrl"},
                                           {"maxlag", "5"}});
  const auto endpoint = parse_web_address(address);
  if (!endpoint) return R::error("Не удалось подготовить поиск");

  // No section is held here, so cached thumbnails stay available while the request runs.
  const http::Result sent = http::perform(commons_request(endpoint->text, kSearchAnswerCap));
  if (!sent.response) {
    if (sent.failure && sent.failure->kind == http::FailureKind::ClientNotBuilt)
      return R::error("Не удалось подготовить соединение с Wikimedia Commons.");
    return R::error("Не удалось связаться с Wikimedia Commons. Проверьте сеть.");
  }
  Result<std::string> body = read_commons_body(*sent.response, kSearchAnswerCap);
  if (!body.ok()) return R::error(body.error_text());
  // With the last argument false a malformed body gives a discarded value instead of throwing.
  const Json answer = Json::parse(body.value(), nullptr, false);
  if (answer.is_discarded()) return R::error("Wikimedia Commons прислал неподдерживаемый ответ.");
  // The API can report an error inside a body sent with a success status, so the status check
  // alone does not catch it.
  if (answer.is_object() && answer.contains("error"))
    return R::error("Поиск Wikimedia Commons временно недоступен. Попробуйте позже.");
  std::vector<CommonsSearchHit> hits = parse_commons_pages(answer, clock_());

  Section s(cache_lock_);
  if (s.poisoned()) return R::error(kSearchUnavailable);
  const TimePoint now = clock_();
  std::erase_if(cache_, [&](const auto& entry) { return now - entry.second.found_at >= kHitLifetime; });
  // Empties the whole cache when old and new hits together could exceed 32: 25 cached and 8 new
  // make 33. Thumbnails of earlier searches then need a new search. A page present in both is
  // counted twice, so this may happen early.
  if (cache_.size() + hits.size() > kCacheEntries) cache_.clear();
  std::vector<CommonsCover> covers;
  covers.reserve(hits.size());
  for (CommonsSearchHit& hit : hits) {
    // The cover is copied first because the next statement moves the hit's strings away. A page
    // found again replaces its entry, which renews found_at and drops thumbnail data fetched
    // before.
    covers.push_back(to_cover(hit));
    cache_[hit.page_id] = std::move(hit);
  }
  return covers;
}

Result<std::string> CommonsCoverLookup::thumbnail(int64_t page_id) {
  using R = Result<std::string>;
  // Held through the whole download, which lets one thumbnail load at a time. A second caller
  // waiting for the same page then finds the data in the cache.
  Section fetching(thumbnail_lock_);
  if (fetching.poisoned()) return R::error(kThumbnailUnavailable);
  CommonsSearchHit hit;
  {
    Section s(cache_lock_);
    if (s.poisoned()) return R::error(kThumbnailUnavailable);
    auto it = cache_.find(page_id);
    if (it == cache_.end() || clock_() - it->second.found_at >= kHitLifetime)
      return R::error("Результат поиска устарел. Повторите поиск.");
    // Copied so that the cache mutex can be released before the download; the entry itself may be
    // replaced or erased meanwhile.
    hit = it->second;
  }
  if (hit.thumbnail_data) return *hit.thumbnail_data;

  const http::Result sent = http::perform(commons_request(hit.thumbnail_url, kThumbnailCap));
  if (!sent.response) {
    if (sent.failure && sent.failure->kind == http::FailureKind::ClientNotBuilt)
      return R::error("Не удалось подготовить соединение с Wikimedia Commons.");
    return R::error("Не удалось загрузить изображение с Wikimedia Commons.");
  }
  // Stays empty when the header is missing or holds bytes other than tabs and printable ASCII.
  // Parameters are cut: "image/png; x=1" gives "image/png".
  std::string declared;
  if (auto type = header_value(*sent.response, "content-type")) {
    const bool visible = std::all_of(type->begin(), type->end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c < 0x7F);
    });
    if (visible) declared = type->substr(0, type->find(';'));
  }
  Result<std::string> body = read_commons_body(*sent.response, kThumbnailCap);
  if (!body.ok()) return R::error(body.error_text());
  std::optional<std::string> data = media::sniff_image_mime(declared, body.value());
  if (!data) return R::error("Wikimedia Commons прислал неподдерживаемое изображение.");

  Section s(cache_lock_);
  if (s.poisoned()) return R::error(kThumbnailUnavailable);
  // A search may have cleared the entry during the download; the data is then returned but not
  // kept.
  if (auto it = cache_.find(page_id); it != cache_.end()) it->second.thumbnail_data = *data;
  return *data;
}

// The static is initialised once even when several threads make the first call, and a plain
// pointer has no destructor to run at exit.
CommonsCoverLookup& commons_cover_lookup() {
  static CommonsCoverLookup* lookup = new CommonsCoverLookup();  // used by detached pool threads until the end
  return *lookup;
}

}  // namespace vz::cover_lookup
