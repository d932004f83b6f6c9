#include <benchmark/benchmark.h>

#include "hub-core/print/escpos.hpp"
#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/util/base64.hpp"

namespace {

using hub_core::print::PrintBytes;
using hub_core::print::RasterImage;

// A long 80 mm receipt: 576 dots by 10,000 rows, in bands of 1,024 rows.
void BM_EncodeReceiptRaster(benchmark::State& state) {
  RasterImage image{576, 10'000, PrintBytes(72 * 10'000, 0x5A)};
  for (auto _ : state) {
    PrintBytes out{0x1B, 0x40};
    auto done = hub_core::print::push_escpos_raster(out, image);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes.size()));
}
BENCHMARK(BM_EncodeReceiptRaster);

// 512 KiB of client receipt: raster bands of 72 x 2,400 with QR and cuts
// between, then line feeds up to the limit.
PrintBytes large_rendered_receipt() {
  PrintBytes receipt{0x1B, 0x40};
  RasterImage band{576, 2'400, PrintBytes(72 * 2'400, 0x1D)};
  while (receipt.size() + 8 + band.bytes.size() + 200 < hub_core::print::kMaxRenderedReceiptBytes) {
    auto bands = hub_core::print::escpos_raster_bands(band, 2'400);
    receipt.insert(receipt.end(), bands->begin(), bands->end());
    auto qr = hub_core::print::escpos_qr(PrintBytes(100, 'q'));
    receipt.insert(receipt.end(), qr->begin(), qr->end());
  }
  receipt.resize(hub_core::print::kMaxRenderedReceiptBytes, 0x0A);
  return receipt;
}

void BM_WhitelistRenderedReceipt(benchmark::State& state) {
  const PrintBytes receipt = large_rendered_receipt();
  for (auto _ : state) benchmark::DoNotOptimize(hub_core::print::rendered_escpos_allowed(receipt));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * receipt.size()));
}
BENCHMARK(BM_WhitelistRenderedReceipt);

// The slowest receipt to check: one command per byte.
void BM_WhitelistOneByteCommands(benchmark::State& state) {
  const PrintBytes receipt(hub_core::print::kMaxRenderedReceiptBytes, 0x0A);
  for (auto _ : state) benchmark::DoNotOptimize(hub_core::print::rendered_escpos_allowed(receipt));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * receipt.size()));
}
BENCHMARK(BM_WhitelistOneByteCommands);

// What the submission endpoint runs: length checks, strict base64, whitelist.
void BM_DecodeRenderedReceipt(benchmark::State& state) {
  const std::string text = hub_core::encode_base64(large_rendered_receipt());
  for (auto _ : state) {
    auto bytes = hub_core::print::decode_rendered_escpos(text);
    if (!bytes) state.SkipWithError("receipt refused");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeRenderedReceipt);

}  // namespace
