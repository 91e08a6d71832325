// Small helpers of the record tests: read a JSON text as a type and report the value or the reason, and the
// analysis record's array form.
#pragma once

#include <optional>
#include <string>

#include "records/json_kit.h"

namespace vz::test {

// The reader's refusal text when `read` throws it, or "" when it reads.
template <class F>
std::string refusal(F&& read) {
  try {
    read();
    return "";
  } catch (const JsonReadError& e) {
    return e.what();
  }
}

// The reader's refusal text, or "" when the text reads.
template <class T>
std::string read_error(const std::string& json) {
  return refusal([&] { (void)read_value<T>(Json::parse(json)); });
}

template <class T>
T read_text(const std::string& json) {
  return read_value<T>(Json::parse(json));
}

// The record written, then read back.
template <class T>
T round_trip(const T& v) {
  return read_value<T>(Json::parse(to_json(v)));
}

// The analysis record's object form as its array form: the values in the order of the record's fields.
inline Json analysis_array_of(const Json& object) {
  static const char* const keys[] = {"integratedLufs",
                                     "truePeakDb",
                                     "path",
                                     "fileName",
                                     "title",
                                     "artist",
                                     "album",
                                     "bpm",
                                     "bpmEstimated",
                                     "musicalKey",
                                     "camelotKey",
                                     "keyEstimated",
                                     "keyConfidence",
                                     "analysisVersion",
                                     "durationMs",
                                     "sampleRateHz",
                                     "channels",
                                     "fileSizeBytes",
                                     "fileModifiedMs",
                                     "bitrateKbps",
                                     "codec",
                                     "peaks",
                                     "leadingSilenceMs",
                                     "trailingSilenceMs",
                                     "audibleStartMs",
                                     "audibleEndMs",
                                     "suggestedFadeInMs",
                                     "suggestedFadeOutMs",
                                     "suggestedOverlapMs"};
  Json arr = Json::array();
  for (const char* k : keys) arr.push_back(object.at(k));
  return arr;
}

}  // namespace vz::test
