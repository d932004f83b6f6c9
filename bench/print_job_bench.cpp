// A busy receipt request through both writers (compact text, value) and both
// readers (text, parsed value): what each submission and stored job costs.
#include <benchmark/benchmark.h>

#include <string>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/model/print_job.hpp"

namespace {

using namespace hub_core;

// A busy till's receipt: 30 lines with options and serials, three payments,
// the e-receipt block and Arabic texts throughout.
model::PrintJobRequest receipt_request() {
  model::PrintJobRequest r;
  r.id = "0b7f3c9e-6a2d-4c1e-9f0a-3d5e7b1c2a4f";
  r.action_id = "9d2e4f6a-1b3c-4d5e-8f7a-6b5c4d3e2f1a";
  r.printer_id = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";
  r.job_kind = model::PrintJobKind::Receipt;
  r.cash_movement_piastres = 125'050;
  r.locale = model::Locale::Ar;
  r.qr_payload = "https://pos.example/pager/A-117";
  model::ReceiptSnapshot& s = r.snapshot.emplace();
  s.business_name = "مطعم الفلافل الذهبي";
  s.branch_name = "فرع المعادي";
  s.till_letter = "B";
  s.receipt_number = 10'482;
  s.order_number = "A-117";
  s.order_type = "dine_in";
  s.cashier_name = "منى";
  s.footer_text = "شكراً لزيارتكم";
  for (int i = 0; i < 30; ++i) {
    model::ReceiptLine& line = s.lines.emplace_back();
    line.item_name_en = "Falafel sandwich " + std::to_string(i);
    line.item_name_ar = "ساندوتش فلافل " + std::to_string(i);
    line.quantity = 1 + i % 3;
    line.line_total_piastres = 1'750 * (1 + i % 3);
    line.options_snapshot.push_back({"Extra tahini", "طحينة زيادة", 250});
    if (i % 10 == 0) line.serials.push_back({"SN-" + std::to_string(i), {"356938035643809"}});
  }
  s.vat_total_piastres = 15'356;
  s.total_piastres = 125'050;
  s.payments = {
      {"cash", std::nullopt, 100'000}, {"card", std::nullopt, 20'050}, {"custom", "Voucher", 5'000}};
  s.eta = model::EtaSnapshot{"123456789", "0", "POS-77", "UUID-1", std::nullopt, "https://eta.example/q"};
  return r;
}

// The journal writes each job's request once and reads it back for every
// list, find and state change.
void BM_WriteRequestText(benchmark::State& state) {
  const auto request = receipt_request();
  for (auto _ : state) {
    std::string out;
    model::write_print_job_request_json(out, request);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteRequestText);

void BM_ReadRequestText(benchmark::State& state) {
  const std::string text = json::to_json_text(receipt_request());
  for (auto _ : state) {
    auto r = json::record_from_json_text<model::PrintJobRequest>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRequestText);

// A submitted body: parsed once, then read as the job.
void BM_ParseAndReadSubmission(benchmark::State& state) {
  const std::string text = json::to_json_text(receipt_request());
  for (auto _ : state) {
    auto value = json::parse_json(text);
    auto r = model::read_print_job_submission(std::move(*value));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndReadSubmission);

// Every reply that returns a stored job carries the request as a value.
void BM_RequestToValue(benchmark::State& state) {
  const auto request = receipt_request();
  for (auto _ : state) benchmark::DoNotOptimize(model::print_job_request_to_value(request));
}
BENCHMARK(BM_RequestToValue);

}  // namespace
