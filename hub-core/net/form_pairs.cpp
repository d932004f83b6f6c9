#include "hub-core/net/form_pairs.hpp"

#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net {

namespace {

std::string form_decode(std::string_view text) {
  return utf8_lossy(*percent_decode(text, {.plus_as_space = true}));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string{} : form_decode(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace hub_core::net
