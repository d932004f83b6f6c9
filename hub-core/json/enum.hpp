// Enumerations of unit variants, written as their wire texts and read from a
// string holding a wire text or from a one-key object {"text":null}, matched
// exactly (no case folding, trimming, prefixes or numbers).
//
// Declare one with its wire texts in declared order; the C++ enumerators must
// be 0, 1, 2, ... in that same order:
//
//   namespace hub_core::model {
//   enum class PrinterRoute : std::uint8_t { Hub, Direct };
//   }
//   namespace hub_core {
//   template <>
//   struct json::EnumTraits<model::PrinterRoute> {
//     static constexpr std::array<std::string_view, 2> texts{"hub", "direct"};
//   };
//   }
//
// Then `json::wire_text(PrinterRoute::Hub)`, `json::enum_index<PrinterRoute>(t)`
// and, for records, the enum codec of record.hpp work for it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/json/error.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/value.hpp"

namespace hub_core::json {

template <class E>
struct EnumTraits;  // static constexpr std::array<std::string_view, N> texts;

template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::texts;
};

template <WireEnum E>
constexpr std::string_view wire_text(E e) {
  return EnumTraits<E>::texts[static_cast<std::size_t>(e)];
}

// "`gap`", "`hub` or `direct`", "one of `a`, `b`, `c`".
std::string variant_list(const std::string_view* texts, std::size_t count);

template <WireEnum E>
std::string variant_list() {
  return variant_list(EnumTraits<E>::texts.data(), EnumTraits<E>::texts.size());
}

// The variant whose wire text is exactly `text`.
template <WireEnum E>
std::optional<E> enum_index(std::string_view text) {
  const auto& texts = EnumTraits<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() == text.size() && texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <WireEnum E>
std::string unknown_variant(std::string_view text) {
  return unknown_variant(text, variant_list<E>());
}

namespace detail {
// Text path, shared by every enumeration: the variant's index, or the error.
ReadResult<std::size_t> enum_from_json(TextReader& reader, const std::string_view* texts, std::size_t count);
ReadResult<std::size_t> enum_from_value(Value& value, const std::string_view* texts, std::size_t count);
ReadResult<std::size_t> enum_from_value_map(Object& object, const std::string_view* texts, std::size_t count);
}  // namespace detail

// From JSON text at the reader's position.
template <WireEnum E>
ReadResult<E> enum_from_json(TextReader& reader) {
  auto i = detail::enum_from_json(reader, EnumTraits<E>::texts.data(), EnumTraits<E>::texts.size());
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// From a JSON value (consumed): a string, or a one-key object.
template <WireEnum E>
ReadResult<E> enum_from_value(Value value) {
  auto i = detail::enum_from_value(value, EnumTraits<E>::texts.data(), EnumTraits<E>::texts.size());
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// The one-key object form alone.
template <WireEnum E>
ReadResult<E> enum_from_value_map(Object object) {
  auto i = detail::enum_from_value_map(object, EnumTraits<E>::texts.data(), EnumTraits<E>::texts.size());
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

template <WireEnum E>
void write_enum(std::string& out, E e) {
  out.push_back('"');
  out += wire_text(e);
  out.push_back('"');
}

template <WireEnum E>
Value enum_to_value(E e) {
  return Value(wire_text(e));
}

}  // namespace hub_core::json
