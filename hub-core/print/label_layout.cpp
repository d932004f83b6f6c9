/*
 * Draws rows of catalogue price labels into raster images and assembles label, drawer-open and
 * client-receipt jobs. render_label_row lays each label at its pitch across one page-wide image,
 * writing text with fit_label_text and bars with ink_columns. render_catalog_labels sizes the
 * whole job first with catalog_labels_bytes, refuses it over kMaxLabelJobBytes, then bands each
 * row and adds a form feed after it.
 */
#include "hub-core/print/label_layout.hpp"

#include <algorithm>

#include "hub-core/print/receipt_layout_text.hpp"

namespace hub_core::print {
namespace {

// English wins even when empty; the static empty string lets a reference be returned when neither
// is set.
const std::string& english_first(const std::optional<std::string>& en, const std::optional<std::string>& ar) {
  static const std::string empty;
  if (en) return *en;
  if (ar) return *ar;
  return empty;
}

void ink_columns(RasterImage& image, std::int64_t x_begin, std::int64_t x_end, std::uint32_t y_begin,
                 std::uint32_t y_end) {
  // Columns are clamped to the image, so bars starting left of 0 or running past the width are cut
  // there.
  x_begin = std::max<std::int64_t>(x_begin, 0);
  x_end = std::min<std::int64_t>(x_end, image.width);
  if (x_begin >= x_end) return;
  const auto row_bytes = static_cast<std::size_t>(raster_row_bytes(image.width));
  for (std::uint32_t y = y_begin; y < y_end; ++y) {
    std::uint8_t* row = image.bytes.data() + std::size_t{y} * row_bytes;
    // Bits run most significant first: x = 10 sets 0x20 in byte 1 of the row.
    for (auto x = x_begin; x < x_end; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
}

}  // namespace

std::string label_price_text(const model::LabelEntry& entry) {
  // format_amount, not money_text: the suffix is this label's own.
  return format_amount(entry.display_price_piastres) + " EGP" + (entry.vat_inclusive ? " VAT" : "");
}

std::expected<RasterImage, EscPosError> render_label_row(Rasterizer& rasterizer,
                                                         const model::LabelCalibration& calibration,
                                                         const model::LabelRow& row) {
  const std::uint32_t w = calibration.width_dots;
  const std::uint32_t h = calibration.height_dots;
  const std::uint32_t page = calibration.page_width_dots;
  auto made = make_blank_raster(page, h);
  if (!made) return std::unexpected(EscPosError::RasterTooLarge);
  RasterImage image = std::move(*made);

  // Labels repeat every width plus gap: 400 wide with a 24 gap puts the second label at x = 424.
  const std::uint64_t pitch = std::uint64_t{w} + calibration.gap_dots;
  // An 8-dot margin on each side leaves the text and bar cell, so 400 dots give 384.
  const std::uint32_t cell = w >= 16 ? w - 16 : 0;
  // h fits the raster limits here, so the bar bottom needs no 32-bit wrap.
  const std::int64_t bar_bottom = std::max<std::int64_t>(std::int64_t{h} - 30, 118);

  // Bars run from row 98 down to bar_bottom: 30 rows above the label bottom, but never above 118.
  // 240 rows give 210 and 140 give 118, so bars stay at least 20 rows tall.
  for (std::size_t i = 0; i < row.entries.size(); ++i) {
    const std::uint64_t x0 = i * pitch;
    if (x0 >= page) break;  // beyond the page nothing shows
    const model::LabelEntry& entry = row.entries[i];
    const auto x = static_cast<std::uint32_t>(x0 + 8);
    auto draw = [&](std::int64_t y, std::string_view text, float size, bool bold) {
      return fit_label_text(rasterizer, image, x, static_cast<std::int32_t>(y), cell, text, size, bold);
    };

    const std::string& name = english_first(entry.item_name_en, entry.item_name_ar);
    std::string detail = english_first(entry.variant_name_en, entry.variant_name_ar);
    const std::string& unit = english_first(entry.unit_name_en, entry.unit_name_ar);
    if (!unit.empty()) detail += detail.empty() ? unit : " / " + unit;

    // A missing or empty name prints "Item"; any failed text draw ends the job with
    // RasterTooLarge.
    bool ok = draw(2, name.empty() ? "Item" : name, 20, true).has_value();
    if (!detail.empty()) ok = ok && draw(28, detail, 17, false).has_value();
    ok = ok && draw(50, label_price_text(entry), 32, true).has_value();
    ok = ok && draw(bar_bottom + 4, first_chars(entry.barcode, 24), 17, false).has_value();
    if (!ok) return std::unexpected(EscPosError::RasterTooLarge);

    const std::int64_t modules = static_cast<std::int64_t>(entry.encoded_pattern.size());
    if (modules == 0) continue;
    // Module width is the cell divided by the module count, at least 1: 384 / 95 = 4, and 390
    // modules exceed the cell and get 1.
    const std::int64_t m = std::max<std::int64_t>(cell >= modules ? cell / modules : 0, 1);
    // Bars are centred in the label width, but a quiet zone under 9 becomes 8. 95 × 4 gives (400 −
    // 380) / 2 = 10, while 390 × 1 gives 5 and so 8.
    std::int64_t q = (std::int64_t{w} - modules * m) / 2;
    if (q < 9) q = 8;
    // Bars stop at the image bottom when the label is shorter than bar_bottom, e.g. 100 rows
    // against 118.
    const auto y_end = static_cast<std::uint32_t>(std::min<std::int64_t>(bar_bottom, h));
    for (std::int64_t k = 0; k < modules; ++k) {
      const std::int64_t left = static_cast<std::int64_t>(x0) + q + k * m;
      if (left >= page) break;
      if (entry.encoded_pattern[static_cast<std::size_t>(k)] == '1')
        ink_columns(image, left, left + m, 98, y_end);
    }
  }
  return image;
}

std::uint64_t catalog_labels_bytes(const model::CatalogLabels& labels) {
  const model::LabelCalibration& calibration = labels.calibration_spec;
  const std::uint64_t height = calibration.height_dots;
  // Bands of 1,024 rows, rounded up: 240 rows need one and 58,000 need 57.
  const std::uint64_t bands = (height + kLabelBandRows - 1) / kLabelBandRows;
  // Band headers of 8 bytes and the form feed; both factors are 32-bit, so no product wraps.
  const std::uint64_t row = raster_row_bytes(calibration.page_width_dots) * height + bands * 8 + 1;
  // An 832 × 240 row costs 104 × 240 + 8 + 1 = 24,969 bytes; with no rows only the framing bytes
  // remain.
  return std::size(kEscPosInit) + row * labels.rows.size() + std::size(kFeedAndCut);
}

std::expected<RenderedJob, EscPosError> render_catalog_labels(Rasterizer& rasterizer,
                                                              const model::CatalogLabels& labels) {
  const std::uint64_t total = catalog_labels_bytes(labels);
  if (total > kMaxLabelJobBytes) return std::unexpected(EscPosError::RasterTooLarge);
  RenderedJob job;
  job.bytes.reserve(static_cast<std::size_t>(total));
  job.bytes.assign(std::begin(kEscPosInit), std::end(kEscPosInit));
  for (const model::LabelRow& row : labels.rows) {
    auto image = render_label_row(rasterizer, labels.calibration_spec, row);
    if (!image) return std::unexpected(image.error());
    auto bands = escpos_raster_bands(*image, kLabelBandRows);
    if (!bands) return std::unexpected(bands.error());
    job.bytes.insert(job.bytes.end(), bands->begin(), bands->end());
    job.bytes.push_back(0x0C);
  }
  job.bytes.insert(job.bytes.end(), std::begin(kFeedAndCut), std::end(kFeedAndCut));
  return job;
}

RenderedJob render_drawer_open(const model::PrinterSummary& printer) {
  RenderedJob job;
  job.bytes.assign(std::begin(kEscPosInit), std::end(kEscPosInit));
  if (printer.kind == model::PrinterKind::Receipt && printer.has_cash_drawer)
    job.bytes.insert(job.bytes.end(), std::begin(kDrawerKick), std::end(kDrawerKick));
  return job;
}

std::expected<RenderedJob, EscPosError> wrap_rendered_escpos(const PrerenderedReceiptRequest& request) {
  auto bytes = decode_rendered_escpos(request.rendered);
  if (!bytes) return std::unexpected(bytes.error());
  RenderedJob job{std::move(*bytes)};
  // The kick needs a receipt job on a drawer printer, at least one piastre of cash, and none of
  // training, retry or reconnect replay. Client bytes cannot carry their own kick because the
  // whitelist refuses it.
  if (request.kind == model::PrintJobKind::Receipt && request.printer.has_cash_drawer &&
      request.cash_movement_piastres >= 1 && !request.training && !request.retry && !request.reconnect_replay)
    job.bytes.insert(job.bytes.end(), std::begin(kDrawerKick), std::end(kDrawerKick));
  return job;
}

}  // namespace hub_core::print
