#include "hub-core/service/render_print_job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hub-core/model/receipt.hpp"
#include "hub-core/testing/escpos_testing.hpp"
#include "hub-core/testing/raster_testing.hpp"
#include "hub-core/util/base64.hpp"

namespace hub_core::service {
namespace {

using hub_core::testing::parse_escpos;
using hub_core::testing::shared_rasterizer;
using model::PrintJobKind;

const std::vector<std::uint8_t> kKick{0x1B, 0x70, 0x00, 0x19, 0xFA};

model::PrinterSummary receipt_printer() {
  model::PrinterSummary p;
  p.id = "prn-1";
  p.name = "Counter";
  p.has_cash_drawer = true;
  p.supports_arabic_native = true;  // text lines show what was laid out
  return p;
}

model::PrinterSummary tspl_printer() {
  model::PrinterSummary p;
  p.id = "lbl-1";
  p.kind = model::PrinterKind::Label;
  p.profile = model::PrinterProfile::XpTspl203;
  p.printable_dots = 384;
  return p;
}

model::ReceiptSnapshot snapshot(bool training = false) {
  model::ReceiptSnapshot s;
  s.business_name = "Tavro Cafe";
  s.order_number = "12";
  s.total_piastres = 8500;
  s.is_training = training;
  return s;
}

model::PrintJobRequest request(PrintJobKind kind) {
  model::PrintJobRequest r;
  r.id = "job-1";
  r.action_id = "act-1";
  r.printer_id = "prn-1";
  r.job_kind = kind;
  return r;
}

std::string code_of(const model::PrintJobRequest& r, const model::PrinterSummary& p,
                    StoredJobFacts stored = {}) {
  auto job = render_print_job(shared_rasterizer(), r, p, stored);
  return job ? std::string("OK") : std::string(render_error_code(job.error()));
}

TEST(JobRender, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    PrintJobKind kind;
    std::function<void(model::PrintJobRequest&)> change;
    model::PrinterSummary printer;
    std::string code;
  };
  auto none = [](model::PrintJobRequest&) {};
  auto rendered = [](model::PrintJobRequest& r) { r.rendered_esc_pos_base64 = "G0A="; };
  auto all_payloads = [](model::PrintJobRequest& r) {
    r.rendered_esc_pos_base64 = "G0A=";
    r.snapshot = snapshot();
    r.labels = model::CatalogLabels{};
    r.kitchen_ticket = model::KitchenTicket{};
    r.tspl_label = model::TsplLabelJob{};
  };
  model::PrinterSummary escpos_label = tspl_printer();
  escpos_label.profile = model::PrinterProfile::EpsonEscpos;
  const Case cases[] = {
      {"receipt on a label printer", PrintJobKind::Receipt, [](auto& r) { r.snapshot = snapshot(); },
       tspl_printer(), "PRINTER_KIND_MISMATCH"},
      {"missing payload on a label printer", PrintJobKind::Kitchen, none, tspl_printer(),
       "PRINTER_KIND_MISMATCH"},
      {"tspl on an ESC/POS label printer", PrintJobKind::TsplLabel, none, escpos_label,
       "PRINTER_KIND_MISMATCH"},
      {"tspl on a receipt printer, with bytes", PrintJobKind::TsplLabel, rendered, receipt_printer(),
       "PRINTER_KIND_MISMATCH"},
      {"tspl without payload", PrintJobKind::TsplLabel, none, tspl_printer(), "TSPL_LABEL_PAYLOAD_REQUIRED"},
      {"tspl with bytes", PrintJobKind::TsplLabel, all_payloads, tspl_printer(), "INVALID_RENDERED_RECEIPT"},
      {"tspl payload refused by the builder", PrintJobKind::TsplLabel,
       [](auto& r) { r.tspl_label = model::TsplLabelJob{}; }, tspl_printer(), "LABEL_STOCK_INVALID"},
      {"kitchen with bytes", PrintJobKind::Kitchen, all_payloads, receipt_printer(),
       "INVALID_RENDERED_RECEIPT"},
      {"labels with bytes", PrintJobKind::Labels, all_payloads, receipt_printer(),
       "INVALID_RENDERED_RECEIPT"},
      {"test slip with bytes", PrintJobKind::TestSlip, rendered, receipt_printer(),
       "INVALID_RENDERED_RECEIPT"},
      {"drawer open with bytes", PrintJobKind::DrawerOpen, rendered, receipt_printer(),
       "INVALID_RENDERED_RECEIPT"},
      {"receipt without snapshot or bytes", PrintJobKind::Receipt, none, receipt_printer(),
       "RECEIPT_SNAPSHOT_REQUIRED"},
      {"reprint without snapshot", PrintJobKind::ReprintCopy, none, receipt_printer(),
       "RECEIPT_SNAPSHOT_REQUIRED"},
      {"kitchen without ticket", PrintJobKind::Kitchen, none, receipt_printer(), "KITCHEN_TICKET_NOT_FOUND"},
      {"labels without payload", PrintJobKind::Labels, none, receipt_printer(), "LABELS_PAYLOAD_REQUIRED"},
      {"pre-rendered receipt without snapshot", PrintJobKind::Receipt, rendered, receipt_printer(), "OK"},
      {"pre-rendered bytes off the whitelist", PrintJobKind::Receipt,
       [](auto& r) { r.rendered_esc_pos_base64 = encode_base64(kKick); }, receipt_printer(),
       "INVALID_RENDERED_RECEIPT"},
      {"test slip", PrintJobKind::TestSlip, none, receipt_printer(), "OK"},
      {"drawer open", PrintJobKind::DrawerOpen, none, receipt_printer(), "OK"},
      {"kitchen", PrintJobKind::Kitchen, [](auto& r) { r.kitchen_ticket = model::KitchenTicket{}; },
       receipt_printer(), "OK"},
      {"labels", PrintJobKind::Labels, [](auto& r) { r.labels = model::CatalogLabels{}; }, receipt_printer(),
       "OK"},
  };
  for (const Case& c : cases) {
    auto r = request(c.kind);
    c.change(r);
    EXPECT_EQ(code_of(r, c.printer), c.code) << c.name;
  }
}

bool ends_with_kick(const std::expected<print::RenderedJob, RenderError>& job) {
  EXPECT_TRUE(job.has_value());
  return job && job->bytes.size() >= 5 && std::equal(kKick.begin(), kKick.end(), job->bytes.end() - 5);
}

TEST(JobRender, DrawerValuesComeFromTheStoredJob) {
  struct Case {
    const char* name;
    PrintJobKind kind;
    bool pre_rendered;
    std::optional<bool> job_training;
    bool snapshot_training;
    StoredJobFacts stored;
    bool kick;
  };
  const StoredJobFacts may_open{.open_cash_drawer = true};
  const StoredJobFacts may_not{};
  const Case cases[] = {
      {"allowed receipt", PrintJobKind::Receipt, false, std::nullopt, false, may_open, true},
      {"receipt not allowed", PrintJobKind::Receipt, false, std::nullopt, false, may_not, false},
      {"allowed despite a retry flag",
       PrintJobKind::Receipt,
       false,
       std::nullopt,
       false,
       {.open_cash_drawer = true, .submission = {.is_retry = true}},
       true},
      {"retry not allowed",
       PrintJobKind::Receipt,
       false,
       std::nullopt,
       false,
       {.submission = {.is_retry = true}},
       false},
      {"reconnect replay",
       PrintJobKind::Receipt,
       false,
       std::nullopt,
       false,
       {.open_cash_drawer = true, .submission = {.is_reconnect_replay = true}},
       false},
      {"reprint copy", PrintJobKind::ReprintCopy, false, std::nullopt, false, may_open, false},
      {"training job", PrintJobKind::Receipt, false, true, false, may_open, false},
      {"pre-rendered allowed", PrintJobKind::Receipt, true, std::nullopt, false, may_open, true},
      {"pre-rendered not allowed", PrintJobKind::Receipt, true, std::nullopt, false, may_not, false},
      {"pre-rendered, snapshot training", PrintJobKind::Receipt, true, std::nullopt, true, may_open, false},
      {"pre-rendered, job says not training", PrintJobKind::Receipt, true, false, true, may_open, true},
      {"pre-rendered reprint", PrintJobKind::ReprintCopy, true, std::nullopt, false, may_open, false},
  };
  for (const Case& c : cases) {
    auto r = request(c.kind);
    r.cash_movement_piastres = 500;
    r.is_training = c.job_training;
    r.snapshot = snapshot(c.snapshot_training);
    if (c.pre_rendered) r.rendered_esc_pos_base64 = "G0AK";  // ESC @ LF
    EXPECT_EQ(ends_with_kick(render_print_job(shared_rasterizer(), r, receipt_printer(), c.stored)), c.kick)
        << c.name;
  }
}

TEST(JobRender, ReceiptLocaleDefaultsToArabic) {
  auto r = request(PrintJobKind::Receipt);
  r.snapshot = snapshot();
  auto job = render_print_job(shared_rasterizer(), r, receipt_printer(), {});
  ASSERT_TRUE(job.has_value());
  EXPECT_NE(parse_escpos(job->bytes).text.find("الإجمالي"), std::string::npos);
  r.locale = model::Locale::En;
  job = render_print_job(shared_rasterizer(), r, receipt_printer(), {});
  ASSERT_TRUE(job.has_value());
  EXPECT_NE(parse_escpos(job->bytes).text.find("TOTAL"), std::string::npos);
}

TEST(JobRender, ErrorCodes) {
  EXPECT_EQ(render_error_code({RenderError::PrinterKindMismatch{}}), "PRINTER_KIND_MISMATCH");
  EXPECT_EQ(render_error_code({print::EscPosError::QrContentTooLong}), "QR_CONTENT_TOO_LONG");
  EXPECT_EQ(render_error_code({print::LabelError::HeadOverflow}), "LABEL_HEAD_OVERFLOW");
  EXPECT_EQ(render_error_code({RenderError::Code{"LABELS_PAYLOAD_REQUIRED"}}), "LABELS_PAYLOAD_REQUIRED");
}

}  // namespace
}  // namespace hub_core::service
