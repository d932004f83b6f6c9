/*
 * Reads the scalar member kinds that record.hpp's codecs declare but do not define. Each kind is
 * read once from JSON text through a TextReader and once from a parsed Value. The text readers
 * peek at the first non-blank byte and refuse a wrong kind with unexpected_value before consuming
 * anything; only then do they read. Every integer width goes through one read_integer pair, which
 * builds a Number and hands it to refuse, so both paths give the same message for the same input.
 */
#include "hub-core/json/record.hpp"

#include <fmt/format.h>

namespace hub_core::json {

namespace {

bool starts_number(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// The message for a number that the integer kind does not take, if any.
std::optional<std::string> refuse(const Number& n, const detail::IntRange& range) {
  switch (n.form) {
    case Number::Form::Double: return invalid_type(found_double(n.d), range.width);
    case Number::Form::Unsigned:
      if (n.u > range.max) return invalid_integer(fmt::format("{}", n.u), range.width);
      return std::nullopt;
    case Number::Form::Negative:
      if (n.i < range.min) return invalid_integer(fmt::format("{}", n.i), range.width);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

// The message is attached with error_here after the number has been consumed, so the column points
// just past it: " 256" reports column 4.
ReadResult<Number> read_integer(TextReader& reader, const IntRange& range) {
  if (!starts_number(reader.peek_after_blanks()))
    return std::unexpected(reader.unexpected_value(range.width));
  auto n = reader.read_number();
  if (!n) return n;
  if (auto message = refuse(*n, range)) return std::unexpected(reader.error_here(std::move(*message)));
  return n;
}

// The value's kind is tested as u64, then i64, then double. Any other kind is a type error that
// names what was found.
ReadResult<Number> read_integer(const Value& value, const IntRange& range) {
  Number n;
  if (value.is_u64()) {
    n.u = value.as_u64();
  } else if (value.is_i64()) {
    n.form = Number::Form::Negative;
    n.i = value.as_i64();
  } else if (value.is_double()) {
    n.form = Number::Form::Double;
    n.d = value.as_double();
  } else {
    return fail(invalid_type(found_text(value), range.width));
  }
  if (auto message = refuse(n, range)) return fail(std::move(*message));
  return n;
}

}  // namespace detail

Status Codec<std::string>::read(TextReader& reader, std::string& out) {
  if (reader.peek_after_blanks() != '"') return std::unexpected(reader.unexpected_value("a string"));
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out.assign(text->data(), text->size());
  return {};
}

Status Codec<std::string>::read(Value& value, std::string& out) {
  if (!value.is_string()) return fail(invalid_type(found_text(value), "a string"));
  out = std::move(value.as_string());
  return {};
}

Status Codec<bool>::read(TextReader& reader, bool& out) {
  const int c = reader.peek_after_blanks();
  if (c != 't' && c != 'f') return std::unexpected(reader.unexpected_value("a boolean"));
  out = c == 't';
  return reader.read_word(out ? "true" : "false");
}

Status Codec<bool>::read(Value& value, bool& out) {
  if (!value.is_bool()) return fail(invalid_type(found_text(value), "a boolean"));
  out = value.as_bool();
  return {};
}

// Any number form is taken. Integers are converted, so the text 2 reads as 2.0.
Status Codec<double>::read(TextReader& reader, double& out) {
  if (!starts_number(reader.peek_after_blanks())) return std::unexpected(reader.unexpected_value("f64"));
  auto n = reader.read_number();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->form) {
    case Number::Form::Unsigned: out = static_cast<double>(n->u); break;
    case Number::Form::Negative: out = static_cast<double>(n->i); break;
    case Number::Form::Double: out = n->d; break;
  }
  return {};
}

Status Codec<double>::read(Value& value, double& out) {
  if (!value.is_number()) return fail(invalid_type(found_text(value), "f64"));
  out = value.to_double();
  return {};
}

Status Codec<Value>::read(TextReader& reader, Value& out) {
  auto value = reader.parse_value();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace hub_core::json
