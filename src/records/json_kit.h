// The JSON kit: strict reading of command arguments and records, and the compact writer.
//
// Reading follows the user interface's contract: integers only as JSON integers within their width,
// floats from any number, null only for optional values, records as an object (keys taken in the
// object's order, undeclared keys skipped) or as an array in declaration order. Writing emits every key
// of a record in declaration order, null for an absent value and for a float that is not finite, and
// floats in their shortest form that reads back the same, always with a fraction or an exponent.
//
// A record is declared once; its reader and writer come from the declaration:
//   struct FileGain { std::string path; float gain = 1.0f; std::optional<uint64_t> fileSize; };
//   template <> inline constexpr auto vz::record_fields<FileGain> = vz::fields("FileGain",
//       vz::req("path", &FileGain::path), vz::def("gain", &FileGain::gain), vz::def("fileSize", &FileGain::fileSize));
// An enumeration of lower-case names:
//   template <> inline constexpr auto vz::enum_names<RecordingFormat> = vz::names<RecordingFormat>(
//       std::pair{RecordingFormat::Wav, "wav"}, std::pair{RecordingFormat::Mp3, "mp3"});
// Other types take part by overloads found by argument-dependent lookup:
//   T read_json(const Json&, T*);              void write_json(JsonWriter&, const T&);
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vz {

using Json = nlohmann::json;

// The reader's refusal; what() is the reason, worded like the user interface's JSON reader.
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map". A
// text is quoted by its first 64 characters, followed by "…" when it is longer (as is the name of an
// unknown variant).
std::string describe_unexpected(const Json& v);
// "invalid type: <unexpected>, expected <expected>"
[[noreturn]] void throw_invalid_type(const Json& v, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
[[noreturn]] void throw_invalid_value(const Json& v, std::string_view expected);
// "invalid value: <what>, expected <expected>" with a description already made.
[[noreturn]] void throw_invalid_value_text(std::string_view unexpected, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" (one of …).
[[noreturn]] void throw_unknown_variant(std::string_view got, const std::vector<std::string_view>& names);

// Whether `v` holds arrays or objects nested more than `limit` levels deep (an array or object at the top
// is level one). Walked without recursion, so any depth is safe to ask about.
bool nesting_exceeds(const Json& v, size_t limit);

// ---------------------------------------------------------------------------------------------
// Writer

class JsonWriter {
 public:
  std::string& out() { return out_; }
  std::string take() { return std::move(out_); }

  void begin_object() {
    comma();
    out_ += '{';
    first_ = true;
  }
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  void begin_array() {
    comma();
    out_ += '[';
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }
  void key(std::string_view k) {
    comma();
    write_string(k);
    out_ += ':';
    first_ = true;
  }

  void null() {
    comma();
    out_ += "null";
  }
  void value(bool b) {
    comma();
    out_ += b ? "true" : "false";
  }
  void value(std::string_view s) {
    comma();
    write_string(s);
  }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(float f);
  void value(double d);
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void value(I i) {
    comma();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }
  // A value already written as JSON text.
  void raw(std::string_view json) {
    comma();
    out_ += json;
  }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void write_string(std::string_view s);

  std::string out_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Declarations of records and enumerations

enum class FieldForm { Plain, U64Text };

template <class R, class M>
struct Field {
  const char* key;
  M R::*member;
  bool required;
  FieldForm form;
};

template <class R, class M>
constexpr Field<R, M> req(const char* key, M R::*member) {
  return {key, member, true, FieldForm::Plain};
}
template <class R, class M>
constexpr Field<R, M> def(const char* key, M R::*member) {
  return {key, member, false, FieldForm::Plain};
}
// An unsigned 64-bit field carried as decimal text ("1234").
template <class R, class M>
constexpr Field<R, M> req_u64_text(const char* key, M R::*member) {
  return {key, member, true, FieldForm::U64Text};
}
template <class R, class M>
constexpr Field<R, M> def_u64_text(const char* key, M R::*member) {
  return {key, member, false, FieldForm::U64Text};
}

template <class... F>
struct Fields {
  const char* name;
  std::tuple<F...> list;
  static constexpr size_t size = sizeof...(F);
};
template <class... F>
constexpr Fields<F...> fields(const char* name, F... f) {
  return {name, std::tuple<F...>(f...)};
}

template <class T>
inline constexpr std::nullptr_t record_fields = nullptr;
template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(record_fields<T>)>, std::nullptr_t>;

template <class E, size_t N>
struct EnumNames {
  const char* name;
  std::array<std::pair<E, const char*>, N> items;
};
template <class E, class... P>
constexpr EnumNames<E, sizeof...(P)> names(P... p) {
  return {"", {{std::pair<E, const char*>(p)...}}};
}
template <class E, class... P>
constexpr EnumNames<E, sizeof...(P)> named_enum(const char* name, P... p) {
  return {name, {{std::pair<E, const char*>(p)...}}};
}

template <class T>
inline constexpr std::nullptr_t enum_names = nullptr;
template <class T>
concept NamedEnum = std::is_enum_v<T> && !std::is_same_v<std::remove_cvref_t<decltype(enum_names<T>)>, std::nullptr_t>;

template <NamedEnum E>
const char* enum_name(E e) {
  for (const auto& [v, n] : enum_names<E>.items)
    if (v == e) return n;
  return "";
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class I>
constexpr const char* int_name() {
  if constexpr (std::is_same_v<I, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, uint64_t> || std::is_same_v<I, unsigned long long>)
    return "u64";
  else if constexpr (std::is_same_v<I, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, int32_t>)
    return "i32";
  else
    return "i64";
}

template <class I>
I read_integer(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) throw_invalid_value(v, int_name<I>());
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    int64_t s = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0) throw_invalid_value(v, int_name<I>());
      if (static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
        throw_invalid_value(v, int_name<I>());
    } else {
      if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<I>::max()))
        throw_invalid_value(v, int_name<I>());
    }
    return static_cast<I>(s);
  }
  throw_invalid_type(v, int_name<I>());
}

