// A receipt as a branch prints it: from the posted request (its snapshot record) to the ESC/POS bytes, with a
// warm rasterizer, for a typical 30-line and a long 120-line bilingual receipt on 80 mm paper.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "hub-core/model/receipt.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/service/render_print_job.hpp"

namespace {

using namespace hub_core;

// Builds a receipt of the given number of lines by cycling the five items. Line i has quantity i %
// 3 + 1 and a total of 4000 + 500·i piastres, and every line with i == 1 carries one option.
model::PrintJobRequest receipt_request(std::size_t lines) {
  const char* en[] = {"Cappuccino large", "Iced latte with oat milk", "Croissant", "Chocolate muffin",
                      "Espresso double"};
  const char* ar[] = {"كابتشينو كبير", "لاتيه مثلج بحليب الشوفان", "كرواسون", "مافن بالشوكولاتة",
                      "إسبريسو مزدوج"};
  model::ReceiptSnapshot s;
  s.business_name = "Tavro Cafe";
  s.branch_name = "Maadi";
  s.till_letter = "A";
  s.receipt_number = 1042;
  s.order_type = "takeaway";
  s.cashier_name = "منى";
  std::int64_t total = 0;
  while (s.lines.size() < lines) {
    const std::size_t i = s.lines.size() % 5;
    model::ReceiptLine line;
    line.item_name_en = en[i];
    line.item_name_ar = ar[i];
    line.quantity = double(i % 3 + 1);
    line.line_total_piastres = std::int64_t(4000 + 500 * i);
    if (i == 1)
      line.options_snapshot = {
          {.option_name_en = "Extra shot", .option_name_ar = "شوت إضافي", .price_delta_piastres = 1500}};
    total += line.line_total_piastres;
    s.lines.push_back(std::move(line));
  }
  // VAT is the 14% share already inside the total, truncated by integer division. For 30 lines,
  // six cycles of 25,000 give a total of 150,000, and 150,000·14/114 comes to 18,421.
  s.vat_total_piastres = total * 14 / 114;
  s.total_piastres = total;
  // A single cash payment covers the whole total, the same amount used for the cash movement
  // below.
  s.payments = {{.method = "cash", .custom_method_name_en = std::nullopt, .amount_piastres = total}};
  s.eta = model::EtaSnapshot{.rin = "123456789",
                             .branch_code = "0",
                             .device_serial_number = "POS-0001",
                             .uuid = "0123456789abcdef0123456789abcdef0123",
                             .reference_uuid = std::nullopt,
                             .qr_url = "https://eta.example/r/1"};
  model::PrintJobRequest r;
  r.id = "job-1";
  r.action_id = "act-1";
  r.printer_id = "prn-1";
  r.cash_movement_piastres = total;
  r.qr_payload = "PAGER-17";
  r.snapshot = std::move(s);
  return r;
}

void BM_ReceiptToEscPos(benchmark::State& state) {
  auto rasterizer = print::new_rasterizer();
  if (!rasterizer) std::abort();
  const model::PrintJobRequest request = receipt_request(std::size_t(state.range(0)));
  model::PrinterSummary printer;
  printer.id = "prn-1";
  printer.has_cash_drawer = true;
  // The printer and the stored facts both turn the cash drawer on, so every render uses that
  // setting.
  const service::StoredJobFacts stored{.open_cash_drawer = true};
  // Warm the glyph cache as a running hub has it.
  if (!service::render_print_job(*rasterizer, request, printer, stored)) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto job = service::render_print_job(*rasterizer, request, printer, stored);
    benchmark::DoNotOptimize(job);
    // Only the last iteration's size is kept; the inputs are the same each time, so it stands for
    // every iteration.
    bytes = job->bytes.size();
  }
  state.counters["bytes"] = double(bytes);
}
// The argument is the number of receipt lines: 30 for a typical receipt and 120 for a long one.
BENCHMARK(BM_ReceiptToEscPos)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace
