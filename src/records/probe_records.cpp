/*
 * Reads the probe's server choice from JSON and writes the route diagnostic.
 */
#include "records/probe_records.h"

namespace vz {

ProbeServer read_probe_server_arg(const Json& v) { return read_value<ProbeServer>(v); }

std::string serialize_route_diagnostic(const RouteDiagnostic& diagnostic) { return to_json(diagnostic); }

}  // namespace vz