uint64_t read_u64_text(const Json& v);
}  // namespace detail

template <class T>
T read_value(const Json& v);

namespace detail {
template <class R, class M>
void read_field(R& out, const Field<R, M>& f, const Json& v) {
  if (f.form == FieldForm::U64Text) {
    if constexpr (std::is_same_v<M, uint64_t>) {
      out.*(f.member) = read_u64_text(v);
      return;
    } else if constexpr (std::is_same_v<M, std::optional<uint64_t>>) {
      if (v.is_null())
        out.*(f.member) = std::nullopt;
      else
        out.*(f.member) = read_u64_text(v);
      return;
    }
  }
  out.*(f.member) = read_value<M>(v);
}

template <Record R>
R read_record(const Json& v) {
  constexpr auto& desc = record_fields<R>;
  constexpr size_t n = std::remove_cvref_t<decltype(desc)>::size;
  R out{};
  if (v.is_object()) {
    std::array<bool, n> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((k == std::get<I>(desc.list).key ? (read_field(out, std::get<I>(desc.list), it.value()), seen[I] = true)
                                                : false) ||
               ...);
      }
      (std::make_index_sequence<n>{});
    }
    [&]<size_t... I>(std::index_sequence<I...>) {
      auto check = [&](const auto& field, bool was_seen) {
        using M = std::remove_cvref_t<decltype(out.*(field.member))>;
        if (!was_seen && field.required && !is_optional<M>::value)
          throw JsonReadError(std::string("missing field `") + field.key + "`");
      };
      (check(std::get<I>(desc.list), seen[I]), ...);
    }
    (std::make_index_sequence<n>{});
    return out;
  }
  if (v.is_array()) {
    // The declared elements are read first; only then is an array longer than the field list refused.
    [&]<size_t... I>(std::index_sequence<I...>) {
      auto take = [&](const auto& field, size_t i) {
        if (i < v.size()) {
          read_field(out, field, v[i]);
        } else if (field.required) {
          throw JsonReadError("invalid length " + std::to_string(i) + ", expected struct " + desc.name + " with " +
                              std::to_string(n) + " elements");
        }
      };
      (take(std::get<I>(desc.list), I), ...);
    }
    (std::make_index_sequence<n>{});
    if (v.size() > n)
      throw JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return out;
  }
  throw_invalid_type(v, std::string("struct ") + desc.name);
}

