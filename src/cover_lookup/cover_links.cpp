/*
 * Builds addresses for a cover search or a Commons page and opens them in the browser. A search
 * cleans its three fields, joins two of them into the query and passes the address through
 * parse_web_address. Both page openers end in open_cover_link, which turns a browser failure into
 * one fixed text.
 */
#include "cover_lookup/cover_links.h"

#include "cover_lookup/cover_settings.h"
#include "cover_lookup/web_address.h"
#include "records/text_helpers.h"
#include "platform/shell/browser.h"

namespace vz::cover_lookup {

std::string clean_text_field(std::string_view text) {
  return std::string(trim_white_space(strip_control_chars(text, 160)));
}

std::optional<std::string> cover_search_address(std::string_view artist_text, std::string_view title_text,
                                                std::string_view album_text) {
  const std::string artist = clean_text_field(artist_text);
  const std::string title = clean_text_field(title_text);
  const std::string album = clean_text_field(album_text);
  // The album takes precedence over the title: artist "A", title "B" and album "C" search releases
  // for "A C", and without the album recordings for "A B".
  const std::string& second = album.empty() ? title : album;
  std::string terms = artist;
  // The blank is added just when both sides have text, so an empty result still means that nothing
  // was entered.
  if (!terms.empty() && !second.empty()) terms += ' ';
  terms += second;
  if (terms.empty()) return std::nullopt;
  return "https://" + musicbrainz_host() + "/search?" +
         form_encode({{"query", terms}, {"type", album.empty() ? "recording" : "release"}, {"method", "indexed"}});
}

Result<void> open_cover_link(const std::string& address) {
  if (!open_in_browser(address).ok()) return fail(kBrowserFailedText);
  return {};
}

Result<void> open_cover_search_page(std::string_view artist, std::string_view title, std::string_view album) {
  const auto address = cover_search_address(artist, title, album);
  if (!address) return fail("Введите исполнителя, название или альбом для поиска.");
  const auto parsed = parse_web_address(*address);
  if (!parsed) return fail("Не удалось подготовить поиск.");
  return open_cover_link(parsed->text);
}

Result<void> open_commons_page(int64_t page_id) {
  if (page_id <= 0) return fail("Некорректная страница Wikimedia Commons.");
  const auto parsed = parse_web_address("https://" + commons_host() + "/?curid=" + std::to_string(page_id));
  if (!parsed) return fail("Не удалось открыть источник");
  return open_cover_link(parsed->text);
}

}  // namespace vz::cover_lookup
