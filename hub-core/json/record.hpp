// The record engine: one declaration per record serves four paths, the reader
// from JSON text, the reader from a parsed JSON value, the compact-text writer
// and the value writer. Readers and writers are plain functions over data the
// caller owns; any number may run at once on different inputs.
//
// ---------------------------------------------------------------------------
// Declaring a record (see hub-core/model/printer.hpp for the whole of it)
// ---------------------------------------------------------------------------
//
//   namespace hub_core::model {
//   struct PrinterSummary {            // a plain aggregate, default-constructible
//     std::string id;
//     std::optional<std::string> hub_id;
//     PrinterRoute route = PrinterRoute::Hub;
//     PrinterKind kind = PrinterKind::Receipt;
//     std::optional<PaperWidth> paper_width;
//     std::uint32_t printable_dots = 0;
//     ...
//   };
//   }  // namespace hub_core::model
//
//   namespace hub_core {               // the traits live in a namespace around json::
//   template <>
//   struct json::RecordTraits<model::PrinterSummary> {
//     using R = model::PrinterSummary;
//     static constexpr std::string_view name = "PrinterSummary";  // "struct PrinterSummary"
//     static constexpr auto fields = std::tuple{                   // declared order
//         json::required("id", &R::id),
//         json::optional("hubId", &R::hub_id),
//         json::required("route", &R::route),
//         json::defaulted("kind", &R::kind, model::PrinterKind::Receipt),
//         json::optional_defaulted_none("paperWidth", &R::paper_width),
//         json::required("printableDots", &R::printable_dots),
//         ...
//     };
//   };
//   }  // namespace hub_core
//
// Put the traits in the record's header (a record nested in another needs
// them) and the named entry points (`printer_summary_from_json` and the like)
// in its .cpp, so each record's code is compiled once.
//
// That is all: the key matcher (`json::field_index<R>`, exact bytes, length
// first) and the four paths come from the table. The declared order is the
// order of the array form and of the text writer.
//
// Presences (absent key / `null` / array form ends before the key):
//   required(key, &R::m)                   "missing field" / type error / "invalid length"
//   optional(key, &R::opt)                 none / none / "invalid length"
//   defaulted(key, &R::m)                  M{} (empty text, empty list, 0, false) / type error / M{}
//   defaulted(key, &R::m, value)           value (an enum, number or bool) / type error / value
//   optional_defaulted_none(key, &R::opt)  none / none / none
// optional ones need a `std::optional<T>` member. A type error for `null` of an
// enumeration reads "expected value" on the text path, "invalid type: null,
// expected string or map" on the value path.
//
// Member kinds and how they read and write: std::string (text), bool,
// std::uint8_t (u8), std::int32_t (i32), std::uint32_t (u32), std::int64_t
// (i64), std::uint64_t and std::uint16_t (mainly for written-only records),
// double (f64: any number reads, non-finite writes null), an enumeration with
// `json::EnumTraits` (enum.hpp), another record with `json::RecordTraits`
// (nested: object or array form), std::vector<X> of any of these (a list), and
// json::Value (any JSON, written as is).
//
// Write rules, a last argument to any presence: every key is written by
// default, none as `null`. `json::omit_none` leaves out an optional key that
// holds none, `json::omit_empty` an empty list or text, and any
// `bool(*)(const M&)` (a captureless lambda) leaves the key out when it returns
// true. Both writers leave out the same keys.
//
// Using it (T is any record, list or scalar kind above):
//   json::record_from_json_text<T>(text)  -> ReadResult<T>   whole text, positioned errors
//   json::read_json<T>(reader)            -> ReadResult<T>   one value at a TextReader's position
//   json::from_value<T>(std::move(value)) -> ReadResult<T>   consumes the value; no positions
//   json::write_json(out, record)          appends compact text, keys in declared order
//   json::to_json_text(record)             the same into a new std::string
//   json::to_value(record)                -> json::Value     object; written as text its keys are sorted
// Errors are `RecordReadError`; `.text()` gives "message at line L column C"
// on the text path and the bare message on the value path. Nested errors keep
// their own message and position; no key path is added.
//
// A record that needs a rule the table cannot state can still give its own
// `json::Codec<R>` specialisation with the four static functions below, built
// on TextReader; everything else then composes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "hub-core/json/enum.hpp"
#include "hub-core/json/error.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/json/writer.hpp"

