#include "hub-core/print/escpos_whitelist.hpp"

namespace hub_core::print {

namespace {

constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kGs = 0x1D;

constexpr std::size_t kMaxRasterRowBytes = 90;
constexpr std::size_t kMaxRasterRows = 2'400;
constexpr std::size_t kMinQrStoreSize = 4;      // cn, fn, m and one data byte
constexpr std::size_t kMaxQrStoreSize = 1'027;  // 1,024 data bytes

std::size_t u16_at(const std::uint8_t* p) {
  return std::size_t{p[0]} | (std::size_t{p[1]} << 8);
}

// Each returns the length of the whole command at `p` (with `left` bytes
// left in the stream, at least 2), or 0 when it is not allowed.

std::size_t esc_command(const std::uint8_t* p, std::size_t left) {
  switch (p[1]) {
    case 0x40: return 2;                                // ESC @
    case 0x61: return left >= 3 && p[2] <= 2 ? 3 : 0;   // ESC a n
    case 0x64: return left >= 3 && p[2] <= 10 ? 3 : 0;  // ESC d n
    default: return 0;
  }
}

// GS ( k with cn 0x31: the QR functions of the hub's own QR sequence.
std::size_t qr_command(const std::uint8_t* p, std::size_t left) {
  if (left < 5 || p[2] != 0x6B) return 0;
  const std::size_t size = u16_at(p + 3);
  if (size < 2 || left - 5 < size || p[5] != 0x31) return 0;
  const std::uint8_t* params = p + 7;
  bool ok = false;
  switch (p[6]) {
    case 0x41: ok = size == 4 && params[0] == 0x32 && params[1] == 0x00; break;  // model 2
    case 0x43: ok = size == 3 && params[0] >= 1 && params[0] <= 16; break;       // module size
    case 0x45: ok = size == 3 && params[0] >= 0x30 && params[0] <= 0x33; break;  // error correction
    case 0x50: ok = size >= kMinQrStoreSize && size <= kMaxQrStoreSize && params[0] == 0x30; break;
    case 0x51: ok = size == 3 && params[0] == 0x30; break;  // print
    default: break;
  }
  return ok ? size + 5 : 0;
}

std::size_t cut_command(const std::uint8_t* p, std::size_t left) {
  if (left < 3) return 0;
  if (p[2] == 0x00 || p[2] == 0x01) return 3;
  if ((p[2] == 0x41 || p[2] == 0x42) && left >= 4) return 4;
  return 0;
}

std::size_t raster_command(const std::uint8_t* p, std::size_t left) {
  if (left < 8 || p[2] != 0x30 || p[3] != 0x00) return 0;
  const std::size_t x = u16_at(p + 4);
  const std::size_t y = u16_at(p + 6);
  if (x < 1 || x > kMaxRasterRowBytes || y < 1 || y > kMaxRasterRows) return 0;
  const std::size_t length = 8 + x * y;
  return length <= left ? length : 0;
}

}  // namespace

bool rendered_escpos_allowed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t length = 0;
    if (p[0] == kLf) {
      length = 1;
    } else if (left >= 2 && p[0] == kEsc) {
      length = esc_command(p, left);
    } else if (left >= 2 && p[0] == kGs) {
      switch (p[1]) {
        case 0x28: length = qr_command(p, left); break;
        case 0x56: length = cut_command(p, left); break;
        case 0x76: length = raster_command(p, left); break;
        default: break;
      }
    }
    if (length == 0) return false;
    p += length;
    left -= length;
  }
  return true;
}

}  // namespace hub_core::print
