/*
 * Implements Object as a vector of entries kept sorted by key, with each key once. from_entries
 * establishes that order, insert_or_assign keeps it, and find and contains rely on it for binary
 * search. Value's double constructor turns non-finite input into null. kind maps the variant's
 * index onto the public kinds. found_text and json_flag_is_true are small readers of finished
 * values used elsewhere in messages and request handling.
 */
#include "hub-core/json/value.hpp"

#include <algorithm>
#include <cmath>

#include "hub-core/json/error.hpp"

namespace hub_core::json {

namespace {

// The deduced parameter serves both the const and mutable entry vectors. The comparison is between
// std::string and string_view, so no key string is built for a lookup.
auto lower_bound_key(auto& entries, std::string_view key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const Object::Entry& e, std::string_view k) { return e.key < k; });
}

}  // namespace

Object Object::from_entries(std::vector<Entry> entries) {
  Object object;
  // The predicate marks an adjacent pair whose keys are equal or descending; finding none means
  // the input is already strictly ascending and is taken without sorting.
  const auto strictly_ascending = [](const Entry& a, const Entry& b) { return a.key >= b.key; };
  if (std::adjacent_find(entries.begin(), entries.end(), strictly_ascending) == entries.end()) {
    object.entries_ = std::move(entries);
    return object;
  }
  // Stability keeps equal keys in input order, so k(1), a(2), k(3) sorts to a(2), k(1), k(3), and
  // the run of k ends with k(3).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  // Of a run of equal keys keep the last, which the stable sort left last.
  auto out = entries.begin();
  for (auto it = entries.begin(); it != entries.end();) {
    auto next = it + 1;
    while (next != entries.end() && next->key == it->key) ++next;
    // The check skips moving an entry onto itself when the kept entry already sits at the write
    // position.
    if (out != next - 1) *out = std::move(*(next - 1));
    ++out;
    it = next;
  }
  // The moved-from tail past the last kept entry is dropped.
  entries.erase(out, entries.end());
  object.entries_ = std::move(entries);
  return object;
}

void Object::insert_or_assign(std::string key, Value value) {
  // The lower bound is both the match to replace and the insertion point that keeps the order;
  // inserting shifts every later entry.
  auto it = lower_bound_key(entries_, key);
  if (it != entries_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    entries_.insert(it, Entry{std::move(key), std::move(value)});
  }
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(entries_, key);
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = lower_bound_key(entries_, key);
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value::Value(double d) noexcept {
  if (std::isfinite(d)) {
    data_ = d;
  } else {
    data_ = nullptr;
  }
}

// The case numbers follow the variant's alternative order (null, bool, u64, i64, double, string,
// Array, Object); reordering the variant would change the kinds reported here.
Value::Kind Value::kind() const {
  switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3:
    case 4: return Kind::Number;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
  }
}

double Value::to_double() const {
  // A u64 above 2^53 may round, so the result is the nearest double rather than the exact integer.
  if (is_u64()) return static_cast<double>(as_u64());
  if (is_i64()) return static_cast<double>(as_i64());
  return as_double();
}

std::string found_text(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return found_bool(value.as_bool());
  if (value.is_u64()) return found_u64(value.as_u64());
  if (value.is_i64()) return found_i64(value.as_i64());
  if (value.is_double()) return found_double(value.as_double());
  if (value.is_string()) return found_string(value.as_string());
  if (value.is_array()) return "sequence";
  return "map";
}

bool json_flag_is_true(const Object& object, std::string_view key) {
  const Value* v = object.find(key);
  // Only a bool holding true counts; a string "true", a number or a missing key all give false.
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace hub_core::json
