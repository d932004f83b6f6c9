#include "apps/shell/core/hub_client.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <vector>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {
namespace asio = boost::asio;
namespace json = hub_core::json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kBadResponse = "HUB_BAD_RESPONSE";
constexpr std::string_view kUnreachable = "HUB_UNREACHABLE";

HubReply fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// One optional leading "+", then digits of `base` only, fitting T.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> decode_chunked(std::string_view rest) {
  std::string body;
  for (;;) {
    if (rest.size() < 2) return std::nullopt;
    const std::size_t line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, line_end);
    if (!hub_core::is_valid_utf8(line)) return std::nullopt;
    line = hub_core::trim_white_space(line.substr(0, line.find(';')));
    const auto size = parse_unsigned<std::uint64_t>(line, 16);
    if (!size) return std::nullopt;
    rest.remove_prefix(line_end + 2);
    if (*size == 0) return body;
    if (rest.size() < *size || rest.size() - *size < 2 || rest.substr(*size, 2) != "\r\n")
      return std::nullopt;
    body.append(rest.substr(0, *size));
    rest.remove_prefix(*size + 2);
  }
}

asio::awaitable<HubReply> exchange_with_hub(const HubRequest& request, const std::string& body) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect(request.addr, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(kUnreachable);
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\nConnection: close\r\n",
                                 request.method, request.path, request.origin);
  if (request.body != nullptr) {
    head += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
  }
  head += "\r\n";
  const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body)};
  co_await asio::async_write(socket, out, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(kUnreachable);

  std::string reply;
  std::vector<char> chunk(16 * 1024);
  while (reply.size() < kHubReplyLimit) {
    const std::size_t room = std::min(chunk.size(), kHubReplyLimit - reply.size());
    const std::size_t n = co_await socket.async_read_some(asio::buffer(chunk.data(), room),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    reply.append(chunk.data(), n);
    if (ec == asio::error::eof) break;
    if (ec) co_return fail(kUnreachable);
  }
  socket.close(ec);
  co_return parse_hub_response(reply);
}

}  // namespace

HubReply parse_hub_response(std::string_view bytes) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (bytes.size() < 4 || blank == std::string_view::npos) return fail(kBadResponse);
  const std::string_view head = bytes.substr(0, blank);
  std::string_view body_bytes = bytes.substr(blank + 4);
  if (!hub_core::is_valid_utf8(head)) return fail(kBadResponse);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t lf = head.find('\n', start);
    std::string_view line =
        head.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (head.empty()) return fail(kBadResponse);

  std::vector<std::string_view> words;
  for (std::string_view status_line = lines.front(); !status_line.empty();) {
    while (!status_line.empty() && is_blank(status_line.front())) status_line.remove_prefix(1);
    std::size_t end = 0;
    while (end < status_line.size() && !is_blank(status_line[end])) ++end;
    if (end > 0) words.push_back(status_line.substr(0, end));
    status_line.remove_prefix(end);
  }
  if (words.size() < 2) return fail(kBadResponse);
  const auto status = parse_unsigned<std::uint16_t>(words[1], 10);
  if (!status) return fail(kBadResponse);

  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = hub_core::ascii_lower(hub_core::trim_white_space(lines[i].substr(0, colon)));
    if (name == "transfer-encoding" &&
        hub_core::ascii_lower(lines[i].substr(colon + 1)).find("chunked") != std::string::npos) {
      chunked = true;
    }
  }
  std::string decoded;
  if (chunked) {
    auto body = decode_chunked(body_bytes);
    if (!body) return fail(kBadResponse);
    decoded = std::move(*body);
    body_bytes = decoded;
  }

  auto value = json::parse_json(body_bytes);
  const bool object = value && value->is_object();
  if (*status >= 200 && *status <= 299) {
    if (!object) return fail(kBadResponse);
    return std::move(*value);
  }
  if (object) {
    if (const auto* message = value->as_object().find("message");
        message != nullptr && message->is_string()) {
      return fail(message->as_string());
    }
  }
  return fail("HUB_REQUEST_FAILED");
}

asio::awaitable<HubReply> call_hub_api(HubRequest request) {
  if (request.origin.find_first_of("\r\n") != std::string::npos) co_return fail("INVALID_REQUEST");
  if (request.path.empty() || request.path.front() != '/') co_return fail("INVALID_REQUEST");
  for (const char c : request.path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u == 127) co_return fail("INVALID_REQUEST");
  }
  std::string body;
  if (request.body != nullptr) {
    body.reserve(json::kInitialBufferBytes);
    json::write_json_value(body, *request.body);
  }
  asio::steady_timer deadline(co_await asio::this_coro::executor, request.timeout);
  auto first = co_await (exchange_with_hub(request, body) || deadline.async_wait(asio::use_awaitable));
  enum Operand : std::size_t { ByExchange, ByDeadline };  // the race's operands, in order
  if (first.index() == ByDeadline) co_return fail(kUnreachable);
  co_return std::move(std::get<ByExchange>(first));
}

}  // namespace tavro_hub
