#include "hub-core/print/text_case.hpp"

#include <unicode/ustring.h>

#include <vector>

namespace hub_core::print {
namespace {

std::vector<UChar> utf16_of(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), size, 0xFFFD, nullptr, &status);
  std::vector<UChar> out(std::size_t(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length + 1, &length, text.data(), size, 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? std::size_t(length) : 0);
  return out;
}

std::string utf8_of(const std::vector<UChar>& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), size, 0xFFFD, nullptr, &status);
  std::string out(std::size_t(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), size, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  return out;
}

}  // namespace

std::string to_upper_text(std::string_view text) {
  if (text.size() > (1u << 24)) text = text.substr(0, 1u << 24);
  const std::vector<UChar> source = utf16_of(text);
  const auto size = static_cast<std::int32_t>(source.size());
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strToUpper(nullptr, 0, source.data(), size, "en_US", &status);
  std::vector<UChar> upper(std::size_t(length) + 1);
  status = U_ZERO_ERROR;
  u_strToUpper(upper.data(), length + 1, source.data(), size, "en_US", &status);
  if (U_FAILURE(status)) return utf8_of(source);
  upper.resize(std::size_t(length));
  return utf8_of(upper);
}

}  // namespace hub_core::print
