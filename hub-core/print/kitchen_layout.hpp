// The kitchen ticket: what one preparation station must make for an order, or
// what changed in it, as one raster image with bilingual change markers.
// Arabic names win wherever both languages are given.
//
// Runs on the blocking pool under the print service's render lock, which
// covers the rasterizer; keeps no state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/model/kitchen.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/print/escpos.hpp"
#include "hub-core/print/print_document.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"

namespace hub_core::print {

// The Arabic text when present (even empty), else the English one, else "".
std::string kitchen_name(const std::optional<std::string>& ar, const std::optional<std::string>& en);

std::vector<PrintLine> layout_kitchen_ticket(const model::KitchenTicket& ticket);

// ESC @, the ticket image at the printer's paper width, two feeds and the cut.
std::expected<RenderedJob, EscPosError> render_kitchen_ticket(Rasterizer& rasterizer,
                                                              const model::PrinterSummary& printer,
                                                              const model::KitchenTicket& ticket);

}  // namespace hub_core::print
