/*
 * Reads enumerations whose variants are matched by exact wire text, from JSON text or from an
 * already parsed value, and words the "expected ..." part of their errors. Both paths accept a
 * plain string "text" or a one-key object whose value is null, and hand back the variant's index
 * for the typed templates in enum.hpp to cast. Errors from the text path carry the reader's
 * position; errors from the value path come without one.
 */
#include "hub-core/json/enum.hpp"

namespace hub_core::json {

std::string variant_list(const std::string_view* texts, std::size_t count) {
  std::string out;
  // One text: "`a`"; two: "`a` or `b`"; three or more: "one of `a`, `b`, `c`". Zero texts give an
  // empty string.
  if (count >= 3) out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += count == 2 ? " or " : ", ";
    out.push_back('`');
    out += texts[i];
    out.push_back('`');
  }
  return out;
}

namespace {

// Returns the first index whose text equals the input byte for byte, so case, blanks and prefixes
// never match; a miss reports the input along with every allowed text.
ReadResult<std::size_t> match(std::string_view text, const std::string_view* texts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i].size() == text.size() && texts[i] == text) return i;
  }
  return fail(unknown_variant(text, variant_list(texts, count)));
}

}  // namespace

namespace detail {

ReadResult<std::size_t> enum_from_json(TextReader& reader, const std::string_view* texts, std::size_t count) {
  // match has no reader, so its error is rebuilt at the reader's current position, just after the
  // string that was read.
  const auto positioned = [&](ReadResult<std::size_t> r) -> ReadResult<std::size_t> {
    if (!r) return std::unexpected(reader.error_here(std::move(r.error().message)));
    return r;
  };
  switch (reader.peek_after_blanks()) {
    case -1: return std::unexpected(reader.eof_error("a value"));
    case '"': {
      auto text = reader.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return positioned(match(*text, texts, count));
    }
    // An object is the one-key form, handled below.
    case '{': break;
    default: return std::unexpected(reader.error_at_byte("expected value"));
  }
  // enter() is paired with leave() once the key's null value has been read.
  if (auto s = reader.enter(); !s) return std::unexpected(std::move(s.error()));
  switch (reader.peek_after_blanks()) {
    case -1: return std::unexpected(reader.eof_error("an object"));
    // An empty object has no variant to name.
    case '}': return std::unexpected(reader.error_at_byte("expected value"));
    case '"': break;
    default: return std::unexpected(reader.error_at_byte("key must be a string"));
  }
  auto key = reader.read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  // The key must name a variant before its value is even looked at.
  auto index = positioned(match(*key, texts, count));
  if (!index) return index;
  if (auto s = reader.expect_colon(); !s) return std::unexpected(std::move(s.error()));
  auto is_null = reader.read_null_if_present();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  // Unit variants carry no data, so any value but null is rejected.
  if (!*is_null) return std::unexpected(reader.unexpected_value("unit"));
  reader.leave();
  switch (reader.peek_after_blanks()) {
    // Consumes the closing brace; a second key ends up in the error branch below.
    case '}': reader.advance(); return index;
    case -1: return std::unexpected(reader.eof_error("an object"));
    default: return std::unexpected(reader.error_here("expected value"));
  }
}

ReadResult<std::size_t> enum_from_value_map(Object& object, const std::string_view* texts,
                                            std::size_t count) {
  // Requires exactly one key, so both {} and two keys are refused.
  if (object.size() != 1) return fail("invalid value: map, expected map with a single key");
  auto& entry = object.entries().front();
  auto index = match(entry.key, texts, count);
  if (!index) return index;
  // As in the text path, the key's value must be null.
  if (!entry.value.is_null()) return fail(invalid_type(found_text(entry.value), "unit"));
  return index;
}

ReadResult<std::size_t> enum_from_value(Value& value, const std::string_view* texts, std::size_t count) {
  // Anything that is neither a string nor an object, such as a number, is named in the
  // invalid-type error.
  if (value.is_string()) return match(value.as_string(), texts, count);
  if (value.is_object()) return enum_from_value_map(value.as_object(), texts, count);
  return fail(invalid_type(found_text(value), "string or map"));
}

}  // namespace detail

}  // namespace hub_core::json
