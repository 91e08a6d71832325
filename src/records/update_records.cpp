/*
 * Writes the updater's records as JSON and reads them back through the strict document reader,
 * measuring a ticket before it is parsed.
 */
#include "records/update_records.h"

#include "records/strict_json.h"

namespace vz {

std::string serialize_update_status(const UpdateStatus& status) { return to_json(status); }

std::string serialize_ticket(const Ticket& ticket) { return to_json(ticket); }

Candidate read_update_candidate(std::string_view text) { return strict::read_document<Candidate>(text); }

Ticket read_ticket(std::string_view text) {
  // The limit is the first refused size: 16384 bytes pass, 16385 throw.
  if (text.size() >= kTicketSizeLimit) throw JsonReadError("the ticket is larger than 16384 bytes");
  return strict::read_document<Ticket>(text);
}

}  // namespace vz
