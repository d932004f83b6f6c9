/*
 * Builds the printer test page: five fixed lines naming the printer and its paper width,
 * rasterized at that width. A QR code follows, whose text carries the printer id and the width
 * label, then two line feeds and feed-and-cut. No drawer kick is ever added. An empty raster
 * result becomes RasterTooLarge, and encoder errors pass through unchanged.
 */
#include "hub-core/print/test_page.hpp"

#include <string>

#include "hub-core/print/receipt_layout_text.hpp"

namespace hub_core::print {
namespace {

std::string width_label(const model::PrinterSummary& printer) {
  // Any width other than 58 mm, unset included, reads as 80mm, matching paper_width_dots.
  return paper_width_dots(printer) == 384 ? "58mm" : "80mm";
}

}  // namespace

std::vector<PrintLine> layout_test_page(const model::PrinterSummary& printer) {
  return {
      TextLine{.text = "TAVRO POS PRINTER TEST", .bold = true, .align = LineAlign::Center},
      TextLine{.text = printer.name + " (" + width_label(printer) + ")", .align = LineAlign::Center},
      TextLine{.text = "قهوة لاتيه + Extra Shot   85.00 EGP", .align = LineAlign::Left},
      TextLine{.text = "اختبار الطباعة العربية بنجاح", .align = LineAlign::Right},
      TextLine{.text = "Status: OK · No Drawer Pulse", .align = LineAlign::Center},
  };
}

std::expected<RenderedJob, EscPosError> render_test_page(Rasterizer& rasterizer,
                                                         const model::PrinterSummary& printer) {
  const std::vector<PrintLine> lines = layout_test_page(printer);
  auto image = render_document(rasterizer, lines, paper_width_dots(printer));
  if (!image) return std::unexpected(EscPosError::RasterTooLarge);
  RenderedJob job;
  // Starts with ESC @. Each encoder step returns early on error, so no partial job is returned.
  job.bytes.assign(std::begin(kEscPosInit), std::end(kEscPosInit));
  if (auto ok = push_escpos_raster(job.bytes, *image); !ok) return std::unexpected(ok.error());
  if (auto ok = push_escpos_qr(job.bytes, "TAVRO-TEST:" + printer.id + ":" + width_label(printer)); !ok)
    return std::unexpected(ok.error());
  job.bytes.push_back(0x0A);
  job.bytes.push_back(0x0A);
  job.bytes.insert(job.bytes.end(), std::begin(kFeedAndCut), std::end(kFeedAndCut));
  return job;
}

}  // namespace hub_core::print
