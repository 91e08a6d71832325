#include "platform/shell/json_layout.h"

#include <cstring>
#include <vector>

namespace vz {

namespace {

// Counts the bytes of the laid-out text.
struct LayoutCounter {
  size_t size = 0;
  void copy(const char*, size_t n) { size += n; }
  void put(char) { ++size; }
  void line(size_t depth) { size += 1 + 2 * depth; }
};

// Writes the laid-out text into room counted before.
struct LayoutWriter {
  char* at;
  void copy(const char* p, size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
  void put(char c) { *at++ = c; }
  void line(size_t depth) {
    *at++ = '\n';
    std::memset(at, ' ', 2 * depth);
    at += 2 * depth;
  }
};

bool json_scalar_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= 'a' && c <= 'z');
}

// One walk over `s`, the grammar checked, the output handed to `out`; false for text that is not a
// compact JSON value.
template <class Out>
bool lay_out_json(std::string_view s, Out& out) {
  enum class Want { Value, Key, Colon, NextOrEnd };
  std::vector<char> open;  // '{' or '[' for every container entered and not yet closed
  Want want = Want::Value;
  const char* p = s.data();
  const char* const end = p + s.size();
  bool done = false;  // the top-level value is complete
  while (p < end) {
    if (done) return false;
    const char c = *p;
    switch (want) {
      case Want::Value:
      case Want::Key:
        if (c == '"') {
          // The string up to its closing quote, escapes included, copied as it stands.
          const char* q = p + 1;
          for (;;) {
            while (q < end && *q != '"' && *q != '\\') {
              if (static_cast<unsigned char>(*q) < 0x20) return false;
              ++q;
            }
            if (q >= end) return false;
            if (*q == '"') break;
            q += 2;  // an escape: the backslash and the character after it
            if (q > end) return false;
          }
          ++q;
          out.copy(p, static_cast<size_t>(q - p));
          p = q;
          want = want == Want::Key ? Want::Colon : Want::NextOrEnd;
          break;
        }
        if (want == Want::Key) return false;  // an empty object was taken whole at its opening bracket
        if (c == '{' || c == '[') {
          const char close = c == '{' ? '}' : ']';
          if (p + 1 < end && p[1] == close) {
            out.put(c);
            out.put(close);
            p += 2;
            want = Want::NextOrEnd;
            break;
          }
          open.push_back(c);
          out.put(c);
          out.line(open.size());
          ++p;
          want = c == '{' ? Want::Key : Want::Value;
          break;
        }
        if (json_scalar_char(c)) {
          const char* q = p;
          while (q < end && json_scalar_char(*q)) ++q;
          out.copy(p, static_cast<size_t>(q - p));
          p = q;
          want = Want::NextOrEnd;
          break;
        }
        return false;
      case Want::Colon:
        if (c != ':') return false;
        out.put(':');
        out.put(' ');
        ++p;
        want = Want::Value;
        break;
      case Want::NextOrEnd:
        if (open.empty()) return false;
        if (c == ',') {
          out.put(',');
          out.line(open.size());
          ++p;
          want = open.back() == '{' ? Want::Key : Want::Value;
          break;
        }
        if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          open.pop_back();
          out.line(open.size());
          out.put(c);
          ++p;
          break;
        }
        return false;
    }
    if (want == Want::NextOrEnd && open.empty()) done = true;
  }
  return done;
}

}  // namespace

std::optional<std::string> indented_json(std::string_view compact) {
  LayoutCounter counter;
  if (!lay_out_json(compact, counter)) return std::nullopt;
  std::string text(counter.size, '\0');
  LayoutWriter writer{text.data()};
  lay_out_json(compact, writer);
  return text;
}

}  // namespace vz
