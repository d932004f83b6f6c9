// The printer test slip: English and Arabic text, the printer's name and paper
// width, and a QR code, to confirm that a printer works and prints Arabic. It
// never opens the drawer.
//
// Runs on the blocking pool under the print service's render lock; no state.
#pragma once

#include <expected>
#include <vector>

#include "hub-core/model/printer.hpp"
#include "hub-core/print/escpos.hpp"
#include "hub-core/print/print_document.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"

namespace hub_core::print {

std::vector<PrintLine> layout_test_page(const model::PrinterSummary& printer);

// ESC @, the slip image, the QR of "TAVRO-TEST:<id>:<width>", feeds and cut.
std::expected<RenderedJob, EscPosError> render_test_page(Rasterizer& rasterizer,
                                                         const model::PrinterSummary& printer);

}  // namespace hub_core::print
