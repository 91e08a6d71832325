// Cover search on Wikimedia Commons and the thumbnails of its results.
//
// Only freely reusable images are offered (public domain, CC0, CC BY and CC BY-SA without NC or ND).
// Results live in a small in-memory cache (32 hits, 900 seconds) from which thumbnails are fetched one at
// a time; searches are spaced by at least 2 seconds. Nothing is written to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.h"
#include "platform/http/http_client.h"
#include "records/media_records.h"

namespace vz::cover_lookup {

inline constexpr size_t kSearchAnswerCap = 1048576;  // 1 MiB
inline constexpr size_t kThumbnailCap = 524288;      // 512 KiB
inline constexpr size_t kCacheEntries = 32;
inline constexpr std::chrono::seconds kHitLifetime{900};
inline constexpr std::chrono::seconds kSearchSpacing{2};

// One accepted search result.
struct CommonsSearchHit {
  int64_t page_id = 0;
  std::string title;
  std::string author;
  std::string credit;
  std::string license;
  std::string license_url;
  std::string source_url;
  std::string thumbnail_url;
  std::chrono::steady_clock::time_point found_at;
  std::optional<std::string> thumbnail_data;  // the thumbnail as a data address once fetched
};

// Markup removed (control characters too, at most `limit` characters kept), then &amp; &quot; &#39; and
// &nbsp; decoded in this order, then trimmed.
std::string decode_html_text(std::string_view text, size_t limit);
// The cleaned text of extmetadata[key].value; empty when it is not a string.
std::string extmetadata_value(const nlohmann::json& extmetadata, std::string_view key, size_t limit);
// Whether the licence is one the studio offers.
bool accept_commons_license(std::string_view license, std::string_view license_url);
// The acceptable pages of a search answer: at most the first 12 pages examined, at most 8 hits.
std::vector<CommonsSearchHit> parse_commons_pages(const nlohmann::json& answer,
                                                  std::chrono::steady_clock::time_point now);
// The body of an answer, or the Russian text for a refused status, an oversize or a broken body.
Result<std::string> read_commons_body(const http::Response& response, size_t cap);
// "Velvicast-Zodudu/1.0.0 (https://<service web host>)".
std::string commons_user_agent();

// The searches and thumbnails of one process. The clock is replaceable for tests.
class CommonsCoverLookup {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit CommonsCoverLookup(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // The covers found for the text, possibly none, or an error text.
  Result<std::vector<CommonsCover>> search(std::string_view query);
  // The thumbnail of a page found by a recent search as a data address, or an error text.
  Result<std::string> thumbnail(int64_t page_id);

  // The number of cached hits (for tests and diagnostics).
  size_t cached_hits();

 private:
  // A mutex that stays unusable once an exception left a section holding it.
  struct GuardedMutex {
    std::mutex mutex;
    bool poisoned = false;
  };
  class Section;

  Clock clock_;
  GuardedMutex last_search_lock_;
  std::optional<std::chrono::steady_clock::time_point> last_search_at_;
  GuardedMutex cache_lock_;
  std::map<int64_t, CommonsSearchHit> cache_;
  GuardedMutex thumbnail_lock_;
};

// The process-wide instance that the commands use.
CommonsCoverLookup& commons_cover_lookup();

}  // namespace vz::cover_lookup
