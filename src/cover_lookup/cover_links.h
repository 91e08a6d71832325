// Pages opened in the default browser from the cover dialogs: a MusicBrainz search for a track's cover and
// the Wikimedia Commons page of an image found by the cover search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace vz::cover_lookup {

inline constexpr const char* kBrowserFailedText = "Не удалось открыть браузер для поиска обложки.";

// The text without control characters, its first 160 remaining characters, trimmed.
std::string clean_text_field(std::string_view text);

// The MusicBrainz search address for the artist with the album (releases) or else the title
// (recordings); none when all are empty after cleaning.
std::optional<std::string> cover_search_address(std::string_view artist, std::string_view title,
                                                std::string_view album);

// Opens the address in the desktop's default browser (argument vector, no shell); ok, or
// "Не удалось открыть браузер для поиска обложки.".
Result<void> open_cover_link(const std::string& address);

// Ok, or "Введите исполнителя, название или альбом для поиска.", "Не удалось подготовить поиск.", or
// the browser failure.
Result<void> open_cover_search_page(std::string_view artist, std::string_view title, std::string_view album);
// Ok, or "Некорректная страница Wikimedia Commons.", "Не удалось открыть источник", or the browser failure.
Result<void> open_commons_page(int64_t page_id);

}  // namespace vz::cover_lookup
