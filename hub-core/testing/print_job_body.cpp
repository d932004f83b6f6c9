/*
 * Builds fixed test data that fits together: the printer takes its hub, business and branch from
 * `paired_credential`, and jobs name a printer by id. `print_job_body` wraps a job and a printer
 * into the request object, which `print_job_body_text` serializes. Each call returns fresh values,
 * so a test can change one without touching the others.
 */
#include "hub-core/testing/print_job_body.hpp"

#include "hub-core/json/writer.hpp"

namespace hub_core::testing {

cloud::Credential paired_credential() {
  return cloud::Credential{"hub-1", "token-1", "biz-1", "branch-1", "Counter hub", "2026-01-02T03:04:05Z"};
}

model::PrinterSummary paired_tcp_printer(std::string id, std::string device_address) {
  // Ids come from the credential so the printer belongs to the paired hub; the name is `Counter `
  // plus the id, so id `p1` gives `Counter p1`.
  const auto credential = paired_credential();
  model::PrinterSummary p;
  p.id = std::move(id);
  p.hub_id = credential.hub_id;
  p.business_id = credential.business_id;
  p.branch_id = credential.branch_id;
  p.name = "Counter " + p.id;
  p.transport = model::PrinterTransportKind::NetworkTcp;
  p.device_address = std::move(device_address);
  p.paper_width = model::PaperWidth::Mm80;
  p.printable_dots = 576;
  p.supports_arabic_native = true;
  return p;
}

model::PrintJobRequest receipt_request(std::string id, std::string printer_id) {
  model::ReceiptSnapshot s;
  s.business_name = "Tavro Cafe";
  s.branch_name = "Maadi";
  s.till_letter = "A";
  // Amounts are in piastres: 8500 is 85.00, and the line total, the total and the cash payment
  // agree.
  s.receipt_number = 1042;
  s.order_number = "12";
  s.lines.push_back(model::ReceiptLine{});
  s.lines.back().item_name_en = "Latte";
  s.lines.back().quantity = 1;
  s.lines.back().line_total_piastres = 8500;
  s.total_piastres = 8500;
  s.payments.push_back(model::ReceiptPayment{});
  s.payments.back().method = "cash";
  s.payments.back().amount_piastres = 8500;

  model::PrintJobRequest r;
  // Built before `id` is moved from, so id `j1` gives `action-j1`; swapping these lines would read
  // a moved-from string.
  r.action_id = "action-" + id;
  r.id = std::move(id);
  r.printer_id = std::move(printer_id);
  r.job_kind = model::PrintJobKind::Receipt;
  r.locale = model::Locale::En;
  r.snapshot = std::move(s);
  return r;
}

model::PrintJobRequest label_request(std::string id, std::string printer_id, std::size_t rows) {
  // Starts from a receipt to reuse its ids and locale, then drops the snapshot so the job carries
  // labels only.
  model::PrintJobRequest job = receipt_request(std::move(id), std::move(printer_id));
  job.job_kind = model::PrintJobKind::Labels;
  job.snapshot.reset();
  model::CatalogLabels labels;
  labels.calibration_spec = {.width_dots = 400, .height_dots = 240, .gap_dots = 24, .page_width_dots = 832};
  model::LabelEntry entry;
  entry.item_name_en = "Latte";
  entry.barcode = "6221234567890";
  entry.display_price_piastres = 8500;
  // Each row holds two copies of the same entry.
  labels.rows.assign(rows, model::LabelRow{{entry, entry}});
  job.labels = std::move(labels);
  return job;
}

json::Object print_job_body(const model::PrintJobRequest& job, const model::PrinterSummary& printer,
                            BodyFlags flags) {
  json::Object body;
  body.insert_or_assign("job", model::print_job_request_to_value(job));
  body.insert_or_assign("printer", model::printer_summary_to_value(printer));
  // Flags are added only when true, so a body with default flags holds just the job and the
  // printer.
  if (flags.queue_only) body.insert_or_assign("queueOnly", true);
  if (flags.is_retry) body.insert_or_assign("isRetry", true);
  if (flags.is_reconnect_replay) body.insert_or_assign("isReconnectReplay", true);
  return body;
}

std::string print_job_body_text(const model::PrintJobRequest& job, const model::PrinterSummary& printer,
                                BodyFlags flags) {
  return json::json_value_to_text(json::Value(print_job_body(job, printer, flags)));
}

}  // namespace hub_core::testing
