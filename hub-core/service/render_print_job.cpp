/*
 * Chooses the layout for one job by its kind, after checking the printer kind, pre-rendered bytes
 * and the required payload. Layout failures become RenderError values. TSPL labels need a label
 * printer with the XpTspl203 profile, and every other kind needs a receipt printer. Only Receipt
 * and ReprintCopy accept pre-rendered bytes, which are wrapped rather than rendered. Their drawer
 * cash and retry values come from StoredJobFacts together with the request.
 */
#include "hub-core/service/render_print_job.hpp"

#include "hub-core/print/kitchen_layout.hpp"
#include "hub-core/print/label_layout.hpp"
#include "hub-core/print/receipt_layout.hpp"
#include "hub-core/print/test_page.hpp"

namespace hub_core::service {
namespace {

using model::PrintJobKind;
using print::RenderedJob;
using Result = std::expected<RenderedJob, RenderError>;

std::unexpected<RenderError> fail(RenderError error) {
  return std::unexpected(std::move(error));
}
// The codes passed here are string literals, so the stored string_view stays valid after the call.
std::unexpected<RenderError> fail_code(std::string_view code) {
  return fail({RenderError::Code{code}});
}

// Puts an encoder error into the EscPosError alternative of the variant and passes bytes through.
Result from_escpos(std::expected<RenderedJob, print::EscPosError> rendered) {
  if (!rendered) return fail({rendered.error()});
  return std::move(*rendered);
}

Result render_receipt_kind(print::Rasterizer& rasterizer, const model::PrintJobRequest& request,
                           const model::PrinterSummary& printer, const StoredJobFacts& stored) {
  // Cash is sent only when the stored job may open the drawer; a missing amount counts as 0. With
  // open_cash_drawer true and 2500 piastres the value is 2500, and with it false the value is 0
  // whatever the request says.
  const std::int64_t cash = stored.open_cash_drawer ? request.cash_movement_piastres.value_or(0) : 0;
  // Retry is true for reprint copies or retried submissions, and never when the stored job opens
  // the drawer. A ReprintCopy with open_cash_drawer false gives true.
  const bool retry = !stored.open_cash_drawer &&
                     (request.job_kind == PrintJobKind::ReprintCopy || stored.submission.is_retry);

  if (request.rendered_esc_pos_base64) {
    // An explicit training flag on the request wins, then the snapshot's flag; with neither, the
    // receipt is not training.
    const bool training =
        request.is_training.value_or(request.snapshot.has_value() && request.snapshot->is_training);
    const print::PrerenderedReceiptRequest prerendered{
        .rendered = *request.rendered_esc_pos_base64,
        .printer = printer,
        .kind = request.job_kind,
        .training = training,
        .cash_movement_piastres = cash,
        .retry = retry,
        .reconnect_replay = stored.submission.is_reconnect_replay};
    return from_escpos(print::wrap_rendered_escpos(prerendered));
  }

  // This check comes after the pre-rendered branch, so pre-rendered receipts need no snapshot.
  if (!request.snapshot) return fail_code("RECEIPT_SNAPSHOT_REQUIRED");
  const print::ReceiptRenderRequest receipt{.printer = printer,
                                            .snapshot = *request.snapshot,
                                            .kind = request.job_kind,
                                            .job_training = request.is_training,
                                            .locale = request.locale.value_or(model::Locale::Ar),
                                            .qr_payload = request.qr_payload,
                                            .cash_movement_piastres = cash,
                                            .retry = retry,
                                            .reconnect_replay = stored.submission.is_reconnect_replay};
  return from_escpos(print::render_receipt(rasterizer, receipt));
}

}  // namespace

// Each variant alternative maps to its code text; mismatches use the fixed literal.
std::string_view render_error_code(const RenderError& error) {
  struct Visitor {
    std::string_view operator()(const RenderError::Code& c) const { return c.code; }
    std::string_view operator()(print::EscPosError e) const { return print::escpos_error_code(e); }
    std::string_view operator()(print::LabelError e) const { return print::label_error_code(e); }
    std::string_view operator()(RenderError::PrinterKindMismatch) const { return "PRINTER_KIND_MISMATCH"; }
  };
  return std::visit(Visitor{}, error.error);
}

std::expected<print::RenderedJob, RenderError> render_print_job(print::Rasterizer& rasterizer,
                                                                const model::PrintJobRequest& request,
                                                                const model::PrinterSummary& printer,
                                                                const StoredJobFacts& stored) {
  // Any kind other than a receipt that arrives with bytes is refused with InvalidRenderedReceipt.
  const RenderError pre_rendered_refused{print::EscPosError::InvalidRenderedReceipt};
  const bool has_rendered = request.rendered_esc_pos_base64.has_value();

  // TSPL is handled first because it is the only kind that needs a label printer. The checks run
  // in order: printer, then pre-rendered bytes, then payload.
  if (request.job_kind == PrintJobKind::TsplLabel) {
    if (printer.kind != model::PrinterKind::Label || printer.profile != model::PrinterProfile::XpTspl203)
      return fail({RenderError::PrinterKindMismatch{}});
    if (has_rendered) return fail(pre_rendered_refused);
    if (!request.tspl_label) return fail_code("TSPL_LABEL_PAYLOAD_REQUIRED");
    auto program = print::build_tspl_program(printer, *request.tspl_label);
    if (!program) return fail({program.error()});
    return RenderedJob{std::move(*program)};
  }

  // Every remaining kind needs a receipt printer, so a receipt job sent to a label printer fails
  // here.
  if (printer.kind != model::PrinterKind::Receipt) return fail({RenderError::PrinterKindMismatch{}});
  switch (request.job_kind) {
    case PrintJobKind::TestSlip:
      if (has_rendered) return fail(pre_rendered_refused);
      return from_escpos(print::render_test_page(rasterizer, printer));
    case PrintJobKind::DrawerOpen:
      if (has_rendered) return fail(pre_rendered_refused);
      return print::render_drawer_open(printer);
    case PrintJobKind::Labels:
      if (has_rendered) return fail(pre_rendered_refused);
      if (!request.labels) return fail_code("LABELS_PAYLOAD_REQUIRED");
      return from_escpos(print::render_catalog_labels(rasterizer, *request.labels));
    case PrintJobKind::Kitchen:
      if (has_rendered) return fail(pre_rendered_refused);
      if (!request.kitchen_ticket) return fail_code("KITCHEN_TICKET_NOT_FOUND");
      return from_escpos(print::render_kitchen_ticket(rasterizer, printer, *request.kitchen_ticket));
    case PrintJobKind::Receipt:
    case PrintJobKind::ReprintCopy: return render_receipt_kind(rasterizer, request, printer, stored);
    // TsplLabel returned above, so it only breaks out to the final mismatch, which also covers
    // kind values outside the enum.
    case PrintJobKind::TsplLabel: break;
  }
  return fail({RenderError::PrinterKindMismatch{}});
}

}  // namespace hub_core::service
