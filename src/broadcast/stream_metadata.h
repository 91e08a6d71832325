// Now-playing announcements to the LIVE server's metadata interface: one short HTTP/1.0 request on a
// new connection, the answer never read.
#pragma once
#include <string>

#include "platform/core/result.h"
#include "records/broadcast_records.h"

namespace vz::broadcast {

// The request bytes: GET /admin/metadata?mode=updinfo&mount=...&song=... with Host, Authorization
// and User-Agent lines.
std::string metadata_request(const BroadcastConfig& config, const std::string& text);

// Resolves the LIVE host, connects (3 s per address), writes the request (3 s), closes. Answers success
// or "DNS metadata", "Metadata server unavailable", "Metadata write failed".
Result<void> send_live_metadata(const BroadcastConfig& config, const std::string& text);

// Runs send_live_metadata on a detached thread that nobody waits for; answers false when no thread
// could be started (the announcement is then skipped).
bool start_metadata_update(BroadcastConfig config, std::string text);

}  // namespace vz::broadcast
