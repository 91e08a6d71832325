// Self-updater records: the status answer, the service's version answer and the hand-over ticket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_kit.h"

namespace vz {

struct UpdateStatus {
  std::string currentVersion = "1.0";
  std::optional<std::string> version;
  std::string notes;
  std::string knownIssues;
  bool installed = false;
  bool ready = false;
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  bool operator==(const UpdateStatus&) const = default;
};

// The service's answer to the version check (read only).
struct Candidate {
  std::string version;
  std::string url;
  bool operator==(const Candidate&) const = default;
};

// The update hand-over record, the file "ticket.json".
struct Ticket {
  std::string file_name;
  std::string old_hash;  // 64 lower-case hexadecimal digits
  std::string new_hash;
  std::string version;
  uint32_t parent_pid = 0;
  bool operator==(const Ticket&) const = default;
};

// A ticket file of this many bytes or more is refused before it is parsed.
inline constexpr size_t kTicketSizeLimit = 16385;

std::string serialize_update_status(const UpdateStatus& status);
// The bytes of "ticket.json": compact, no byte-order mark, no line end.
std::string serialize_ticket(const Ticket& ticket);
// Strict readers of the bytes; each throws JsonReadError (its text is never shown).
Candidate read_update_candidate(std::string_view text);
Ticket read_ticket(std::string_view text);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::UpdateStatus> =
    vz::fields("UpdateStatus", vz::req("currentVersion", &UpdateStatus::currentVersion),
               vz::req("version", &UpdateStatus::version), vz::req("notes", &UpdateStatus::notes),
               vz::req("knownIssues", &UpdateStatus::knownIssues), vz::req("installed", &UpdateStatus::installed),
               vz::req("ready", &UpdateStatus::ready), vz::req("downloaded", &UpdateStatus::downloaded),
               vz::req("total", &UpdateStatus::total));

template <>
inline constexpr auto vz::record_fields<vz::Candidate> = vz::fields("Candidate",
                                                                    vz::req("version", &Candidate::version),
                                                                    vz::req("url", &Candidate::url));

template <>
inline constexpr auto vz::record_fields<vz::Ticket> = vz::fields("Ticket", vz::req("file_name", &Ticket::file_name),
                                                                 vz::req("old_hash", &Ticket::old_hash),
                                                                 vz::req("new_hash", &Ticket::new_hash),
                                                                 vz::req("version", &Ticket::version),
                                                                 vz::req("parent_pid", &Ticket::parent_pid));
