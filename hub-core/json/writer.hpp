// Compact JSON text: no blanks anywhere; strings escape only the quotation
// mark, the backslash and U+0000 to U+001F (so Arabic text stays plain UTF-8);
// doubles in their shortest round-trip form, a whole number with ".0", and a
// double that is not finite as null. Writers only append to the caller's
// buffer and cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/json/value.hpp"

namespace hub_core::json {

// Every top-level write starts a buffer with room for this many bytes.
inline constexpr std::size_t kInitialBufferBytes = 128;

void write_json_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// 2.0, 0.25, 1e+16, 1.5e-6, -0.0; NaN and infinities as null.
void write_f64(std::string& out, double value);
inline void write_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}
inline void write_null(std::string& out) {
  out += "null";
}

// A value as compact text, object keys in byte order.
void write_json_value(std::string& out, const Value& value);
std::string json_value_to_text(const Value& value);

void write_string_list(std::string& out, const std::vector<std::string>& list);
void write_json_value_list(std::string& out, const std::vector<Value>& list);

// For writers that build an object by hand: writes the commas and keys.
//   ObjectWriter w(out); w.key("id"); write_json_string(out, id); w.close();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Appends the separator and `"key":`; the caller then appends the value.
  void key(std::string_view key);
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace hub_core::json
