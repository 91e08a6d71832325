// Result records of the media commands: cover candidates, folder listings and radio-playlist imports.
// Written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

// A JSON array of file paths.
using PathList = std::vector<std::string>;

// The texts are plain strings rather than optionals, so a missing author or license can only show
// as an empty string.
struct CommonsCover {
  int64_t pageId = 0;
  std::string title;
  std::string author;
  std::string credit;
  std::string license;
  std::string licenseUrl;
  std::string sourceUrl;
  bool operator==(const CommonsCover&) const = default;
};

struct DirectoryEntry {
  std::string name;
  std::string path;
  bool directory = false;
  bool operator==(const DirectoryEntry&) const = default;
};

// parent is absent both at a root and for the list of drives, so only path tells those two apart.
struct DirectoryListing {
  std::optional<std::string> path;    // none for the list of drives
  std::optional<std::string> parent;  // none at a root and for the list of drives
  std::vector<DirectoryEntry> entries;
  // truncated and skipped start at false and 0, so a listing reads as complete unless the code
  // that fills it sets them.
  bool truncated = false;
  uint64_t skipped = 0;
  bool operator==(const DirectoryListing&) const = default;
};

// The JSON texts come from the enum_names table below, so a new enumerator needs its pair there
// too.
enum class RadioEntryKind { Track, Stop };

// The type does not tie path, label or durationHintMs to a kind: a Track without a path can be
// built, so test the optional itself instead of inferring it from kind.
struct RadioPlaylistEntry {
  RadioEntryKind kind = RadioEntryKind::Track;
  std::optional<std::string> path;
  std::optional<std::string> label;
  // Being optional keeps an unknown duration distinct from a duration of 0.
  std::optional<uint64_t> durationHintMs;
  uint64_t line = 0;
  bool operator==(const RadioPlaylistEntry&) const = default;
};

struct RadioPlaylistIssue {
  uint64_t line = 0;
  std::string value;
  std::string reason;
  bool operator==(const RadioPlaylistIssue&) const = default;
};

// Entries and issues are separate lists, so one import can carry both; each item of either list
// has its own line number.
struct RadioPlaylistImport {
  bool state_file_present = false;
  std::string encoding;
  std::vector<RadioPlaylistEntry> entries;
  std::vector<RadioPlaylistIssue> issues;
  bool operator==(const RadioPlaylistImport&) const = default;
};

// These writers need the specialisations at the end of this header, which must be declared before
// any use that would instantiate the primary template.
std::string serialize_commons_covers(const std::vector<CommonsCover>& covers);
std::string serialize_directory_listing(const DirectoryListing& listing);
std::string serialize_radio_playlist_import(const RadioPlaylistImport& import);
std::string serialize_path_list(const PathList& paths);

}  // namespace vz

// The keys are string literals: renaming a member leaves the JSON unchanged, while editing a
// literal changes what consumers receive.
template <>
inline constexpr auto vz::record_fields<vz::CommonsCover> =
    vz::fields("CommonsCover", vz::req("pageId", &CommonsCover::pageId), vz::req("title", &CommonsCover::title),
               vz::req("author", &CommonsCover::author), vz::req("credit", &CommonsCover::credit),
               vz::req("license", &CommonsCover::license), vz::req("licenseUrl", &CommonsCover::licenseUrl),
               vz::req("sourceUrl", &CommonsCover::sourceUrl));

template <>
inline constexpr auto vz::record_fields<vz::DirectoryEntry> =
    vz::fields("DirectoryEntry", vz::req("name", &DirectoryEntry::name), vz::req("path", &DirectoryEntry::path),
               vz::req("directory", &DirectoryEntry::directory));

// The list names DirectoryEntry only through the type of entries; how one entry looks is set by
// its own list above.
template <>
inline constexpr auto vz::record_fields<vz::DirectoryListing> =
    vz::fields("DirectoryListing", vz::req("path", &DirectoryListing::path),
               vz::req("parent", &DirectoryListing::parent), vz::req("entries", &DirectoryListing::entries),
               vz::req("truncated", &DirectoryListing::truncated), vz::req("skipped", &DirectoryListing::skipped));

// Maps by enumerator, not by number, so reordering RadioEntryKind does not change the written
// texts.
template <>
inline constexpr auto vz::enum_names<vz::RadioEntryKind> =
    vz::names<vz::RadioEntryKind>(std::pair{RadioEntryKind::Track, "track"}, std::pair{RadioEntryKind::Stop, "stop"});

// A member added to the struct takes part in the defaulted comparison at once, but has no key
// until it is listed here.
template <>
inline constexpr auto vz::record_fields<vz::RadioPlaylistEntry> = vz::fields(
    "RadioPlaylistEntry", vz::req("kind", &RadioPlaylistEntry::kind), vz::req("path", &RadioPlaylistEntry::path),
    vz::req("label", &RadioPlaylistEntry::label), vz::req("durationHintMs", &RadioPlaylistEntry::durationHintMs),
    vz::req("line", &RadioPlaylistEntry::line));

template <>
inline constexpr auto vz::record_fields<vz::RadioPlaylistIssue> =
    vz::fields("RadioPlaylistIssue", vz::req("line", &RadioPlaylistIssue::line),
               vz::req("value", &RadioPlaylistIssue::value), vz::req("reason", &RadioPlaylistIssue::reason));

// state_file_present is the one key in this header with underscores; its spelling is part of the
// output and must not be aligned with the others.
template <>
inline constexpr auto vz::record_fields<vz::RadioPlaylistImport> =
    vz::fields("RadioPlaylistImport", vz::req("state_file_present", &RadioPlaylistImport::state_file_present),
               vz::req("encoding", &RadioPlaylistImport::encoding), vz::req("entries", &RadioPlaylistImport::entries),
               vz::req("issues", &RadioPlaylistImport::issues));
