/*
 * Turns a kitchen ticket into text lines and then into a printer job. layout_kitchen_ticket builds
 * a centred header first: station, order number at size 2, course and order type, table, seat,
 * change marker and reason. Each item follows with its options and notes, and every name is chosen
 * through kitchen_name. render_kitchen_ticket rasterizes those lines at the printer's paper width
 * and frames the image with initialise, two line feeds and the feed-and-cut bytes.
 */
#include "hub-core/print/kitchen_layout.hpp"

#include "hub-core/print/receipt_layout_text.hpp"

namespace hub_core::print {
namespace {

TextLine line(std::string text, LineAlign align, bool bold, std::uint8_t size = 1) {
  return TextLine{.text = std::move(text), .bold = bold, .align = align, .size = size};
}

// An instruction decides the marker even when is_added is also set. Only without one does is_added
// give the Added marker, and nullptr means no marker line.
const char* change_marker(const model::KitchenTicket& ticket) {
  if (ticket.instruction) {
    switch (*ticket.instruction) {
      case model::KitchenInstruction::Cancel: return "إلغاء · Cancel";
      case model::KitchenInstruction::Replace: return "استبدال · Replace";
      case model::KitchenInstruction::Remake: return "إعادة تحضير · Remake";
      case model::KitchenInstruction::Move: return "نقل · Moved";
    }
  }
  return ticket.is_added ? "إضافة · Added" : nullptr;
}

}  // namespace

std::string kitchen_name(const std::optional<std::string>& ar, const std::optional<std::string>& en) {
  if (ar) return *ar;
  if (en) return *en;
  return {};
}

std::vector<PrintLine> layout_kitchen_ticket(const model::KitchenTicket& ticket) {
  std::vector<PrintLine> lines;
  std::string station = kitchen_name(ticket.station_name_ar, ticket.station_name_en);
  // An empty chosen name falls back to "Kitchen", including an empty Arabic name that hides a set
  // English one.
  lines.push_back(line(station.empty() ? "Kitchen" : std::move(station), LineAlign::Center, true));
  // Without an order number, the first eight characters of order_id are used, e.g. "0f8fad5b" from
  // a UUID. An empty order number still wins and gives an empty line.
  lines.push_back(
      line(ticket.order_number ? *ticket.order_number : std::string(first_chars(ticket.order_id, 8)),
           LineAlign::Center, true, 2));
  lines.push_back(
      line("Course " + std::to_string(ticket.course_number.value_or(1)) + " · " + ticket.order_type,
           LineAlign::Center, false));
  if (ticket.table_label && !ticket.table_label->empty())
    lines.push_back(line(*ticket.table_label, LineAlign::Center, false));
  if (ticket.seat_label && !ticket.seat_label->empty())
    lines.push_back(line(*ticket.seat_label, LineAlign::Center, false));
  if (const char* marker = change_marker(ticket)) lines.push_back(line(marker, LineAlign::Center, true));
  if (ticket.reason && !ticket.reason->empty()) lines.push_back(line(*ticket.reason, LineAlign::Auto, true));

  for (const model::KitchenLine& item : ticket.lines) {
    std::string parts;
    // Empty parts are dropped so separators never double: an Arabic item and variant with no unit
    // give "شاورما · كبير".
    for (std::string part : {kitchen_name(item.item_name_ar, item.item_name_en),
                             kitchen_name(item.variant_name_ar, item.variant_name_en),
                             kitchen_name(item.selling_unit_name_ar, item.selling_unit_name_en)}) {
      if (part.empty()) continue;
      if (!parts.empty()) parts += " · ";
      parts += part;
    }
    lines.push_back(line(quantity_text(item.quantity) + " × " + parts, LineAlign::Auto, true));
    for (const model::KitchenOption& option : item.options_snapshot)
      lines.push_back(
          line("+ " + kitchen_name(option.option_name_ar, option.option_name_en), LineAlign::Auto, false));
    // The previous note prints whenever present, even empty as "~ ", while the note below needs
    // text.
    if (item.previous_note) lines.push_back(line("~ " + *item.previous_note, LineAlign::Auto, false));
    if (item.note && !item.note->empty()) lines.push_back(line(*item.note, LineAlign::Auto, true));
  }
  return lines;
}

std::expected<RenderedJob, EscPosError> render_kitchen_ticket(Rasterizer& rasterizer,
                                                              const model::PrinterSummary& printer,
                                                              const model::KitchenTicket& ticket) {
  const std::vector<PrintLine> lines = layout_kitchen_ticket(ticket);
  auto image = render_document(rasterizer, lines, paper_width_dots(printer));
  // Every render_document failure is reported as RasterTooLarge.
  if (!image) return std::unexpected(EscPosError::RasterTooLarge);
  RenderedJob job;
  job.bytes.assign(std::begin(kEscPosInit), std::end(kEscPosInit));
  if (auto ok = push_escpos_raster(job.bytes, *image); !ok) return std::unexpected(ok.error());
  job.bytes.push_back(0x0A);
  job.bytes.push_back(0x0A);
  job.bytes.insert(job.bytes.end(), std::begin(kFeedAndCut), std::end(kFeedAndCut));
  return job;
}

}  // namespace hub_core::print
