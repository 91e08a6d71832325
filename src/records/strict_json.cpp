/*
 * Drives nlohmann's event parser over the text and hands values to the sinks that store them,
 * without building a tree. parse starts a Driver at the root sink; the Driver keeps a stack of
 * open containers, asks the top one for the next sink and runs its completeness check at the
 * closing bracket. An exception from a sink or container stops the parser, and parse throws its
 * reason again with the place added.
 */
#include "records/strict_json.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace vz::strict {

void Sink::string(std::string& s) { refuse("string " + Json(s).dump()); }

void Sink::refuse(const std::string& unexpected) const {
  throw JsonReadError("invalid type: " + unexpected + ", expected " + expected());
}

// For a number of an accepted kind that does not fit the target, such as 300 for a uint8_t.
void Sink::out_of_range(const std::string& unexpected) const {
  throw JsonReadError("invalid value: " + unexpected + ", expected " + expected());
}

namespace {

constexpr size_t kMaxDepth = 127;

// Feeds nlohmann's event parser into the sinks. A value inside a skipped member is walked, not read.
class Driver {
 public:
  explicit Driver(Sink& root) : root_(&root) {}

  bool null() {
    return guard([&] { with_target([](Sink& s) { s.null(); }); });
  }
  bool boolean(bool b) {
    return guard([&] { with_target([&](Sink& s) { s.boolean(b); }); });
  }
  bool number_integer(int64_t i) {
    return guard([&] { with_target([&](Sink& s) { s.integer(i); }); });
  }
  bool number_unsigned(uint64_t u) {
    return guard([&] { with_target([&](Sink& s) { s.unsigned_integer(u); }); });
  }
  bool number_float(double d, const std::string& raw) {
    return guard([&] { with_target([&](Sink& s) { s.floating(d, raw); }); });
  }
  bool string(std::string& s) {
    return guard([&] { with_target([&](Sink& t) { t.string(s); }); });
  }
  // JSON text has no binary values; the parser's event interface still requires this handler.
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    return guard([&] { open(true); });
  }
  bool start_array(std::size_t) {
    return guard([&] { open(false); });
  }
  // The key arrives before its value, so the sink found here waits in pending_ until the next
  // value event takes it.
  bool key(std::string& k) {
    return guard([&] {
      Frame& f = frames_.back();
      pending_ = f.container ? f.container->member(k) : nullptr;
    });
  }
  bool end_object() {
    return guard([&] { close(); });
  }
  bool end_array() {
    return guard([&] { close(); });
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The first reason is kept, so a later one cannot hide the cause.
    if (error_.empty()) {
      error_ = ex.what();
      syntax_ = true;  // the parser's message already names the place
    }
    return false;
  }

  const std::string& error() const { return error_; }
  bool syntax_error() const { return syntax_; }

 private:
  struct Frame {
    std::unique_ptr<Container> container;  // null: a skipped value
    bool is_array;
  };

  // Turns an exception into the false return that tells the parser to stop.
  template <class F>
  bool guard(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // The sink of the value that starts now; null when it is to be skipped.
  Sink* target() {
    // The root sink is handed out once, for the outermost value.
    if (frames_.empty()) {
      Sink* s = root_;
      root_ = nullptr;
      return s;
    }
    Frame& f = frames_.back();
    if (!f.container) return nullptr;
    if (f.is_array) return f.container->element();
    Sink* s = pending_;
    pending_ = nullptr;
    return s;
  }

  template <class F>
  void with_target(F&& f) {
    if (Sink* s = target()) f(*s);
  }

  // A skipped container still gets a frame, so that its closing bracket matches and everything
  // inside it is skipped too. Only containers that are read count towards the limit: the 127th
  // level opens, the 128th is refused.
  void open(bool is_object) {
    Sink* s = target();
    if (!s) {
      frames_.push_back({nullptr, !is_object});
      return;
    }
    if (++read_depth_ > kMaxDepth) throw JsonReadError("recursion limit exceeded");
    frames_.push_back({is_object ? s->object() : s->array(), !is_object});
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.container) {
      // Mirrors open, which counted only frames that have a container.
      --read_depth_;
      f.container->end();
    }
  }

  Sink* root_;
  Sink* pending_ = nullptr;
  std::vector<Frame> frames_;
  size_t read_depth_ = 0;
  std::string error_;
  bool syntax_ = false;
};

// Reads the text for the parser and counts the bytes it has taken, so that a refusal can name its place.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Copies share this one counter; the end iterator has none.
  size_t* taken = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    if (taken) ++*taken;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// For {"version":256} the refusal comes after 15 bytes, because the closing brace had to be read
// to end the number. The step back makes it column 14. Columns count bytes, not characters.
std::string position_text(std::string_view text, size_t taken) {
  taken = std::min(taken, text.size());
  // After a number the parser has already taken the character that ends it.
  auto digit = [](char c) { return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '.'; };
  if (taken >= 2 && !digit(text[taken - 1]) && digit(text[taken - 2])) --taken;
  size_t line = 1, column = 0;
  for (size_t i = 0; i < taken; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// On a throw the value behind root may be partly filled, so it should be discarded, as
// read_document does with its local.
void parse(std::string_view text, Sink& root) {
  // The parser below would pass over a byte-order mark; these files must not carry one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    throw JsonReadError("expected value at line 1 column 1");
  Driver driver(root);
  size_t taken = 0;
  CountingIterator first{text.data(), &taken};
  CountingIterator last{text.data() + text.size(), nullptr};
  // The last two flags demand that nothing but whitespace follows the value, and refuse comments.
  const bool ok = Json::sax_parse(first, last, &driver, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !driver.error().empty()) {
    const std::string reason = driver.error().empty() ? "malformed JSON" : driver.error();
    // A syntax message already holds its position, so only the other reasons get one appended.
    throw JsonReadError(driver.syntax_error() ? reason : reason + position_text(text, taken));
  }
}

}  // namespace vz::strict
