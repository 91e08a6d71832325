/*
 * Reads the broadcast configuration by hand and writes the other broadcast records through the
 * kit's generic writer. The reader ties one key table to one switch by index, and both the object
 * form and the array form go through that pair. Values are checked for JSON type as they are read.
 * Missing fields are refused after that in the object form, and on reaching their position in the
 * array form.
 */
#include "records/broadcast_records.h"

#include <array>
#include <string_view>

namespace vz {
namespace {

// The position in this table is the field's identity: it selects the case in read_config_field,
// the slot in `seen` and the element of the array form. A reordered or inserted key needs the same
// change in the switch.
constexpr std::array<std::string_view, 9> kConfigKeys = {"server",
                                                         "stationLogin",
                                                         "password",
                                                         "bitrateKbps",
                                                         "reconnectEnabled",
                                                         "reconnectInitialSeconds",
                                                         "reconnectMaximumSeconds",
                                                         "metadata",
                                                         "allowUnencryptedLegacy"};

// Reads the value of field `index` into the record.
void read_config_field(BroadcastConfig& c, size_t index, const Json& v) {
  switch (index) {
    case 0:
      c.server = read_value<LiveServer>(v);
      break;
    case 1:
      c.stationLogin = read_value<std::string>(v);
      break;
    case 2:
      c.password = read_value<std::string>(v);
      break;
    case 3:
      c.bitrateKbps = read_value<uint32_t>(v);
      break;
    case 4:
      c.reconnectEnabled = read_value<bool>(v);
      break;
    case 5:
      c.reconnectInitialSeconds = read_value<uint64_t>(v);
      break;
    case 6:
      c.reconnectMaximumSeconds = read_value<uint64_t>(v);
      break;
    case 7:
      c.metadata = read_value<std::string>(v);
      break;
    case 8:
      c.allowUnencryptedLegacy = read_value<bool>(v);
      break;
    default:
      break;
  }
}

}  // namespace

// The pointer parameter only selects this overload for the kit's read_value, which passes null; it
// is never read.
BroadcastConfig read_json(const Json& v, BroadcastConfig*) {
  BroadcastConfig c;
  if (v.is_object()) {
    std::array<bool, kConfigKeys.size()> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < kConfigKeys.size(); ++i) {
        if (it.key() == kConfigKeys[i]) {
          read_config_field(c, i, it.value());
          seen[i] = true;
          break;
        }
      }
    }
    // `server` (index 0) may be absent; the other eight are required, checked in declaration order.
    for (size_t i = 1; i < kConfigKeys.size(); ++i)
      if (!seen[i]) throw JsonReadError("missing field `" + std::string(kConfigKeys[i]) + "`");
    return c;
  }
  if (v.is_array()) {
    // An absent `server` takes its default first, so a refusal names the first missing field's position.
    for (size_t i = 0; i < kConfigKeys.size(); ++i) {
      // Three elements are refused at index 3 with "invalid length 3". An empty array passes index
      // 0 on the default and is refused as "invalid length 1".
      if (i < v.size()) {
        read_config_field(c, i, v[i]);
      } else if (i > 0) {
        throw JsonReadError("invalid length " + std::to_string(i) +
                            ", expected struct BroadcastConfig with 9 elements");
      }
    }
    // Checked last, so a wrong type among the first nine elements is reported before the excess
    // length.
    if (v.size() > kConfigKeys.size())
      throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return c;
  }
  throw_invalid_type(v, "struct BroadcastConfig");
}

std::string serialize_encoder_self_test(EncoderSelfTestResult result) { return to_json(result); }

// An absent target, time or last error is written as null, so the set of keys stays the same.
std::string serialize_broadcast_status(const BroadcastStatus& status) { return to_json(status); }

std::string serialize_pro_api_check(const ProApiCheck& check) { return to_json(check); }

}  // namespace vz
