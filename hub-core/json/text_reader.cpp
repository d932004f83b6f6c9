/*
 * Reads JSON text from a string_view by moving a byte offset `pos_` forward, and reports failures
 * as errors carrying a line and column. `parse_value` builds a `Value` tree by recursion, with
 * `enter`/`leave` spending a nesting budget. `skip_value` walks the same grammar with an explicit
 * bracket stack and spends no budget. `unexpected_value` consumes a scalar only to name it in a
 * type-mismatch error. A string view from `read_string` points either into the input or into
 * `scratch_`, which the next escaped string clears, so callers must copy a key before reading
 * further. `parse_json` adds the rule that only blanks may follow the top-level value.
 */
#include "hub-core/json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "hub-core/util/plain_words.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::json {

namespace {

constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Checks the UTF-8 sequence starting at p[0] (a byte >= 0x80). Returns its
// length; 0 when invalid, with `bad` the offset of the offending byte; -1
// when the input ends inside it.
int utf8_sequence(const unsigned char* p, std::size_t avail, std::size_t& bad) {
  // Some lead bytes narrow the allowed range of the second byte. E0 requires A0 or more and F0
  // requires 90 or more, which rejects overlong forms. ED allows at most 9F, which rejects encoded
  // surrogates, and F4 allows at most 8F, which caps code points at U+10FFFF. For example, ED A0
  // 80 fails with `bad` = 1. C0, C1 and F5–FF are never valid leads.
  const unsigned char c0 = p[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
  } else if (c0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((c0 >= 0xE1 && c0 <= 0xEC) || c0 == 0xEE || c0 == 0xEF) {
    need = 2;
  } else if (c0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c0 >= 0xF1 && c0 <= 0xF3) {
    need = 3;
  } else if (c0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    bad = 0;
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    // Byte k lies past the end of the input, so the sequence is cut short rather than wrong. For
    // example, lead E3 with `avail` = 2 returns -1 at k = 2.
    if (static_cast<std::size_t>(k) >= avail) return -1;
    const unsigned char b = p[k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = static_cast<std::size_t>(k);
      return 0;
    }
  }
  return need + 1;
}

// Whether a well-formed number token whose double is out of range is tiny
// (its decimal exponent is negative) rather than huge.
bool underflows(std::string_view token) {
  // The token must already be validated by `read_number`, because the exponent loop assumes every
  // remaining byte is a digit.
  std::size_t i = 0;
  if (token[i] == '-') ++i;
  std::int64_t mantissa_exp = 0;
  bool found = false;
  std::int64_t int_len = 0;
  std::size_t first_nonzero = 0;
  for (; i < token.size() && is_digit(token[i]); ++i, ++int_len) {
    if (!found && token[i] != '0') {
      found = true;
      first_nonzero = static_cast<std::size_t>(int_len);
    }
  }
  // Gives the power of ten of the first significant digit. For "0.00012e-400", the fraction sets
  // it to -4 and adding the exponent gives -404, so the token underflows. For "12e400", it is 1 +
  // 400, so the token overflows.
  if (found) mantissa_exp = int_len - 1 - static_cast<std::int64_t>(first_nonzero);
  if (i < token.size() && token[i] == '.') {
    ++i;
    for (std::int64_t j = 0; i < token.size() && is_digit(token[i]); ++i, ++j) {
      if (!found && token[i] != '0') {
        found = true;
        mantissa_exp = -(j + 1);
      }
    }
  }
  std::int64_t exp = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool neg = false;
    if (token[i] == '+' || token[i] == '-') neg = token[i++] == '-';
    // The exponent is clamped at one billion so that a very long exponent cannot overflow int64.
    // The sign test is unaffected by the clamp.
    for (; i < token.size(); ++i) exp = std::min<std::int64_t>(exp * 10 + (token[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return mantissa_exp + exp < 0;
}

}  // namespace

// Describes the number as `found_u64`, `found_i64` or `found_double` renders it, chosen by which
// member `form` marks as live.
std::string Number::found() const {
  switch (form) {
    case Form::Unsigned: return found_u64(u);
    case Form::Negative: return found_i64(i);
    case Form::Double: break;
  }
  return found_double(d);
}

void TextReader::skip_blanks() {
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    // Only the four JSON whitespace bytes count as blanks, so other control or Unicode spaces stop
    // the skip.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

RecordReadError TextReader::error_at(std::string message, std::size_t at) const {
  at = std::min(at, input_.size());
  const std::string_view before = input_.substr(0, at);
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t column = last_lf == std::string_view::npos ? at : at - last_lf - 1;
  return RecordReadError{std::move(message), lines + 1, column};
}

RecordReadError TextReader::eof_error(std::string_view what) const {
  std::string message = "EOF while parsing ";
  message += what;
  return error_at(std::move(message), input_.size());
}

Status TextReader::enter() {
  // Fails while one unit remains, so the budget never reaches zero. On success it consumes the
  // opening bracket, and each successful `enter` is matched by `leave` once the container closes.
  if (budget_ <= 1) return std::unexpected(error_at_byte("recursion limit exceeded"));
  --budget_;
  ++pos_;
  return {};
}

ReadResult<std::string_view> TextReader::read_string() {
  const auto* d = reinterpret_cast<const unsigned char*>(input_.data());
  const std::size_t n = input_.size();
  // `pos_` must be on the opening quote. It is moved past the closing quote on success.
  const std::size_t start = ++pos_;
  // Text without escapes is handed out where it stands; from the first escape
  // on, runs of plain bytes are copied into the scratch buffer.
  bool copying = false;
  std::size_t run = start;
  std::size_t i = start;
  for (;;) {
    if (i >= n) {
      pos_ = n;
      return std::unexpected(eof_error("a string"));
    }
    // Steps 8 bytes at a time while `plain_words` reports the whole word plain, and falls back to
    // byte-by-byte checks near quotes, escapes, controls, non-ASCII bytes or the last 7 bytes.
    if (n - i >= 8 && plain_words::all_json_plain(plain_words::load(d + i))) {
      i += 8;
      continue;
    }
    const unsigned char c = d[i];
    if (c == '"') {
      pos_ = i + 1;
      if (!copying) return input_.substr(start, i - start);
      scratch_.append(input_.data() + run, i - run);
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      // The buffer is cleared only at the first escape of this string, so it can hold text from a
      // previous string until then.
      if (!copying) scratch_.clear();
      copying = true;
      scratch_.append(input_.data() + run, i - run);
      pos_ = i + 1;
      if (auto s = read_escape(); !s) return std::unexpected(std::move(s.error()));
      // `read_escape` leaves `pos_` after the escape, so the next plain run starts there.
      i = run = pos_;
      continue;
    }
    if (c < 0x20) return std::unexpected(error_at(std::string(kControlCharacter), i + 1));
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const int len = utf8_sequence(d + i, n - i, bad);
    if (len < 0) return std::unexpected(eof_error("a string"));
    // The error points one past the offending byte, which lies `bad` bytes after the lead.
    if (len == 0) return std::unexpected(error_at("invalid unicode code point", i + bad + 1));
    i += static_cast<std::size_t>(len);
  }
}

// `pos_` is just after the backslash. The decoded bytes are appended to `scratch_`.
Status TextReader::read_escape() {
  if (at_end()) return std::unexpected(eof_error("a string"));
  const char e = input_[pos_++];
  switch (e) {
    case '"':
    case '\\':
    case '/': scratch_.push_back(e); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error_here("invalid escape"));
  }
  std::uint32_t cp = 0;
  if (auto s = read_hex4(cp); !s) return s;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (at_end()) return std::unexpected(eof_error("a string"));
    if (input_[pos_] != '\\') return std::unexpected(error_at_byte("lone leading surrogate in hex escape"));
    if (pos_ + 1 >= input_.size()) return std::unexpected(eof_error("a string"));
    if (input_[pos_ + 1] != 'u') {
      return std::unexpected(error_at("lone leading surrogate in hex escape", pos_ + 2));
    }
    pos_ += 2;
    std::uint32_t low = 0;
    if (auto s = read_hex4(low); !s) return s;
    if (low < 0xDC00 || low > 0xDFFF)
      return std::unexpected(error_here("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return std::unexpected(error_here("invalid unicode code point"));
  }
  append_utf8(scratch_, static_cast<char32_t>(cp));
  return {};
}

// Reads four hex digits most significant first, so "00e9" yields 0xE9. A quote or backslash in
// place of a digit is reported as the escape ending early.
Status TextReader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return std::unexpected(eof_error("a string"));
    const int c = peek();
    const int h = hex_digit_value(static_cast<char>(c));
    if (h < 0) {
      return std::unexpected(
          error_at_byte(c == '"' || c == '\\' ? "unexpected end of hex escape" : "invalid escape"));
    }
    out = out * 16 + static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return {};
}

ReadResult<Number> TextReader::read_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return std::unexpected(eof_error("a value"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  int c = peek();
  if (c == '0') {
    ++pos_;
    // A leading zero may not be followed by another digit, so "01" fails while "0", "0.5" and
    // "0e1" pass.
    if (is_digit(peek())) return std::unexpected(error_at_byte("invalid number"));
  } else if (is_digit(c)) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(c = peek())) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Flags an overflow when magnitude * 10 + digit would exceed the uint64 maximum. Once
      // flagged, the wrapped magnitude goes unused because the token is parsed as a double.
      if (magnitude > (kMax - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  } else {
    return std::unexpected(error_at_byte("invalid number"));
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    // A '.' must be followed by at least one digit, and likewise an exponent after its optional
    // sign.
    if (at_end()) return std::unexpected(eof_error("a value"));
    if (!is_digit(peek())) return std::unexpected(error_at_byte("invalid number"));
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (at_end()) return std::unexpected(eof_error("a value"));
    if (!is_digit(peek())) return std::unexpected(error_at_byte("invalid number"));
    while (is_digit(peek())) ++pos_;
  }
  Number number;
  if (!is_float && !overflow) {
    // A non-negative integer that fits is returned through `u` without setting `form`.
    if (!negative) {
      number.u = magnitude;
      return number;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // Magnitudes 1 to 2^63 fit in int64. 2^63 is set directly as the minimum because negating it
    // as int64 would overflow. "-0" and anything larger fall through to a double, so "-0" becomes
    // -0.0.
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      number.form = Number::Form::Negative;
      number.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
      return number;
    }
  }
  number.form = Number::Form::Double;
  const char* first = input_.data() + start;
  const char* last = input_.data() + pos_;
  // The whole token, sign included, is parsed. The result must use every byte that the scan above
  // accepted.
  auto [ptr, ec] = std::from_chars(first, last, number.d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports a tiny number like a huge one; JSON readers give
    // the tiny one as a zero of its sign.
    if (!underflows(std::string_view(first, static_cast<std::size_t>(last - first)))) {
      return std::unexpected(error_here("number out of range"));
    }
    number.d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return std::unexpected(error_here("invalid number"));
  }
  return number;
}

// Matches the literal byte by byte without looking at what follows, so text like "truex" is left
// for the next read to reject.
Status TextReader::read_word(std::string_view word) {
  for (char w : word) {
    if (at_end()) return std::unexpected(eof_error("a value"));
    if (input_[pos_] != w) return std::unexpected(error_at_byte("expected ident"));
    ++pos_;
  }
  return {};
}

ReadResult<bool> TextReader::read_null_if_present() {
  // Returns false and consumes nothing of the value when the next non-blank byte is not 'n'.
  if (peek_after_blanks() != 'n') return false;
  if (auto s = read_word("null"); !s) return std::unexpected(s.error());
  return true;
}

// Scalars are consumed so the error can quote them. Arrays and objects are named only by kind and
// left unread. Any fault in reading the scalar is returned in place of the mismatch.
RecordReadError TextReader::unexpected_value(std::string_view expected) {
  const int c = peek_after_blanks();
  std::string found;
  switch (c) {
    case -1: return eof_error("a value");
    case '"': {
      auto s = read_string();
      if (!s) return s.error();
      found = found_string(*s);
      break;
    }
    case 't':
    case 'f': {
      const bool value = c == 't';
      if (auto s = read_word(value ? "true" : "false"); !s) return s.error();
      found = found_bool(value);
      break;
    }
    case 'n':
      if (auto s = read_word("null"); !s) return s.error();
      found = "null";
      break;
    case '[': return error_here(invalid_type("sequence", expected));
    case '{': return error_here(invalid_type("map", expected));
    default: {
      if (c != '-' && !is_digit(c)) return error_at_byte("expected value");
      auto n = read_number();
      if (!n) return n.error();
      found = n->found();
    }
  }
  return error_here(invalid_type(found, expected));
}

// Call with `first` true right after '[' and with false after each element. A false result leaves
// `pos_` on ']' for the caller to consume. A true result leaves it on the next value, and a comma
// directly before ']' is a trailing-comma error.
ReadResult<bool> TextReader::array_next(bool first) {
  skip_blanks();
  const int c = peek();
  if (c == -1) return std::unexpected(eof_error("a list"));
  if (c == ']') return false;
  if (first) return true;
  if (c != ',') return std::unexpected(error_at_byte("expected `,` or `]`"));
  ++pos_;
  skip_blanks();
  if (at_end()) return std::unexpected(eof_error("a value"));
  if (peek() == ']') return std::unexpected(error_at_byte("trailing comma"));
  return true;
}

// Works like `array_next` but also requires each entry to start with '"', leaving `pos_` on that
// quote for `read_string`.
ReadResult<bool> TextReader::object_next_key(bool first) {
  skip_blanks();
  const int c = peek();
  if (c == -1) return std::unexpected(eof_error("an object"));
  if (c == '}') return false;
  if (first) {
    if (c != '"') return std::unexpected(error_at_byte("key must be a string"));
    return true;
  }
  if (c != ',') return std::unexpected(error_at_byte("expected `,` or `}`"));
  ++pos_;
  skip_blanks();
  switch (peek()) {
    case -1: return std::unexpected(eof_error("a value"));
    case '"': return true;
    case '}': return std::unexpected(error_at_byte("trailing comma"));
    default: return std::unexpected(error_at_byte("key must be a string"));
  }
}

Status TextReader::expect_colon() {
  skip_blanks();
  if (at_end()) return std::unexpected(eof_error("an object"));
  if (input_[pos_] != ':') return std::unexpected(error_at_byte("expected `:`"));
  ++pos_;
  return {};
}

// Consumes ']'. A comma followed by ']' is a trailing comma, and anything else, including a comma
// and another element, is reported as trailing characters.
Status TextReader::close_array() {
  skip_blanks();
  switch (peek()) {
    case ']': ++pos_; return {};
    case -1: return std::unexpected(eof_error("a list"));
    case ',':
      ++pos_;
      skip_blanks();
      if (peek() == ']') return std::unexpected(error_at_byte("trailing comma"));
      return std::unexpected(error_at_byte("trailing characters"));
    default: return std::unexpected(error_at_byte("trailing characters"));
  }
}

Status TextReader::skip_value() {
  // The string grows by one byte per open container, so depth is limited only by memory, not by
  // the budget.
  std::string open;  // '[' or '{' for each container inside the skipped value
  for (;;) {
    // A value is due here.
    const int c = peek_after_blanks();
    switch (c) {
      case -1: return std::unexpected(eof_error("a value"));
      case '"':
        if (auto s = read_string(); !s) return std::unexpected(s.error());
        break;
      case 't':
        if (auto s = read_word("true"); !s) return s;
        break;
      case 'f':
        if (auto s = read_word("false"); !s) return s;
        break;
      case 'n':
        if (auto s = read_word("null"); !s) return s;
        break;
      case '[': {
        ++pos_;
        auto more = array_next(true);
        if (!more) return std::unexpected(more.error());
        if (*more) {
          open.push_back('[');
          continue;
        }
        // An empty container: `array_next` left `pos_` on ']', which is consumed here. The same
        // holds for '}' below.
        ++pos_;
        break;
      }
      case '{': {
        ++pos_;
        auto more = object_next_key(true);
        if (!more) return std::unexpected(more.error());
        if (*more) {
          open.push_back('{');
          if (auto k = read_string(); !k) return std::unexpected(k.error());
          if (auto s = expect_colon(); !s) return s;
          continue;
        }
        ++pos_;
        break;
      }
      default:
        if (c != '-' && !is_digit(c)) return std::unexpected(error_at_byte("expected value"));
        if (auto n = read_number(); !n) return std::unexpected(n.error());
    }
    // A value has ended: close what ends with it, up to the next value due.
    for (;;) {
      if (open.empty()) return {};
      if (open.back() == '[') {
        auto more = array_next(false);
        if (!more) return std::unexpected(more.error());
        if (*more) break;
      } else {
        auto more = object_next_key(false);
        if (!more) return std::unexpected(more.error());
        if (*more) {
          if (auto k = read_string(); !k) return std::unexpected(k.error());
          if (auto s = expect_colon(); !s) return s;
          break;
        }
      }
      // The closing bracket found by `array_next` or `object_next_key` is consumed, and its entry
      // popped.
      ++pos_;
      open.pop_back();
    }
  }
}

ReadResult<Value> TextReader::parse_value() {
  const int c = peek_after_blanks();
  switch (c) {
    case -1: return std::unexpected(eof_error("a value"));
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::string(*s));
    }
    case 't':
      if (auto s = read_word("true"); !s) return std::unexpected(s.error());
      return Value(true);
    case 'f':
      if (auto s = read_word("false"); !s) return std::unexpected(s.error());
      return Value(false);
    case 'n':
      if (auto s = read_word("null"); !s) return std::unexpected(s.error());
      return Value();
    case '[': {
      if (auto s = enter(); !s) return std::unexpected(s.error());
      Array array;
      for (bool first = true;; first = false) {
        auto more = array_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto element = parse_value();
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      ++pos_;
      leave();
      return Value(std::move(array));
    }
    case '{': {
      if (auto s = enter(); !s) return std::unexpected(s.error());
      std::vector<Object::Entry> entries;
      for (bool first = true;; first = false) {
        auto more = object_next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = read_string();
        if (!key) return std::unexpected(key.error());
        // The key is copied now because parsing the value may read another escaped string into
        // `scratch_`.
        std::string owned(*key);
        if (auto s = expect_colon(); !s) return std::unexpected(s.error());
        auto value = parse_value();
        if (!value) return value;
        entries.push_back(Object::Entry{std::move(owned), std::move(*value)});
      }
      ++pos_;
      leave();
      return Value(Object::from_entries(std::move(entries)));
    }
    default: {
      if (c != '-' && !is_digit(c)) return std::unexpected(error_at_byte("expected value"));
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      switch (n->form) {
        case Number::Form::Unsigned: return Value(n->u);
        case Number::Form::Negative: return Value(n->i);
        case Number::Form::Double: return Value(n->d);
      }
      // Reached only if `form` holds a value outside its three enumerators.
      return Value();
    }
  }
}

ReadResult<Value> parse_json(std::string_view text) {
  TextReader reader(text);
  auto value = reader.parse_value();
  if (!value) return value;
  // Blanks after the top-level value are allowed, but any other byte is an error.
  reader.skip_blanks();
  if (!reader.at_end()) return std::unexpected(reader.error_at_byte("trailing characters"));
  return value;
}

}  // namespace hub_core::json