namespace hub_core::json {

// ---- declarations ---------------------------------------------------------

template <class R>
struct RecordTraits;  // static constexpr std::string_view name; static constexpr auto fields;

template <class R>
concept Record = requires {
  RecordTraits<R>::name;
  RecordTraits<R>::fields;
};

enum class Presence : std::uint8_t { Required, Optional, Defaulted, OptionalDefaultedNone };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct OmitNone {};
struct OmitEmpty {};
inline constexpr OmitNone omit_none{};
inline constexpr OmitEmpty omit_empty{};

template <class M>
struct OmitRule {
  bool (*when)(const M&) = nullptr;

  constexpr OmitRule() = default;
  constexpr OmitRule(bool (*f)(const M&)) : when(f) {}
  constexpr OmitRule(OmitNone) requires is_optional<M>::value
      : when([](const M& m) { return !m.has_value(); }) {}
  constexpr OmitRule(OmitEmpty) requires requires(const M& m) {
    m.empty();
  } : when([](const M& m) { return m.empty(); }) {
  }
};

struct ValueInit {};  // the default of `defaulted(key, member)`: M{}

template <class R, class M, Presence P, class D = ValueInit>
struct Field {
  using record_type = R;
  using member_type = M;
  static constexpr Presence presence = P;
  static constexpr bool nullable = P == Presence::Optional || P == Presence::OptionalDefaultedNone;

