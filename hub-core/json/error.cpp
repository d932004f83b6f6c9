/*
 * Builds the wording of JSON read errors: type and length mismatches, missing or duplicate fields,
 * unknown variants, and a description of the value that was found. Positions are added only by
 * RecordReadError::text, and control characters in quoted input are escaped before they reach a
 * message.
 */
#include "hub-core/json/error.hpp"

#include <fmt/format.h>

#include "hub-core/json/writer.hpp"

namespace hub_core::json {

std::string RecordReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_integer(std::string_view digits, std::string_view width) {
  return fmt::format("invalid value: integer `{}`, expected {}", digits, width);
}

std::string invalid_length(std::size_t n, std::string_view record, std::size_t count) {
  // Pluralized by count: invalid_length(3, "Printer", 1) gives "invalid length 3, expected struct
  // Printer with 1 element".
  return fmt::format("invalid length {}, expected struct {} with {} element{}", n, record, count,
                     count == 1 ? "" : "s");
}

std::string fewer_elements(std::size_t len) {
  return fmt::format("invalid length {}, expected fewer elements in array", len);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view text, std::string_view variants) {
  // The unknown text is escaped so a control character in it cannot break the message.
  return fmt::format("unknown variant `{}`, expected {}", escape_controls(text), variants);
}

std::string found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string found_u64(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string found_i64(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string found_double(double value) {
  std::string out = "floating point `";
  // Uses the writer's number format, so the value reads as it would on the wire.
  write_f64(out, value);
  out.push_back('`');
  return out;
}

std::string found_string(std::string_view text) {
  std::string out = "string ";
  write_json_string(out, text);
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only bytes below 0x20 are changed; the bytes of multi-byte UTF-8 are 0x80 and above and pass
    // through as they are.
    if (static_cast<unsigned char>(c) < 0x20) {
      std::string one;
      write_json_string(one, std::string_view(&c, 1));
      // Drops the first and last characters, the quotes around the one-character JSON string,
      // leaving the escape alone, so a newline becomes backslash n.
      out.append(one, 1, one.size() - 2);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace hub_core::json
