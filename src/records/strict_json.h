// Strict one-pass reading of the native side's own files (media-analysis index, window placement,
// update ticket, the service's version answer) straight from their bytes into the records, without a
// JSON tree in between.
//
// Rules: exactly one JSON value with only blanks, tabs, line feeds and carriage returns around it (no
// byte-order mark, no comments, no trailing commas); a record is an object (members in any order,
// undeclared members skipped whatever their value, a declared member given twice refused) or an array
// with exactly one element per field; at most 127 nested levels are read into records (skipped values are
// walked without that limit). Fields follow the record's declaration (records/json_kit.h): `req` fields
// are required, except that an optional one reads as none when absent from an object; `def` fields take
// the default. A `std::map<std::string, T>` is an object whose repeated member replaces the earlier one.
// A refusal names its place: the reason, " at line ", the line, " column " and the column.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_kit.h"

namespace vz::strict {

class Container;

// Receives one JSON value. Every handler that does not accept its kind of value refuses it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() { refuse("null"); }
  virtual void boolean(bool b) { refuse(std::string("boolean `") + (b ? "true" : "false") + "`"); }
  virtual void integer(int64_t i) { refuse("integer `" + std::to_string(i) + "`"); }
  virtual void unsigned_integer(uint64_t u) { refuse("integer `" + std::to_string(u) + "`"); }
  virtual void floating(double d, const std::string& raw) {
    (void)d;
    refuse("floating point `" + raw + "`");
  }
  virtual void string(std::string& s);
  virtual std::unique_ptr<Container> object() { refuse("map"); }
  virtual std::unique_ptr<Container> array() { refuse("sequence"); }

 protected:
  virtual std::string expected() const = 0;
  [[noreturn]] void refuse(const std::string& unexpected) const;
  [[noreturn]] void out_of_range(const std::string& unexpected) const;
};

// An open object or array being read.
class Container {
 public:
  virtual ~Container() = default;
  // Object: the sink for the member named `key`, or null to skip its value.
  virtual Sink* member(std::string& key) {
    (void)key;
    return nullptr;
  }
  // Array: the sink for the next element; refuses an element beyond the last place.
  virtual Sink* element() { return nullptr; }
  // After the closing bracket: completeness checks.
  virtual void end() {}
};

// Reads `text` into the value behind `root`; throws JsonReadError with the reason.
void parse(std::string_view text, Sink& root);

template <class T>
std::unique_ptr<Sink> make_sink(T& target);

namespace detail {

template <class T>
class ScalarSink final : public Sink {
 public:
  explicit ScalarSink(T* t) : t_(t) {}
  void rebind(T* t) { t_ = t; }

  void boolean(bool b) override {
    if constexpr (std::is_same_v<T, bool>)
      *t_ = b;
    else
      Sink::boolean(b);
  }
  void integer(int64_t i) override {
    if constexpr (std::is_floating_point_v<T>) {
      *t_ = static_cast<T>(i);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max())
          out_of_range("integer `" + std::to_string(i) + "`");
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          out_of_range("integer `" + std::to_string(i) + "`");
      }
      *t_ = static_cast<T>(i);
    } else {
      Sink::integer(i);
    }
  }
  void unsigned_integer(uint64_t u) override {
    if constexpr (std::is_floating_point_v<T>) {
      *t_ = static_cast<T>(u);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) out_of_range("integer `" + std::to_string(u) + "`");
      *t_ = static_cast<T>(u);
    } else {
      Sink::unsigned_integer(u);
    }
  }
  void floating(double d, const std::string& raw) override {
    if constexpr (std::is_same_v<T, float>) {
      // Beyond the float range the conversion itself is undefined: such a value reads as infinity.
      if (d > std::numeric_limits<float>::max())
        *t_ = std::numeric_limits<float>::infinity();
      else if (d < -std::numeric_limits<float>::max())
        *t_ = -std::numeric_limits<float>::infinity();
      else
        *t_ = static_cast<float>(d);
    } else if constexpr (std::is_floating_point_v<T>)
      *t_ = static_cast<T>(d);
    else
      Sink::floating(d, raw);
  }
  void string(std::string& s) override {
    if constexpr (std::is_same_v<T, std::string>)
      *t_ = std::move(s);
    else
      Sink::string(s);
  }

 protected:
  std::string expected() const override {
    if constexpr (std::is_same_v<T, bool>)
      return "a boolean";
    else if constexpr (std::is_same_v<T, std::string>)
      return "a string";
    else if constexpr (std::is_same_v<T, float>)
      return "f32";
    else if constexpr (std::is_same_v<T, double>)
      return "f64";
    else
      return vz::detail::int_name<T>();
  }

 private:
  T* t_;
};

template <class T>
class OptionalSink final : public Sink {
 public:
  explicit OptionalSink(std::optional<T>* t) : t_(t) {}
  void null() override { t_->reset(); }
  void boolean(bool b) override { inner().boolean(b); }
  void integer(int64_t i) override { inner().integer(i); }
  void unsigned_integer(uint64_t u) override { inner().unsigned_integer(u); }
  void floating(double d, const std::string& raw) override { inner().floating(d, raw); }
  void string(std::string& s) override { inner().string(s); }
  std::unique_ptr<Container> object() override { return inner().object(); }
  std::unique_ptr<Container> array() override { return inner().array(); }

 protected:
  std::string expected() const override { return "option"; }