  std::string_view key;
  M R::*member;
  D fallback;
  OmitRule<M> omit;
};

template <class R, class M>
constexpr Field<R, M, Presence::Required> required(std::string_view key, M R::*member,
                                                   std::type_identity_t<OmitRule<M>> omit = {}) {
  return {key, member, {}, omit};
}

template <class R, class T>
constexpr Field<R, std::optional<T>, Presence::Optional> optional(
    std::string_view key, std::optional<T> R::*member,
    std::type_identity_t<OmitRule<std::optional<T>>> omit = {}) {
  return {key, member, {}, omit};
}

template <class R, class T>
constexpr Field<R, std::optional<T>, Presence::OptionalDefaultedNone> optional_defaulted_none(
    std::string_view key, std::optional<T> R::*member,
    std::type_identity_t<OmitRule<std::optional<T>>> omit = {}) {
  return {key, member, {}, omit};
}

template <class R, class M>
constexpr Field<R, M, Presence::Defaulted> defaulted(std::string_view key, M R::*member,
                                                     std::type_identity_t<OmitRule<M>> omit = {}) {
  return {key, member, {}, omit};
}

template <class R, class M>
constexpr Field<R, M, Presence::Defaulted, M> defaulted(std::string_view key, M R::*member,
                                                        std::type_identity_t<M> value,
                                                        std::type_identity_t<OmitRule<M>> omit = {}) {
  return {key, member, value, omit};
}

// ---- codecs: how each member kind reads and writes -------------------------
//
// static Status read(TextReader&, T& out);   at the reader's position
// static Status read(Value&, T& out);        consumes the value
// static void write(std::string&, const T&);
// static Value to_value(const T&);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static Status read(TextReader& reader, std::string& out);
  static Status read(Value& value, std::string& out);
  static void write(std::string& out, const std::string& v) { write_json_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  static Status read(TextReader& reader, bool& out);
  static Status read(Value& value, bool& out);
  static void write(std::string& out, bool v) { write_bool(out, v); }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<double> {
  static Status read(TextReader& reader, double& out);
  static Status read(Value& value, double& out);
  static void write(std::string& out, double v) { write_f64(out, v); }
  static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static Status read(TextReader& reader, Value& out);
  static Status read(Value& value, Value& out) {
    out = std::move(value);
    return {};
  }
  static void write(std::string& out, const Value& v) { write_json_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

namespace detail {

// The integer kinds share one reader over (minimum, maximum, width name).
struct IntRange {
  std::int64_t min;
  std::uint64_t max;
  std::string_view width;
};
ReadResult<Number> read_integer(TextReader& reader, const IntRange& range);
ReadResult<Number> read_integer(const Value& value, const IntRange& range);

template <class I>
constexpr IntRange int_range() {
  constexpr std::string_view width = std::is_same_v<I, std::uint8_t>    ? "u8"
                                     : std::is_same_v<I, std::uint16_t> ? "u16"
                                     : std::is_same_v<I, std::int32_t>  ? "i32"
                                     : std::is_same_v<I, std::uint32_t> ? "u32"
                                     : std::is_same_v<I, std::int64_t>  ? "i64"
                                                                        : "u64";
  return {static_cast<std::int64_t>(std::numeric_limits<I>::min()),
          static_cast<std::uint64_t>(std::numeric_limits<I>::max()), width};
}

template <class I>
I integer_of(const Number& n) {
  return n.form == Number::Form::Negative ? static_cast<I>(n.i) : static_cast<I>(n.u);
}

}  // namespace detail

template <class I>
requires(std::is_same_v<I, std::uint8_t> || std::is_same_v<I, std::uint16_t> ||
         std::is_same_v<I, std::int32_t> || std::is_same_v<I, std::uint32_t> ||
         std::is_same_v<I, std::int64_t> || std::is_same_v<I, std::uint64_t>) struct Codec<I> {
  static Status read(TextReader& reader, I& out) {
    auto n = detail::read_integer(reader, detail::int_range<I>());
    if (!n) return std::unexpected(std::move(n.error()));
    out = detail::integer_of<I>(*n);
    return {};
  }
  static Status read(Value& value, I& out) {
    auto n = detail::read_integer(value, detail::int_range<I>());
    if (!n) return std::unexpected(std::move(n.error()));
    out = detail::integer_of<I>(*n);
    return {};
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      write_i64(out, v);
    } else {
      write_u64(out, v);
    }
  }
  static Value to_value(I v) { return Value(v); }
};

template <WireEnum E>
struct Codec<E> {
  static Status read(TextReader& reader, E& out) {
    auto e = enum_from_json<E>(reader);
    if (!e) return std::unexpected(std::move(e.error()));
    out = *e;
    return {};
  }
  static Status read(Value& value, E& out) {
    auto i = detail::enum_from_value(value, EnumTraits<E>::texts.data(), EnumTraits<E>::texts.size());
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
  }
  static void write(std::string& out, E v) { write_enum(out, v); }
  static Value to_value(E v) { return enum_to_value(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(TextReader& reader, std::vector<T>& out) {
    if (reader.peek_after_blanks() != '[') return std::unexpected(reader.unexpected_value("a sequence"));
    if (auto s = reader.enter(); !s) return s;
    out.clear();
    for (bool first = true;; first = false) {
      auto more = reader.array_next(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = Codec<T>::read(reader, out.emplace_back()); !s) return s;
    }
    reader.advance();
    reader.leave();
    return {};
  }
  static Status read(Value& value, std::vector<T>& out) {
    if (!value.is_array()) return fail(invalid_type(found_text(value), "a sequence"));
    auto& elements = value.as_array();
    out.clear();
    out.reserve(elements.size());
    for (auto& element : elements) {
      if (auto s = Codec<T>::read(element, out.emplace_back()); !s) return s;
    }
    return {};
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out.push_back(',');
      Codec<T>::write(out, v[i]);
    }
    out.push_back(']');
  }
  static Value to_value(const std::vector<T>& v) {
    Array array;
    array.reserve(v.size());
    for (const auto& element : v) array.push_back(Codec<T>::to_value(element));
    return Value(std::move(array));
  }
};

// ---- the record forms ------------------------------------------------------

template <Record R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;

// The key's place in the declared order, or field_count<R> for an undeclared
// key. Exact bytes, length compared first; never fails.
template <Record R>
constexpr std::size_t field_index(std::string_view key) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = sizeof...(I);
    (void)((std::get<I>(RecordTraits<R>::fields).key == key ? (found = I, true) : false) || ...);
    return found;
  }
  (std::make_index_sequence<field_count<R>>{});
}

namespace detail {

// Calls fn(field) for the field at `index`.
template <Record R, class Fn>
Status with_field(std::size_t index, Fn&& fn) {
  Status result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (result = fn(std::get<I>(RecordTraits<R>::fields)), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return result;
}

// Calls fn(field) for each field in declared order until one fails.
template <Record R, class Fn>
Status each_field(Fn&& fn) {
  Status result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((result = fn(std::get<I>(RecordTraits<R>::fields), std::integral_constant<std::size_t, I>{})),
            result.has_value()) &&
           ...);
  }
  (std::make_index_sequence<field_count<R>>{});
  return result;
}

template <class F, class R>
void set_default(const F& f, R& out) {
  auto& m = out.*(f.member);
  if constexpr (F::nullable) {
    m.reset();
  } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, ValueInit>) {
    m = typename F::member_type{};
  } else {
    m = f.fallback;
  }
}

// Settles the keys not met in an object: the first required one in declared
// order is the missing field.
template <Record R>
std::optional<std::string> settle_absent(R& out, std::uint64_t filled) {
  std::optional<std::string> missing;
  each_field<R>([&](const auto& f, auto index) -> Status {
    if (filled >> index() & 1) return {};
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (F::presence == Presence::Required) {
      missing = missing_field(f.key);
      return fail("");
    } else {
      set_default(f, out);
      return {};
    }
  });
  return missing;
}

// The array form has no element left for this key.
template <Record R, class F>
std::optional<std::string> settle_short(const F& f, std::size_t index, R& out) {
  if constexpr (F::presence == Presence::Required || F::presence == Presence::Optional) {
    return invalid_length(index, RecordTraits<R>::name, field_count<R>);
  } else {
    set_default(f, out);
    return std::nullopt;
  }
}

template <class F, class Source, class R>
Status read_field(Source& source, const F& f, R& out) {
  auto& m = out.*(f.member);
  if constexpr (F::nullable) {
    using T = typename F::member_type::value_type;
    if constexpr (std::is_same_v<Source, TextReader>) {
      auto is_null = source.read_null_if_present();
      if (!is_null) return std::unexpected(std::move(is_null.error()));
      if (*is_null) {
        m.reset();
        return {};
      }
    } else if (source.is_null()) {
      m.reset();
      return {};
    }
    return Codec<T>::read(source, m.emplace());
  } else {
    return Codec<typename F::member_type>::read(source, m);
  }
}

template <Record R>
std::string expectation() {
  std::string e = "struct ";
  e += RecordTraits<R>::name;
  return e;
}

template <Record R>
Status read_object(TextReader& reader, R& out) {
  static_assert(field_count<R> <= 64, "a record has at most 64 keys");
  std::uint64_t filled = 0;
  for (bool first = true;; first = false) {
    auto more = reader.object_next_key(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto key = reader.read_string();
    if (!key) return std::unexpected(std::move(key.error()));
    const std::size_t index = field_index<R>(*key);
    if (index == field_count<R>) {
      if (auto s = reader.expect_colon(); !s) return s;
      if (auto s = reader.skip_value(); !s) return s;
      continue;
    }
    if (filled >> index & 1) return std::unexpected(reader.error_here(duplicate_field(*key)));
    filled |= std::uint64_t{1} << index;
    if (auto s = reader.expect_colon(); !s) return s;
    if (auto s = with_field<R>(index, [&](const auto& f) { return read_field(reader, f, out); }); !s)
      return s;
  }
  reader.advance();  // '}'
  if (auto missing = settle_absent(out, filled))
    return std::unexpected(reader.error_here(std::move(*missing)));
  return {};
}

template <Record R>
Status read_array(TextReader& reader, R& out) {
  bool ended = false;
  bool first = true;
  std::optional<std::string> short_by;
  Status s = each_field<R>([&](const auto& f, auto index) -> Status {
    if (!ended) {
      auto more = reader.array_next(first);
      if (!more) return std::unexpected(std::move(more.error()));
      ended = !*more;
      first = false;
    }
    if (ended) {
      short_by = settle_short<R>(f, index(), out);
      return short_by ? fail("") : Status{};
    }
    return read_field(reader, f, out);
  });
  if (short_by) {
    reader.advance();  // ']'
    return std::unexpected(reader.error_here(std::move(*short_by)));
  }
  if (!s) return s;
  return reader.close_array();
}

template <Record R>
Status read_record(TextReader& reader, R& out) {
  const int c = reader.peek_after_blanks();
  if (c != '{' && c != '[') return std::unexpected(reader.unexpected_value(expectation<R>()));
  if (auto s = reader.enter(); !s) return s;
  Status s = c == '{' ? read_object(reader, out) : read_array(reader, out);
  reader.leave();
  return s;
}

template <Record R>
Status read_record(Value& value, R& out) {
  if (value.is_object()) {
    std::uint64_t filled = 0;
    for (auto& entry : value.as_object()) {
      const std::size_t index = field_index<R>(entry.key);
      if (index == field_count<R>) continue;
      filled |= std::uint64_t{1} << index;
      if (auto s = with_field<R>(index, [&](const auto& f) { return read_field(entry.value, f, out); }); !s) {
        return s;
      }
    }
    if (auto missing = settle_absent(out, filled)) return fail(std::move(*missing));
    return {};
  }
  if (value.is_array()) {
    auto& elements = value.as_array();
    Status s = each_field<R>([&](const auto& f, auto index) -> Status {
      if (index() < elements.size()) return read_field(elements[index()], f, out);
      if (auto missing = settle_short<R>(f, index(), out)) return fail(std::move(*missing));
      return Status{};
    });
    if (!s) return s;
    if (elements.size() > field_count<R>) return fail(fewer_elements(elements.size()));
    return {};
  }
  return fail(invalid_type(found_text(value), expectation<R>()));
}

template <class F, class M>
bool omitted(const F& f, const M& m) {
  return f.omit.when != nullptr && f.omit.when(m);
}

template <Record R>
void write_record(std::string& out, const R& record) {
  out.push_back('{');
  bool first = true;
  each_field<R>([&](const auto& f, auto) -> Status {
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = record.*(f.member);
    if (omitted(f, m)) return {};
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += f.key;
    out += "\":";
    if constexpr (F::nullable) {
      if (m) {
        Codec<typename F::member_type::value_type>::write(out, *m);
      } else {
        write_null(out);
      }
    } else {
      Codec<typename F::member_type>::write(out, m);
    }
    return {};
  });
  out.push_back('}');
}

template <Record R>
Value record_to_value(const R& record) {
  std::vector<Object::Entry> entries;
  entries.reserve(field_count<R>);
  each_field<R>([&](const auto& f, auto) -> Status {
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = record.*(f.member);
    if (omitted(f, m)) return {};
    if constexpr (F::nullable) {
      entries.push_back(
          {std::string(f.key), m ? Codec<typename F::member_type::value_type>::to_value(*m) : Value()});
    } else {
      entries.push_back({std::string(f.key), Codec<typename F::member_type>::to_value(m)});
    }
    return {};
  });
  return Value(Object::from_entries(std::move(entries)));
}

}  // namespace detail

template <Record R>
struct Codec<R> {
  static Status read(TextReader& reader, R& out) { return detail::read_record(reader, out); }
  static Status read(Value& value, R& out) { return detail::read_record(value, out); }
  static void write(std::string& out, const R& v) { detail::write_record(out, v); }
  static Value to_value(const R& v) { return detail::record_to_value(v); }
};

// ---- entry points ----------------------------------------------------------

// One value of T at the reader's position; the position ends just after it.
template <class T>
ReadResult<T> read_json(TextReader& reader) {
  T out{};
  if (auto s = Codec<T>::read(reader, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// A complete JSON text (UTF-8 bytes): one T with nothing but blanks after it.
template <class T>
ReadResult<T> record_from_json_text(std::string_view text) {
  TextReader reader(text);
  auto out = read_json<T>(reader);
  if (!out) return out;
  reader.skip_blanks();
  if (!reader.at_end()) return std::unexpected(reader.error_at_byte("trailing characters"));
  return out;
}

// From a parsed value, which the read consumes.
template <class T>
ReadResult<T> from_value(Value value) {
  T out{};
  if (auto s = Codec<T>::read(value, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json_text(const T& v) {
  std::string out;
  out.reserve(kInitialBufferBytes);
  Codec<T>::write(out, v);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace hub_core::json
