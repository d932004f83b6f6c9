// Table-driven checks for records read from JSON: one input read on the text
// path and, parsed first, on the value path, with the outcome of each; and
// the round trip of a record through both writers and both readers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/json/writer.hpp"

namespace hub_core::testing {

// "ok", or the reader's error text.
template <class T>
std::string text_outcome(std::string_view text) {
  auto r = json::record_from_json_text<T>(text);
  return r ? "ok" : r.error().text();
}

// "ok", the reader's error text, or "parse: " and the parser's text.
template <class T>
std::string value_outcome(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(std::move(*v));
  return r ? "ok" : r.error().text();
}

struct ReadCase {
  std::string text;
  std::string on_text;
  std::string on_value;
};

template <class T>
void expect_read_cases(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome<T>(c.text), c.on_text) << c.text;
    EXPECT_EQ(value_outcome<T>(c.text), c.on_value) << c.text;
  }
}

// The position suffix of an error at byte offset `offset` of a one-line text.
inline std::string at_column(std::size_t offset) {
  return " at line 1 column " + std::to_string(offset);
}

// Just after the first `needle` in a one-line text.
inline std::string after(std::string_view text, std::string_view needle) {
  const auto at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return at_column(at + needle.size());
}

// Both readers agree on `text` and read back `expected` exactly.
template <class T>
void expect_reads_as(std::string_view text, const T& expected) {
  auto from_text = json::record_from_json_text<T>(text);
  ASSERT_TRUE(from_text) << from_text.error().text() << "\n" << text;
  EXPECT_EQ(*from_text, expected) << text;
  auto parsed = json::parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  auto from_value = json::from_value<T>(std::move(*parsed));
  ASSERT_TRUE(from_value) << from_value.error().text() << "\n" << text;
  EXPECT_EQ(*from_value, expected) << text;
}

// The compact text is `golden`, the value writer holds the same members, and
// the record comes back whole from the text, from the value and from the
// value written as text (its keys sorted).
template <class T>
void expect_round_trips(const T& record, std::string_view golden) {
  const std::string text = json::to_json_text(record);
  EXPECT_EQ(text, golden);
  json::Value value = json::to_value(record);
  auto parsed = json::parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*parsed, value);
  expect_reads_as(text, record);
  expect_reads_as(json::json_value_to_text(value), record);
  auto from_value = json::from_value<T>(std::move(value));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, record);
}

}  // namespace hub_core::testing

namespace hub_core::testing {

// An object's members as raw JSON texts, in writing order, for building
// inputs one change at a time.
class JsonFields {
 public:
  JsonFields(std::initializer_list<std::pair<std::string, std::string>> members) : members_(members) {}

  // The member's value replaced, or the member appended.
  JsonFields with(std::string_view key, std::string_view raw) const {
    JsonFields copy = *this;
    for (auto& m : copy.members_) {
      if (m.first == key) {
        m.second = raw;
        return copy;
      }
    }
    copy.members_.emplace_back(key, raw);
    return copy;
  }

  JsonFields without(std::string_view key) const {
    JsonFields copy = *this;
    std::erase_if(copy.members_, [&](const auto& m) { return m.first == key; });
    return copy;
  }

  std::string object() const {
    std::string out = "{";
    for (const auto& [key, raw] : members_) {
      if (out.size() > 1) out += ",";
      out += "\"" + key + "\":" + raw;
    }
    return out + "}";
  }

  // The first `n` values as the array form.
  std::string array(std::size_t n) const {
    std::string out = "[";
    for (std::size_t i = 0; i < n && i < members_.size(); ++i) {
      if (i != 0) out += ",";
      out += members_[i].second;
    }
    return out + "]";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace hub_core::testing
