// A parsed JSON value: null, bool, number, string (UTF-8), array or object.
//
// A number keeps the form it was read in: an unsigned 64-bit integer (JSON
// integers from 0 up), a negative signed 64-bit integer, or a finite double
// (a fraction or exponent, beyond both integer ranges, or -0). An object holds
// each key once, its entries in ascending byte order of the keys; putting a key
// again replaces its value. Values are plain data: copying is a deep copy, any
// number may be used on different threads, none is shared.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hub_core::json {

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  struct Entry;  // {std::string key; Value value;}

  // Declared here and defaulted below, where Entry is complete: the members
  // of an object hold values, and a value can hold an object.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  // Takes entries in any order; of repeated keys the last one stays.
  static Object from_entries(std::vector<Entry> entries);

  // Replaces the value when the key is present.
  void insert_or_assign(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  bool operator==(const Object& other) const;

 private:
  std::vector<Entry> entries_;  // sorted by key, keys unique
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}
  template <std::same_as<bool> B>
  Value(B b) noexcept : data_(static_cast<bool>(b)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
  noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  // A double that is not finite becomes null: JSON has no form for it.
  Value(double d) noexcept;
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return is_u64() || is_i64() || is_double(); }
  bool is_u64() const { return std::holds_alternative<std::uint64_t>(data_); }
  bool is_i64() const { return std::holds_alternative<std::int64_t>(data_); }  // negative only
  bool is_double() const { return std::holds_alternative<double>(data_); }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }

  // Accessors; calling one for another kind is a programming error.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  // Any number as the nearest double.
  double to_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Object::Entry {
  std::string key;
  Value value;
  bool operator==(const Entry&) const = default;
};

inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const {
  return entries_.size();
}
inline bool Object::empty() const {
  return entries_.empty();
}
inline std::vector<Object::Entry>::const_iterator Object::begin() const {
  return entries_.begin();
}
inline std::vector<Object::Entry>::const_iterator Object::end() const {
  return entries_.end();
}
inline std::vector<Object::Entry>::iterator Object::begin() {
  return entries_.begin();
}
inline std::vector<Object::Entry>::iterator Object::end() {
  return entries_.end();
}
inline bool Object::operator==(const Object& other) const {
  return entries_ == other.entries_;
}

// The found-value text of a value in reader messages ("null", "integer `5`",
// "string \"x\"", "sequence", "map", ...).
std::string found_text(const Value& value);

// True exactly when the object has the key (exact bytes) holding `true`.
bool json_flag_is_true(const Object& object, std::string_view key);

}  // namespace hub_core::json