template <NamedEnum E>
E read_enum(const Json& v) {
  constexpr auto& desc = enum_names<E>;
  auto by_name = [&](std::string_view s) -> E {
    for (const auto& [e, n] : desc.items)
      if (s == n) return e;
    std::vector<std::string_view> all;
    for (const auto& item : desc.items) all.push_back(item.second);
    throw_unknown_variant(s, all);
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) throw_invalid_value_text("map", "map with a single key");
    E e = by_name(v.begin().key());
    if (!v.begin().value().is_null()) throw_invalid_type(v.begin().value(), "unit variant");
    return e;
  }
  throw_invalid_type(v, "string or map");
}

template <class T>
concept HasReadJson = requires(const Json& j, T* p) {
  { read_json(j, p) } -> std::same_as<T>;
};
}  // namespace detail

template <class T>
T read_value(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return read_value<typename T::value_type>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw_invalid_type(v, "a string");
    return v.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) throw_invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
    const double d = v.get<double>();
    if constexpr (std::is_same_v<T, float>) {
      // Beyond the float range the conversion itself is undefined: such a value reads as infinity.
      if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
      if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(d);
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    T out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_value<typename T::value_type>(e));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!v.is_object()) throw_invalid_type(v, "a map");
    T out;
    for (auto it = v.begin(); it != v.end(); ++it)
      out.emplace(it.key(), read_value<typename T::mapped_type>(it.value()));
    return out;
  } else if constexpr (Record<T>) {
    return detail::read_record<T>(v);
  } else if constexpr (NamedEnum<T>) {
    return detail::read_enum<T>(v);
  } else {
    static_assert(detail::HasReadJson<T>, "no JSON reader for this type");
    return read_json(v, static_cast<T*>(nullptr));
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

template <class T>
void write_value(JsonWriter& w, const T& v);

namespace detail {
template <class R, class M>
void write_field(JsonWriter& w, const R& r, const Field<R, M>& f) {
  w.key(f.key);
  const M& v = r.*(f.member);
  if (f.form == FieldForm::U64Text) {
    if constexpr (std::is_same_v<M, uint64_t>) {
      w.value(std::to_string(v));
      return;
    } else if constexpr (std::is_same_v<M, std::optional<uint64_t>>) {
      if (v)
        w.value(std::to_string(*v));
      else
        w.null();
      return;
    }
  }
  write_value(w, v);
}

template <class T>
concept HasWriteJson = requires(JsonWriter& w, const T& v) {
  write_json(w, v);
};
}  // namespace detail

template <class T>
void write_value(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    w.raw(v.dump(-1, ' ', false, Json::error_handler_t::replace));
  } else if constexpr (detail::is_optional<T>::value) {
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::string_view>) {
    w.value(v);
  } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_array_v<T>) {
    w.value(std::string_view(v));
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_value(w, e);
    }
    w.end_object();
  } else if constexpr (Record<T>) {
    w.begin_object();
    std::apply([&](const auto&... f) { (detail::write_field(w, v, f), ...); }, record_fields<T>.list);
    w.end_object();
  } else if constexpr (NamedEnum<T>) {
    w.value(enum_name(v));
  } else {
    static_assert(detail::HasWriteJson<T>, "no JSON writer for this type");
    write_json(w, v);
  }
}

// The compact JSON text of a value.
template <class T>
std::string to_json(const T& v) {
  JsonWriter w;
  write_value(w, v);
  return w.take();
}

}  // namespace vz