 private:
  Sink& inner() {
    t_->emplace();
    inner_ = make_sink(**t_);
    return *inner_;
  }
  std::optional<T>* t_;
  std::unique_ptr<Sink> inner_;
};

template <class T>
class VectorContainer final : public Container {
 public:
  explicit VectorContainer(std::vector<T>* v) : v_(v) {}
  Sink* element() override {
    v_->emplace_back();
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      if (!scalar_)
        scalar_.emplace(&v_->back());
      else
        scalar_->rebind(&v_->back());
      return &*scalar_;
    } else {
      current_ = make_sink(v_->back());
      return current_.get();
    }
  }

 private:
  std::vector<T>* v_;
  std::optional<ScalarSink<T>> scalar_;
  std::unique_ptr<Sink> current_;
};

template <class T>
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<T>* v) : v_(v) {}
  std::unique_ptr<Container> array() override {
    v_->clear();
    return std::make_unique<VectorContainer<T>>(v_);
  }

 protected:
  std::string expected() const override { return "a sequence"; }

 private:
  std::vector<T>* v_;
};

template <class T>
class MapContainer final : public Container {
 public:
  explicit MapContainer(std::map<std::string, T>* m) : m_(m) {}
  Sink* member(std::string& key) override {
    // A member named again replaces the entry read before it.
    T& slot = (*m_)[key];
    slot = T{};
    current_ = make_sink(slot);
    return current_.get();
  }

 private:
  std::map<std::string, T>* m_;
  std::unique_ptr<Sink> current_;
};

template <class T>
class MapSink final : public Sink {
 public:
  explicit MapSink(std::map<std::string, T>* m) : m_(m) {}
  std::unique_ptr<Container> object() override {
    m_->clear();
    return std::make_unique<MapContainer<T>>(m_);
  }

 protected:
  std::string expected() const override { return "a map"; }

 private:
  std::map<std::string, T>* m_;
};

template <class R>
constexpr size_t field_count = std::remove_cvref_t<decltype(record_fields<R>)>::size;

template <class R>
class RecordContainer final : public Container {
 public:
  RecordContainer(R* r, bool is_array) : r_(r), is_array_(is_array) {}

  Sink* member(std::string& key) override {
    size_t found = kCount;
    std::apply(
        [&](const auto&... f) {
          size_t i = 0;
          ((found == kCount && key == f.key ? (found = i, current_ = make_sink(r_->*(f.member)), ++i) : ++i), ...);
        },
        record_fields<R>.list);
    if (found == kCount) return nullptr;
    if (seen_[found]) throw JsonReadError("duplicate field `" + key + "`");
    seen_[found] = true;
    return current_.get();
  }

  Sink* element() override {
    if (next_ >= kCount) throw JsonReadError("trailing characters");
    std::apply(
        [&](const auto&... f) {
          size_t i = 0;
          ((i++ == next_ ? (current_ = make_sink(r_->*(f.member)), 0) : 0), ...);
        },
        record_fields<R>.list);
    ++next_;
    return current_.get();
  }

  void end() override {
    if (is_array_) {
      if (next_ < kCount)
        throw JsonReadError("invalid length " + std::to_string(next_) + ", expected struct " + record_fields<R>.name +
                            " with " + std::to_string(kCount) + " elements");
      return;
    }
    std::apply(
        [&](const auto&... f) {
          size_t i = 0;
          auto check = [&](const auto& field) {
            using M = std::remove_cvref_t<decltype(r_->*(field.member))>;
            if (!seen_[i] && field.required && !vz::detail::is_optional<M>::value)
              throw JsonReadError(std::string("missing field `") + field.key + "`");
            ++i;
          };
          (check(f), ...);
        },
        record_fields<R>.list);
  }

 private:
  static constexpr size_t kCount = field_count<R>;
  R* r_;
  bool is_array_;
  std::array<bool, kCount> seen_{};
  size_t next_ = 0;
  std::unique_ptr<Sink> current_;
};

template <class R>
class RecordSink final : public Sink {
 public:
  explicit RecordSink(R* r) : r_(r) {}
  std::unique_ptr<Container> object() override { return std::make_unique<RecordContainer<R>>(r_, false); }
  std::unique_ptr<Container> array() override { return std::make_unique<RecordContainer<R>>(r_, true); }

 protected:
  std::string expected() const override { return std::string("struct ") + record_fields<R>.name; }

 private:
  R* r_;
};

}  // namespace detail

template <class T>
std::unique_ptr<Sink> make_sink(T& target) {
  if constexpr (vz::detail::is_optional<T>::value) {
    return std::make_unique<detail::OptionalSink<typename T::value_type>>(&target);
  } else if constexpr (vz::detail::is_vector<T>::value) {
    return std::make_unique<detail::VectorSink<typename T::value_type>>(&target);
  } else if constexpr (vz::detail::is_string_map<T>::value) {
    return std::make_unique<detail::MapSink<typename T::mapped_type>>(&target);
  } else if constexpr (Record<T>) {
    return std::make_unique<detail::RecordSink<T>>(&target);
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>, "no strict reader for this type");
    return std::make_unique<detail::ScalarSink<T>>(&target);
  }
}

// Reads one record of type T from the complete text of a file.
template <class T>
T read_document(std::string_view text) {
  T out{};
  auto root = make_sink(out);
  parse(text, *root);
  return out;
}

}  // namespace vz::strict
