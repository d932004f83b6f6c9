// The one error of every record reader, on both the text and the value path,
// and the makers of its message texts. These texts are stored in journal rows
// and shown to operators, so they are fixed word for word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace hub_core::json {

// A reader's failure: a message and, on the text path, the line and column
// (bytes, counted from 1; column 0 for an empty line) where reading stopped.
// Line 0 means no position (the value path).
struct RecordReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {line} column {column}" when positioned.
  std::string text() const;

  bool operator==(const RecordReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, RecordReadError>;
using Status = std::expected<void, RecordReadError>;

inline std::unexpected<RecordReadError> fail(std::string message) {
  return std::unexpected(RecordReadError{std::move(message)});
}

// Message texts. `found` is one of the found-value texts ("null",
// "integer `5`", "string \"x\"", "sequence", "map", ...).
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_integer(std::string_view digits, std::string_view width);
std::string invalid_length(std::size_t n, std::string_view record, std::size_t count);
std::string fewer_elements(std::size_t len);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// `variants` is the enumeration's ready-made list ("`hub` or `direct`").
std::string unknown_variant(std::string_view text, std::string_view variants);

// Found-value texts shared by both paths.
std::string found_bool(bool value);
std::string found_u64(std::uint64_t value);
std::string found_i64(std::int64_t value);
std::string found_double(double value);
// "string " and the text in quotes, escaped as the JSON writer escapes it, so
// that no raw control character from outside reaches a log line.
std::string found_string(std::string_view text);

// The text with its control characters (U+0000 to U+001F) escaped as JSON
// escapes them; everything else unchanged. For outside texts put into
// messages between backticks.
std::string escape_controls(std::string_view text);

}  // namespace hub_core::json
