/*
 * Appends compact JSON text to a caller's string. write_json_value dispatches on a value's kind:
 * it writes objects inline in their sorted key order, arrays through write_json_value_list, and
 * strings through write_json_string. write_json_string copies runs of plain bytes in one piece,
 * using an eight-byte plain check and then a 256-entry escape table. write_f64 takes the shortest
 * scientific digits from to_chars and rewrites them in fixed or exponent form.
 */
#include "hub-core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "hub-core/util/plain_words.hpp"

namespace hub_core::json {

namespace {

// 0: written as is; 'u': six-character escape; otherwise the letter after '\'.
constexpr std::array<char, 256> kEscape = [] {
  // Bytes 0x00 to 0x1F start as six-character escapes, then the five with short forms, the quote
  // and the backslash are overwritten. Every other byte, 0x7F and all bytes from 0x80 included,
  // stays 0 and is copied unchanged, so UTF-8 passes through.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // The start of the pending plain bytes, appended in one call when an escape or the end is met.
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    while (end - p >= 8 && plain_words::all_json_plain(plain_words::load(p))) p += 8;
    // The loop's increment would step past the end after a skip that consumed the whole text.
    if (p == end) break;
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    } else {
      out.push_back('\\');
      out.push_back(e);
    }
    // The pending run restarts after the escaped byte.
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of the u64 maximum and the 20 characters of the i64 minimum with
  // its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is handled apart so -0.0 keeps its sign and both zeros get their ".0".
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]x.
  char sci[40];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double, e.g. 1500 as "1.5e+03".
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', r.ptr - p));
  char digits[20];
  int n = 0;
  // The mantissa digits without the point: "1.5e+03" gives "15", n = 2, and exp is then 3. The
  // largest mantissa is 17 digits, within the 20-byte buffer.
  for (const char* q = p; q != e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exp = 0;
  // from_chars accepts no leading '+', so it is skipped.
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exp);
  // Fixed form for exponents -5 to 15. 1500 has exp 3 >= n-1 = 1, giving "15", two zeros and ".0".
  // 12.5 ("1.25e+01") splits after exp+1 = 2 digits into "12.5". 1e-05 gives "0.", four zeros,
  // then "1".
  if (exp >= -5 && exp <= 15) {
    if (exp >= n - 1) {
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exp - n + 1), '0');
      out += ".0";
    } else if (exp >= 0) {
      out.append(digits, exp + 1);
      out.push_back('.');
      out.append(digits + exp + 1, n - exp - 1);
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Outside that range: the first digit, a point only when more digits follow, then the exponent
  // through write_u64, which drops the padding zero in "e-06" to give 1e-6.
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  write_u64(out, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
}

void write_json_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: write_bool(out, value.as_bool()); return;
    case Value::Kind::Number:
      if (value.is_u64()) {
        write_u64(out, value.as_u64());
      } else if (value.is_i64()) {
        write_i64(out, value.as_i64());
      } else {
        write_f64(out, value.as_double());
      }
      return;
    case Value::Kind::String: write_json_string(out, value.as_string()); return;
    case Value::Kind::Array: write_json_value_list(out, value.as_array()); return;
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      // Object iteration is in its sorted key order, so equal values always give the same text.
      for (const auto& entry : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, entry.key);
        out.push_back(':');
        write_json_value(out, entry.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string json_value_to_text(const Value& value) {
  std::string out;
  out.reserve(kInitialBufferBytes);
  write_json_value(out, value);
  return out;
}

void write_string_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_string(out, list[i]);
  }
  out.push_back(']');
}

void write_json_value_list(std::string& out, const std::vector<Value>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_json_value(out, list[i]);
  }
  out.push_back(']');
}

// A comma goes before every key but the first. The caller must append exactly one value after each
// key and call close once at the end.
void ObjectWriter::key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_json_string(out_, key);
  out_.push_back(':');
}

}  // namespace hub_core::json
