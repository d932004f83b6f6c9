/*
 * Turns a receipt snapshot into printable output in two stages. `BodyBuilder` appends lines in
 * receipt order: banners, shop header, order details, items, totals, payments, the e-receipt block
 * and the footer. `render_receipt` then encodes those lines as ESC/POS bytes. Printers without
 * native Arabic get the body as one rasterised image, while the others get plain text rows.
 * Captioned QR codes, a feed and cut, and possibly a drawer kick follow. Two training notions are
 * kept apart: either training flag shows the banner and suppresses QR codes, but the job's own
 * flag, when set, alone decides whether the drawer opens.
 */
#include "hub-core/print/receipt_layout.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "hub-core/print/receipt_layout_text.hpp"
#include "hub-core/print/text_case.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::print {
namespace {

using model::Locale;

// Fields are initialised by position, so the two tables below must list their texts in exactly
// this field order.
struct Labels {
  std::string_view cashier, customer, serial, warranty, discount, vat, total, custom_payment, dine_in,
      takeaway, delivery, loyalty_caption, pager_caption, social_caption;
};

constexpr Labels kEnglish{"Cashier",      "Customer", "Serial",   "Warranty until",
                          "Discount",     "VAT 14%",  "TOTAL",    "CUSTOM",
                          "Dine-in",      "Takeaway", "Delivery", "Scan to join our Loyalty Card",
                          "Pager Ticket", "Follow us"};
constexpr Labels kArabic{"الكاشير",      "العميل",    "الرقم التسلسلي", "الضمان حتى",
                         "الخصم",        "ضريبة 14%", "الإجمالي",       "مخصص",
                         "صالة",         "تيك أواي",  "توصيل",          "امسح للانضمام لبطاقة الولاء",
                         "تذكرة النداء", "تابعنا"};

// Any locale other than En gets the Arabic labels.
const Labels& labels_for(Locale locale) {
  return locale == Locale::En ? kEnglish : kArabic;
}

// Absent and empty text are treated alike.
bool non_empty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// The locale's text of an En/Ar pair, falling back on the other language.
std::string choose_name(const std::optional<std::string>& en, const std::optional<std::string>& ar,
                        Locale locale) {
  // Presence decides the choice, not content: an empty name in the locale's language is returned
  // before the other language is tried.
  const auto& first = locale == Locale::En ? en : ar;
  const auto& second = locale == Locale::En ? ar : en;
  if (first) return *first;
  if (second) return *second;
  return {};
}

// A configured caption or label, trimmed, when it leaves text.
std::string configured_or(const std::optional<std::string>& configured, std::string_view fallback) {
  // Whitespace-only configuration falls back to the default text.
  if (configured) {
    const std::string_view trimmed = trim_white_space(*configured);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

TextLine banner(std::string text) {
  return TextLine{.text = std::move(text), .bold = true, .invert = true, .align = LineAlign::Center};
}
TextLine centred(std::string text, bool bold = false) {
  return TextLine{.text = std::move(text), .bold = bold, .align = LineAlign::Center};
}
TextLine aligned(std::string text, LineAlign align, bool bold = false) {
  return TextLine{.text = std::move(text), .bold = bold, .align = align};
}

// Collects the body lines for one snapshot, which it holds by reference, so the snapshot must
// outlive it. `build` moves the lines out, so each builder is built once.
class BodyBuilder {
 public:
  BodyBuilder(const model::ReceiptSnapshot& snapshot, bool wide, Locale locale)
      : s_(snapshot), wide_(wide), locale_(locale), l_(labels_for(locale)) {}

  // Arabic rows are forced right to left. English rows leave the direction unset for the renderer
  // to decide.
  void pair(std::string primary, std::string secondary, bool bold = false, std::uint8_t size = 1) {
    lines_.push_back(ColumnsLine{.primary = std::move(primary),
                                 .secondary = std::move(secondary),
                                 .bold = bold,
                                 .rtl = locale_ == Locale::Ar ? std::optional<bool>(true) : std::nullopt,
                                 .size = size});
  }
  // A text with an amount: one row on wide paper, two lines on narrow paper.
  void amount_row(std::string text, std::string amount, bool bold) {
    // On narrow paper the amount goes on its own right-aligned line, and the text keeps automatic
    // alignment.
    if (wide_) {
      pair(std::move(text), std::move(amount), bold);
    } else {
      lines_.push_back(aligned(std::move(text), LineAlign::Auto, bold));
      lines_.push_back(aligned(std::move(amount), LineAlign::Right));
    }
  }

  std::vector<PrintLine> build(bool copy, bool training) {
    // The banner shows when either the caller or the snapshot says training. `render_receipt`
    // passes the job-level flag, so a training snapshot still gets its banner.
    const bool banner_training = training || s_.is_training;
    if (banner_training) lines_.push_back(banner("*** تدريب · TRAINING ***"));
    if (copy) lines_.push_back(banner("*** نسخة · COPY ***"));

    // A configured shop line, once trimmed, replaces the business name, and it prints at double
    // size.
    const std::string_view shop =
        s_.shop_name_line ? trim_white_space(*s_.shop_name_line) : std::string_view{};
    lines_.push_back(TextLine{.text = shop.empty() ? s_.business_name : std::string(shop),
                              .bold = true,
                              .align = LineAlign::Center,
                              .size = 2});
    if (!s_.branch_name.empty()) lines_.push_back(centred(s_.branch_name));
    lines_.push_back(RuleLine{});

    // With a receipt number the heading is "#", the till letter, "-" and the number (till A,
    // number 57 gives "#A-57"). Without one it is "#" and the order number.
    lines_.push_back(centred(s_.receipt_number
                                 ? "#" + s_.till_letter + "-" + std::to_string(*s_.receipt_number)
                                 : "#" + s_.order_number,
                             true));
    // These flags hide their line only when explicitly false; an unset flag shows it.
    if (s_.show_order_type != false && non_empty(s_.order_type)) lines_.push_back(centred(order_type_text()));
    if (s_.show_cashier != false && non_empty(s_.cashier_name))
      pair(std::string(l_.cashier), *s_.cashier_name);
    // A credit payment (matched case-insensitively) shows the customer even when `show_customer`
    // is not explicitly true.
    const bool credit = std::ranges::any_of(
        s_.payments, [](const model::ReceiptPayment& p) { return iequals(p.method, "credit"); });
    if (non_empty(s_.customer_name) && (s_.show_customer == true || credit))
      pair(std::string(l_.customer), *s_.customer_name);
    if (non_empty(s_.header_text)) lines_.push_back(centred(*s_.header_text));
    lines_.push_back(RuleLine{});

    for (const model::ReceiptLine& line : s_.lines) add_item(line);
    lines_.push_back(RuleLine{});

    if (s_.discount_total_piastres && *s_.discount_total_piastres > 0)
      pair(std::string(l_.discount), "-" + money_text(*s_.discount_total_piastres));
    // The e-receipt block is left out of training receipts. When it is printed it forces the VAT
    // line, even if that line is hidden.
    const bool eta_block = s_.eta.has_value() && !banner_training;
    if (s_.vat_total_piastres > 0 && (s_.show_vat_line != false || eta_block))
      pair(std::string(l_.vat), money_text(s_.vat_total_piastres));
    // The total is the only bold row and is doubled in size on wide paper.
    pair(std::string(l_.total), money_text(s_.total_piastres), true, wide_ ? 2 : 1);
    for (const model::ReceiptPayment& payment : s_.payments)
      pair(payment_name(payment), money_text(payment.amount_piastres));

    if (eta_block) add_eta(*s_.eta);
    if (non_empty(s_.footer_text)) {
      lines_.push_back(RuleLine{});
      lines_.push_back(centred(*s_.footer_text));
    }
    // Moves the collected lines out, which leaves the builder empty.
    return std::move(lines_);
  }

 private:
  // Known order types use the locale's configured name or the default label. Any other type is
  // printed as stored.
  std::string order_type_text() const {
    const std::string& type = *s_.order_type;
    const bool en = locale_ == Locale::En;
    if (type == "dine_in")
      return configured_or(en ? s_.order_type_dine_in_en : s_.order_type_dine_in_ar, l_.dine_in);
    if (type == "takeaway")
      return configured_or(en ? s_.order_type_takeaway_en : s_.order_type_takeaway_ar, l_.takeaway);
    if (type == "delivery")
      return configured_or(en ? s_.order_type_delivery_en : s_.order_type_delivery_ar, l_.delivery);
    return type;
  }

  std::string payment_name(const model::ReceiptPayment& payment) const {
    // A custom payment uses its English name in both locales, or the default label when it has
    // none. Wallet, cash and card get Arabic names in Arabic; every other method is upper-cased.
    if (iequals(payment.method, "custom"))
      return payment.custom_method_name_en ? *payment.custom_method_name_en : std::string(l_.custom_payment);
    if (locale_ == Locale::Ar) {
      if (iequals(payment.method, "wallet")) return "محفظة";
      if (iequals(payment.method, "cash")) return "نقدي";
      if (iequals(payment.method, "card")) return "بطاقة";
    }
    return to_upper_text(payment.method);
  }

  void add_item(const model::ReceiptLine& line) {
    const std::string name = choose_name(line.item_name_en, line.item_name_ar, locale_);
    // The item row shows the quantity, "x " and the name, with the line total in bold.
    amount_row(quantity_text(line.quantity) + "x " + name, money_text(line.line_total_piastres), true);
    for (const model::LineOption& option : line.options_snapshot) {
      std::string text = "+ " + choose_name(option.option_name_en, option.option_name_ar, locale_);
      // An option that adds nothing shows as text alone, with no amount.
      if (option.price_delta_piastres <= 0)
        lines_.push_back(aligned(std::move(text), LineAlign::Auto));
      else
        amount_row(std::move(text), money_text(option.price_delta_piastres), false);
    }
    for (const model::SoldSerial& serial : line.serials) {
      lines_.push_back(aligned(std::string(l_.serial) + " " + serial.serial, LineAlign::Auto));
      for (const std::string& imei : serial.imeis) lines_.push_back(aligned("IMEI " + imei, LineAlign::Auto));
    }
    if (non_empty(line.warranty_until))
      lines_.push_back(aligned(std::string(l_.warranty) + " " + *line.warranty_until, LineAlign::Auto));
  }

  void add_eta(const model::EtaSnapshot& eta) {
    lines_.push_back(centred(
        s_.kind == model::ReceiptKind::Refund ? "إشعار مرتجع ضريبي إلكتروني" : "إيصال ضريبي إلكتروني", true));
    // Values are pointed at, not copied. An absent reference id becomes null and is skipped with
    // empty values.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"رقم التسجيل الضريبي", &eta.rin},
        {"كود الفرع", &eta.branch_code},
        {"الرقم التسلسلي لنقطة البيع", &eta.device_serial_number},
        {"الرقم التعريفي للإيصال", &eta.uuid},
        {"الرقم التعريفي للإيصال الأصلي", eta.reference_uuid ? &*eta.reference_uuid : nullptr},
    };
    // Values are split into centred pieces of at most 32 characters on wide paper or 22 on narrow
    // paper.
    const std::size_t per_line = wide_ ? 32 : 22;
    for (const auto& [label, value] : fields) {
      if (value == nullptr || value->empty()) continue;
      lines_.push_back(aligned(std::string(label), LineAlign::Right));
      // Equal pieces, the first ones a character longer when it does not divide.
      const std::size_t length = char_count(*value);
      // Worked case on narrow paper: 23 characters gives (23 + 21) / 22 = 2 pieces of 12 and 11.
      // 36 characters gives 2 pieces of 18.
      const std::size_t pieces = (length + per_line - 1) / per_line;
      std::string_view rest = *value;
      for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t take = length / pieces + (i < length % pieces ? 1 : 0);
        // The cut is counted in characters. The rest is then advanced by the piece's byte size, so
        // multi-byte characters are never split.
        const std::string_view piece = first_chars(rest, take);
        lines_.push_back(centred(std::string(piece)));
        rest.remove_prefix(piece.size());
      }
    }
    lines_.push_back(centred("صادر محلياً على جهاز البيع — بانتظار الإرسال إلى مصلحة الضرائب"));
  }

  const model::ReceiptSnapshot& s_;
  bool wide_;
  Locale locale_;
  const Labels& l_;
  std::vector<PrintLine> lines_;
};

void append(PrintBytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_text_line(PrintBytes& out, std::string_view text) {
  // The text is passed through `printable_text`, and each row ends with a line feed.
  const std::string clean = printable_text(text);
  out.insert(out.end(), clean.begin(), clean.end());
  out.push_back(0x0A);
}

std::expected<void, EscPosError> append_document(Rasterizer& rasterizer, PrintBytes& out,
                                                 std::span<const PrintLine> lines, std::uint32_t width) {
  // Any failure of `render_document` is reported as RasterTooLarge.
  auto image = render_document(rasterizer, lines, width);
  if (!image) return std::unexpected(EscPosError::RasterTooLarge);
  return push_escpos_raster(out, *image);
}

}  // namespace

std::vector<PrintLine> layout_receipt_body(const model::ReceiptSnapshot& snapshot, bool wide, bool copy,
                                           bool training, model::Locale locale) {
  return BodyBuilder(snapshot, wide, locale).build(copy, training);
}

// The drawer opens only for a first-time receipt print with cash taken on a drawer-equipped
// printer. It stays shut on a retry, on a reconnect replay and in training. An explicitly false
// job training flag overrides a training snapshot here.
bool receipt_opens_drawer(const ReceiptRenderRequest& request) {
  const bool drawer_training = request.job_training.value_or(request.snapshot.is_training);
  return request.kind == model::PrintJobKind::Receipt && request.printer.has_cash_drawer &&
         request.cash_movement_piastres > 0 && !request.retry && !request.reconnect_replay &&
         !drawer_training;
}

std::expected<RenderedJob, EscPosError> render_receipt(Rasterizer& rasterizer,
                                                       const ReceiptRenderRequest& request) {
  const model::ReceiptSnapshot& snapshot = request.snapshot;
  const std::uint32_t width = paper_width_dots(request.printer);
  // Only 576-dot paper is wide, with 48 text columns; every other width is narrow, with 32.
  const bool wide = width == 576;
  const std::uint32_t columns = wide ? 48 : 32;
  const bool banner_training = request.job_training == true || snapshot.is_training;
  const bool drawer_training = request.job_training.value_or(snapshot.is_training);
  const bool copy = request.kind == model::PrintJobKind::ReprintCopy;
  const Labels& labels = labels_for(request.locale);

  // The body receives the drawer's training flag, and `build` ORs in the snapshot's own, so it
  // still prints the training banner for a training snapshot.
  const std::vector<PrintLine> body =
      layout_receipt_body(snapshot, wide, copy, drawer_training, request.locale);

  RenderedJob job;
  PrintBytes& out = job.bytes;
  append(out, kEscPosInit);
  // Without native Arabic the whole body goes out as one raster image, and a render failure aborts
  // the job.
  if (!request.printer.supports_arabic_native) {
    if (auto ok = append_document(rasterizer, out, body, width); !ok) return std::unexpected(ok.error());
  } else {
    // Native text rows send only their text: bold, size and alignment are dropped. Any line that
    // is neither text nor columns (a rule) becomes a row of dashes as wide as the columns.
    for (const PrintLine& line : body) {
      if (const auto* text = std::get_if<TextLine>(&line))
        append_text_line(out, text->text);
      else if (const auto* cols = std::get_if<ColumnsLine>(&line))
        append_text_line(out, two_column_text(cols->primary, cols->secondary, columns));
      else
        append_text_line(out, std::string(columns, '-'));
    }
  }

  // Training receipts, whether flagged by the job or by the snapshot, carry no QR codes.
  if (!banner_training) {
    const bool en = request.locale == model::Locale::En;
    struct QrBlock {
      std::string caption;
      const std::optional<std::string>* data;
    };
    const std::optional<std::string> no_data;
    const std::optional<std::string> eta_url =
        snapshot.eta ? std::optional<std::string>(snapshot.eta->qr_url) : std::nullopt;
    // Blocks print in this fixed order. The loyalty and social codes need an explicit true, while
    // the pager code shows unless it is explicitly false. Blocks without data point at the empty
    // `no_data` and are skipped.
    const QrBlock blocks[] = {
        {"رمز التحقق الضريبي", &eta_url},
        {configured_or(en ? snapshot.loyalty_qr_caption_en : snapshot.loyalty_qr_caption_ar,
                       labels.loyalty_caption),
         snapshot.show_loyalty_qr == true ? &snapshot.loyalty_qr_url : &no_data},
        {configured_or(en ? snapshot.pager_qr_caption_en : snapshot.pager_qr_caption_ar,
                       labels.pager_caption),
         snapshot.show_pager_qr != false ? &request.qr_payload : &no_data},
        {configured_or(snapshot.social_qr_caption, labels.social_caption),
         snapshot.show_social_qr == true ? &snapshot.social_qr_url : &no_data},
    };
    for (const QrBlock& block : blocks) {
      if (!non_empty(*block.data)) continue;
      // Each caption is rasterised as its own one-line image, even on printers with native Arabic,
      // and then its QR code follows.
      const PrintLine caption[] = {centred(block.caption)};
      if (auto ok = append_document(rasterizer, out, caption, width); !ok) return std::unexpected(ok.error());
      if (auto ok = push_escpos_qr(out, **block.data); !ok) return std::unexpected(ok.error());
    }
  }

  // Two blank lines come before the feed and cut, and the drawer kick is sent after the cut.
  out.push_back(0x0A);
  out.push_back(0x0A);
  append(out, kFeedAndCut);
  if (receipt_opens_drawer(request)) append(out, kDrawerKick);
  return job;
}

}  // namespace hub_core::print
