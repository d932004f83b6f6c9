// The sale or refund receipt: its body as print lines (bilingual banners,
// labels in the job's locale, the Arabic e-receipt block), then the bytes:
// ESC @, the body as one raster image (or as plain text lines on printers that
// print Arabic themselves), the QR blocks, feed and cut, and the drawer kick
// when the sale moved cash.
//
// Runs on the blocking pool under the print service's render lock, which
// covers the rasterizer; keeps no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/model/receipt.hpp"
#include "hub-core/print/escpos.hpp"
#include "hub-core/print/print_document.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"

namespace hub_core::print {

// One receipt job as the job renderer derives it from the stored job.
struct ReceiptRenderRequest {
  model::PrinterSummary printer;
  model::ReceiptSnapshot snapshot;
  model::PrintJobKind kind = model::PrintJobKind::Receipt;  // receipt or reprint_copy
  std::optional<bool> job_training;                         // the job's own flag
  model::Locale locale = model::Locale::Ar;
  std::optional<std::string> qr_payload;  // the pager code
  // The job's cash movement when the stored job may open the drawer, else 0.
  std::int64_t cash_movement_piastres = 0;
  bool retry = false;
  bool reconnect_replay = false;
};

// The body lines. `training` is the drawer training value; the banner also
// shows when the snapshot itself is a training receipt.
std::vector<PrintLine> layout_receipt_body(const model::ReceiptSnapshot& snapshot, bool wide, bool copy,
                                           bool training, model::Locale locale);

// Whether the receipt's bytes end with the drawer kick.
bool receipt_opens_drawer(const ReceiptRenderRequest& request);

// The whole receipt, or the encoder's error (nothing partial).
std::expected<RenderedJob, EscPosError> render_receipt(Rasterizer& rasterizer,
                                                       const ReceiptRenderRequest& request);

}  // namespace hub_core::print
