// Catalog price labels on the label stock of an ESC/POS printer: the labels of
// a row side by side in one raster image (name, variant and unit, price,
// bars, barcode digits), a form feed after each row, then the cut. Also the
// drawer opening and the pass-through of client-encoded receipts.
//
// Runs on the blocking pool under the print service's render lock, which
// covers the rasterizer; keeps no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/labels.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/print/escpos.hpp"
#include "hub-core/print/raster_image.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"

namespace hub_core::print {

// Rows per raster band of a label row.
inline constexpr std::uint32_t kLabelBandRows = 1024;

// The most printer bytes one label job may come to. A real catalogue run
// (hundreds of labels) needs a few MiB; each row alone being legal would
// otherwise let one small request ask for hundreds of GB.
inline constexpr std::uint64_t kMaxLabelJobBytes = std::uint64_t{64} << 20;

// The printer bytes `render_catalog_labels` makes of `labels`, from the
// request alone: every row is one image of the calibration's page width and
// height.
std::uint64_t catalog_labels_bytes(const model::CatalogLabels& labels);

// The price text of a label: the amount, " EGP", and " VAT" when inclusive.
std::string label_price_text(const model::LabelEntry& entry);

// The image of one row of labels (width pageWidthDots, height heightDots).
std::expected<RasterImage, EscPosError> render_label_row(Rasterizer& rasterizer,
                                                         const model::LabelCalibration& calibration,
                                                         const model::LabelRow& row);

// "RASTER_TOO_LARGE" before any row is drawn when the job would pass
// `kMaxLabelJobBytes`.
std::expected<RenderedJob, EscPosError> render_catalog_labels(Rasterizer& rasterizer,
                                                              const model::CatalogLabels& labels);

// ESC @, and the drawer kick when the printer is a receipt printer with a drawer.
RenderedJob render_drawer_open(const model::PrinterSummary& printer);

// A receipt the point of sale encoded itself.
struct PrerenderedReceiptRequest {
  std::string rendered;  // the job's renderedEscPosBase64
  model::PrinterSummary printer;
  model::PrintJobKind kind = model::PrintJobKind::Receipt;
  bool training = false;
  std::int64_t cash_movement_piastres = 0;
  bool retry = false;
  bool reconnect_replay = false;
};

// The client's bytes once decoded and whitelisted, unchanged, with the drawer
// kick after them when a first-time cash sale on a drawer printer asks for it.
std::expected<RenderedJob, EscPosError> wrap_rendered_escpos(const PrerenderedReceiptRequest& request);

}  // namespace hub_core::print
