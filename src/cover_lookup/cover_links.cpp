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
  const std::string& second = album.empty() ? title : album;
  std::string terms = artist;
  if (!terms.empty() && !second.empty()) terms += ' ';
  terms += second;
  if (terms.empty()) return std::nullopt;
  return "https://" + musicbrainz_host() + "/search?" +
         form_encode({{"query", terms}, {"type", album.empty() ? "recording" : "release"}, {"method", "indexed"}});
}

std::optional<std::string> open_cover_link(const std::string& address) {
  if (!open_in_browser(address).ok()) return std::string(kBrowserFailedText);
  return std::nullopt;
}

std::optional<std::string> open_cover_search_page(std::string_view artist, std::string_view title,
                                                  std::string_view album) {
  const auto address = cover_search_address(artist, title, album);
  if (!address) return std::string("Введите исполнителя, название или альбом для поиска.");
  const auto parsed = parse_web_address(*address);
  if (!parsed) return std::string("Не удалось подготовить поиск.");
  return open_cover_link(parsed->text);
}

std::optional<std::string> open_commons_page(int64_t page_id) {
  if (page_id <= 0) return std::string("Некорректная страница Wikimedia Commons.");
  const auto parsed = parse_web_address("https://" + commons_host() + "/?curid=" + std::to_string(page_id));
  if (!parsed) return std::string("Не удалось открыть источник");
  return open_cover_link(parsed->text);
}

}  // namespace vz::cover_lookup
