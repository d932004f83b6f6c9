// The JSON text lexer under every reader from text: one pass, one byte of
// look-ahead, no backtracking, the byte position of every error, and the
// syntax messages the stored error texts use. A reader lives for one read of
// one input, which the caller owns and keeps alive; it is not shared between
// threads.
//
// Position rules: an error at a byte the reader stopped at is positioned just
// after that byte (its own column); a found number, string or word just after
// it; a found array or object just before its bracket; the end of the input at
// the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub-core/json/error.hpp"
#include "hub-core/json/value.hpp"

namespace hub_core::json {

// A JSON number in the form it was read: an integer without fraction or
// exponent that fits 64 bits is unsigned (>= 0) or negative; anything else,
// -0 included, is a double.
struct Number {
  enum class Form : std::uint8_t { Unsigned, Negative, Double };
  Form form = Form::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  std::string found() const;  // "integer `5`", "floating point `8.0`"
};

class TextReader {
 public:
  // At most this many arrays and objects, less one, may be open at once.
  static constexpr int kNestingBudget = 128;

  explicit TextReader(std::string_view input) : input_(input) {}

  std::string_view input() const { return input_; }
  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= input_.size(); }
  // The byte at the position, or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(input_[pos_]); }
  void advance() { ++pos_; }
  void skip_blanks();
  int peek_after_blanks() {
    skip_blanks();
    return peek();
  }

  // An error positioned at byte offset `at`.
  RecordReadError error_at(std::string message, std::size_t at) const;
  // Positioned at the current offset / just after the byte at it.
  RecordReadError error_here(std::string message) const { return error_at(std::move(message), pos_); }
  RecordReadError error_at_byte(std::string message) const { return error_at(std::move(message), pos_ + 1); }
  RecordReadError eof_error(std::string_view what) const;  // "EOF while parsing {what}"

  // Nesting: at a '{' or '[': spends one unit and consumes the byte, or fails
  // "recursion limit exceeded" when only one unit is left.
  Status enter();
  void leave() { ++budget_; }

  // Tokens, each at its first byte (blanks already skipped).
  // A string's decoded text; it points into the input or into the reader's
  // scratch buffer and stays valid until the next string is read.
  ReadResult<std::string_view> read_string();
  ReadResult<Number> read_number();
  // The rest of `word` ("true", "false", "null") at its first byte.
  Status read_word(std::string_view word);

  // After blanks: `null` is read and gives true; any other byte gives false
  // and is left in place.
  ReadResult<bool> read_null_if_present();

  // The value at the position (after blanks) is of the wrong kind: reads a
  // found number, string or word in full and returns "invalid type: {found},
  // expected {expected}", or the syntax error met on the way ("EOF while
  // parsing a value", "expected value" for a byte that starts no value).
  RecordReadError unexpected_value(std::string_view expected);

  // Skips one well-formed value of any kind without building it and without
  // spending the nesting budget; iterative, so any depth is fine.
  Status skip_value();

  // Element loop of an array whose '[' is consumed: true when an element
  // follows (positioned at it), false when ']' is next (left in place).
  ReadResult<bool> array_next(bool first);
  // Key loop of an object whose '{' is consumed: true when a key follows
  // (positioned at its quote), false when '}' is next (left in place).
  ReadResult<bool> object_next_key(bool first);
  // Blanks, then ':'.
  Status expect_colon();
  // After the last element an array form wants: ']' or the right error.
  Status close_array();

  // Parses one value at the position into a JSON value; arrays and objects
  // spend the nesting budget.
  ReadResult<Value> parse_value();

 private:
  // After a backslash: decodes one escape into the scratch buffer.
  Status read_escape();
  Status read_hex4(std::uint32_t& out);

  std::string_view input_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
  std::string scratch_;
};

// Parses a whole JSON text into a value: one value and nothing but blanks
// after it. Repeated object keys keep their last value.
ReadResult<Value> parse_json(std::string_view text);

}  // namespace hub_core::json
