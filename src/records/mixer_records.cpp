/*
 * Reads the call mixer's records from parsed JSON and writes them back as text. Channel settings
 * and caller configurations go through the generic kit, in object or array form. ProcessTarget and
 * CallerSource have hand-written readers that accept both forms, because the creation time is text
 * and the source's fields depend on its kind. A caller source is read kind first, then its single
 * field, and a process target inside it is passed on to the target reader. Faults in the input end
 * in an exception, so no half-read record is returned.
 */
#include "records/mixer_records.h"

#include "records/array_form.h"

namespace vz {

// Same order as the struct's members. The extern declaration in the included header gives this
// const array external linkage; without it the table would be private to this file. Too few texts
// would still compile and leave null pointers at the end.
const char* const kChannelSettingsKeys[19] = {
    "gain",
    "muted",
    "compressor",
    "limiter",
    "gate",
    "mono",
    "eqEnabled",
    "eqBassDb",
    "eqMidDb",
    "eqTrebleDb",
    "compressorThresholdDb",
    "compressorRatio",
    "compressorAttackMs",
    "compressorReleaseMs",
    "limiterCeilingDb",
    "gateThresholdDb",
    "autoLevel",
    "autoLevelTargetDb",
    "autoLevelMaxGainDb",
};

// The map and object readers do the same work, as do the array and value readers; keep each pair
// in step.
ChannelSettings channel_settings_from_map(const Json& object) { return read_value<ChannelSettings>(object); }
ChannelSettings channel_settings_from_array(const Json& array) { return read_array_form<ChannelSettings>(array); }
ChannelSettings channel_settings_from_object(const Json& object) { return read_value<ChannelSettings>(object); }
ChannelSettings channel_settings_from_value(const Json& array) { return read_array_form<ChannelSettings>(array); }
CallerConfig caller_config_from_object(const Json& object) { return read_value<CallerConfig>(object); }
CallerConfig caller_config_from_array(const Json& array) { return read_array_form<CallerConfig>(array); }

// Accepts digits with one optional leading plus: "+42" and "0042" both give 42, while "-1", " 1"
// and a JSON number are rejected.
uint64_t parse_creation_time(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) throw JsonReadError("cannot parse integer from empty string");
  size_t i = 0;
  if (s[0] == '+') {
    // Skips the sign; a lone "+" is refused here because the loop below would not run and would
    // yield 0.
    i = 1;
    if (s.size() == 1) throw JsonReadError("invalid digit found in string");
  }
  // Left to right, so the first fault in the text decides between a stray character and an overflow.
  uint64_t out = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') throw JsonReadError("invalid digit found in string");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With out at
    // 1844674407370955161, a next digit 5 passes and gives UINT64_MAX, but for 6 the limit drops
    // to 1844674407370955160 and the number is refused.
    if (out > (UINT64_MAX - digit) / 10) throw JsonReadError("number too large to fit in target type");
    out = out * 10 + digit;
  }
  return out;
}

namespace {

// Marked noreturn because callers index the array right after a failed length check would have
// ended here.
[[noreturn]] void invalid_length(size_t count, const std::string& expected) {
  throw JsonReadError("invalid length " + std::to_string(count) + ", expected " + expected);
}

}  // namespace

