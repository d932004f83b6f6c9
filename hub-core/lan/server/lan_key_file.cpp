#include "hub-core/lan/server/lan_key_file.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/util/base64.hpp"

namespace hub_core::lan {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxSectionBytes = 256u * 1024 * 1024;
constexpr std::array<std::string_view, 3> kKeyLabels = {"RSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY"};

// The next line without its end of line (LF or CR LF); advances `text`.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::expected<std::optional<PrivateKeyDer>, std::string> pem_key_file(const fs::path& path) {
  auto key = read_pem_private_key(path);
  if (!key) return std::unexpected("KEY_UNREADABLE:" + key.error());
  return std::move(*key);
}

}  // namespace

bool lan_file_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::exists(status);
}

std::expected<PrivateKeyDer, std::string> read_pem_private_key_text(std::string_view text) {
  while (!text.empty()) {
    const std::string_view begin = next_line(text);
    if (!begin.starts_with("-----BEGIN")) continue;  // text between sections is ignored
    if (!begin.starts_with("-----BEGIN ") || !begin.ends_with("-----") || begin.size() <= 16) {
      return std::unexpected("illegal section start");
    }
    const std::string_view label = begin.substr(11, begin.size() - 16);
    std::string body;
    bool ended = false;
    while (!text.empty() && !ended) {
      const std::string_view line = next_line(text);
      if (line.starts_with("-----END")) {
        if (line != "-----END " + std::string(label) + "-----") {
          return std::unexpected("missing end marker");
        }
        ended = true;
        break;
      }
      for (const char c : line) {
        if (c != ' ' && c != '\t') body.push_back(c);
      }
      if (body.size() > kMaxSectionBytes) return std::unexpected("section too large");
    }
    if (!ended) return std::unexpected("missing end marker");
    bool is_key = false;
    for (const auto wanted : kKeyLabels) is_key = is_key || label == wanted;
    if (!is_key) continue;
    auto der = decode_base64_strict(body);
    if (!der) return std::unexpected("base64 decoding error");
    return std::move(*der);
  }
  return std::unexpected("no items found");
}

std::expected<PrivateKeyDer, std::string> read_pem_private_key(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(error.message());
  if (size > 2 * kMaxSectionBytes) return std::unexpected("section too large");
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot open " + path.filename().string());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected("read failed");
  return read_pem_private_key_text(text);
}

std::expected<std::optional<PrivateKeyDer>, std::string> load_lan_key(const LanConfig& config,
                                                                      const fs::path& data_dir,
                                                                      const platform::SecretSealer& sealer) {
  if (config.key_path) {
    if (!lan_file_exists(*config.key_path)) return std::nullopt;
    return pem_key_file(*config.key_path);
  }
  const fs::path sealed = data_dir / "key.enc";
  if (lan_file_exists(sealed)) {
    auto key = cert::load_sealed_key(sealer, sealed);
    if (!key) return std::unexpected(cert::cert_error_code(key.error()));
    if (!*key) return std::unexpected("KEY_UNREADABLE");
    return (*key)->pkcs8_der();
  }
  const fs::path plain = data_dir / "key.pem";
  if (lan_file_exists(plain)) return pem_key_file(plain);
  return std::nullopt;
}

}  // namespace hub_core::lan