// Unknown object keys are ignored and the four known ones required; an array must hold exactly
// four values in the order pid, creationTime, executableName, windowTitle.
ProcessTarget process_target_from_value(const Json& v) {
  ProcessTarget t;
  if (v.is_object()) {
    // Each flag is set after its value was read without a throw; the indexes must match the keys
    // array below.
    bool seen[4] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      if (k == "pid")
        t.pid = read_value<uint32_t>(it.value()), seen[0] = true;
      else if (k == "creationTime")
        t.creationTime = parse_creation_time(it.value()), seen[1] = true;
      else if (k == "executableName")
        t.executableName = read_value<std::string>(it.value()), seen[2] = true;
      else if (k == "windowTitle")
        t.windowTitle = read_value<std::string>(it.value()), seen[3] = true;
    }
    static const char* const keys[4] = {"pid", "creationTime", "executableName", "windowTitle"};
    // Reports the first gap in this fixed order: an empty object names `pid`.
    for (int i = 0; i < 4; ++i)
      if (!seen[i]) throw JsonReadError(std::string("missing field `") + keys[i] + "`");
    return t;
  }
  if (v.is_array()) {
    const size_t n = v.size();
    // Elements are requested from 0 upwards, so the first missing index equals the array's length:
    // for two elements, need(2) reports length 2.
    auto need = [&](size_t i) {
      if (i >= n) invalid_length(i, "struct ProcessTarget with 4 elements");
      return v[i];
    };
    t.pid = read_value<uint32_t>(need(0));
    t.creationTime = parse_creation_time(need(1));
    t.executableName = read_value<std::string>(need(2));
    t.windowTitle = read_value<std::string>(need(3));
    // Checked last, so a bad value among the first four is reported before surplus elements.
    if (n > 4) invalid_length(n, "4 elements in sequence");
    return t;
  }
  throw_invalid_type(v, "struct ProcessTarget");
}

namespace {

// The match is exact, including case: "Process" is an unknown variant.
CallerSourceKind read_kind(const Json& tag) {
  if (!tag.is_string()) throw_invalid_type(tag, "variant identifier");
  const std::string& s = tag.get_ref<const std::string&>();
  if (s == "process") return CallerSourceKind::Process;
  if (s == "device") return CallerSourceKind::Device;
  throw_unknown_variant(s, {"process", "device"});
}

}  // namespace

CallerSource caller_source_from_value(const Json& v) {
  CallerSource out;
  if (v.is_object()) {
    auto tag = v.find("kind");
    if (tag == v.end()) throw JsonReadError("missing field `kind`");
    // The kind comes first wherever it stands in the object, since it decides which other member
    // is required.
    out.kind = read_kind(*tag);
    // The other members are the variant's fields; members the variant does not declare are ignored.
    const char* field = out.kind == CallerSourceKind::Process ? "target" : "name";
    auto it = v.find(field);
    if (it == v.end()) throw JsonReadError(std::string("missing field `") + field + "`");
    if (out.kind == CallerSourceKind::Process)
      out.target = process_target_from_value(*it);
    else
      out.name = read_value<std::string>(*it);
    return out;
  }
  if (v.is_array()) {
    if (v.empty()) throw JsonReadError("missing field `kind`");
    out.kind = read_kind(v[0]);
    // Counts the elements after the tag; the empty check above keeps the subtraction from
    // wrapping.
    const size_t fields = v.size() - 1;
    if (fields == 0) {
      invalid_length(0, out.kind == CallerSourceKind::Process ? "struct variant CallerSource::Process with 1 element"
                                                              : "struct variant CallerSource::Device with 1 element");
    }
    if (out.kind == CallerSourceKind::Process)
      out.target = process_target_from_value(v[1]);
    else
      out.name = read_value<std::string>(v[1]);
    // The reported length leaves out the tag: ["device", "Mic", 1] fails with length 2.
    if (fields > 1) invalid_length(fields, "1 element in sequence");
    return out;
  }
  throw_invalid_type(v, "internally tagged enum CallerSource");
}

// The unnamed pointer is not read; its type alone selects this overload.
CallerSource read_json(const Json& v, CallerSource*) { return caller_source_from_value(v); }

// Writes only the member that belongs to the kind, in the object form that
// caller_source_from_value accepts.
void write_json(JsonWriter& w, const CallerSource& s) {
  w.begin_object();
  w.key("kind");
  if (s.kind == CallerSourceKind::Process) {
    w.value("process");
    w.key("target");
    write_value(w, s.target);
  } else {
    w.value("device");
    w.key("name");
    w.value(s.name);
  }
  w.end_object();
}

std::string serialize_channel_settings(const ChannelSettings& s) { return to_json(s); }
std::string serialize_mixer_status(const MixerStatus& status) { return to_json(status); }
std::string serialize_capture_targets(const std::vector<ProcessTarget>& targets) { return to_json(targets); }
std::string serialize_capture_capability(const CaptureCapability& capability) { return to_json(capability); }

}  // namespace vz
