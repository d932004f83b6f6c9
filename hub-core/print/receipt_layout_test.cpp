/*
 * Checks the receipt layout from its body lines through to the final bytes. A decision table takes
 * one sale request through single changes. For each change it compares the banners, the VAT and
 * customer rows and the drawer decision in the body with what parse_escpos reads back from
 * render_receipt: the QR contents in order, the last event and the number of kicks. Other tests
 * pin the raw head and tail bytes, the image sizes in the raster form, the scrubbed UTF-8 text
 * form, JSON goldens of the body lines and the shared text helpers. The fixture builders return
 * fresh values, so each case changes only its own copy.
 */
#include "hub-core/print/receipt_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "hub-core/json/value.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/print/receipt_layout_text.hpp"
#include "hub-core/testing/escpos_testing.hpp"
#include "hub-core/testing/raster_testing.hpp"
#include "hub-core/util/text.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::matches_png_golden;
using hub_core::testing::parse_escpos;
using hub_core::testing::shared_rasterizer;
using model::Locale;

// An 80 mm counter printer with a cash drawer. Passing std::nullopt leaves the width unset, and
// paper_width_dots still treats that as 576 dots.
model::PrinterSummary drawer_printer(std::optional<model::PaperWidth> width = model::PaperWidth::Mm80) {
  model::PrinterSummary printer;
  printer.id = "prn-1";
  printer.name = "Counter";
  printer.paper_width = width;
  printer.has_cash_drawer = true;
  return printer;
}

// A two-line sale. The first line has an extra-priced option and an option with no Arabic name;
// the second has a fractional quantity with a serial, an IMEI and a warranty date. The payments
// are cash 100.00 and wallet 72.55, which add up to the 17255-piastre total.
model::ReceiptSnapshot cafe_sale() {
  model::ReceiptSnapshot s;
  s.business_name = "Tavro Cafe";
  s.branch_name = "Maadi";
  s.till_letter = "A";
  s.receipt_number = 1042;
  s.order_number = "77";
  s.order_type = "takeaway";
  s.cashier_name = "Mona";
  s.customer_name = "Karim";
  model::ReceiptLine latte;
  latte.item_name_en = "Latte";
  latte.item_name_ar = "لاتيه";
  latte.quantity = 2;
  latte.line_total_piastres = 17000;
  latte.options_snapshot = {
      {.option_name_en = "Extra shot", .option_name_ar = "شوت إضافي", .price_delta_piastres = 1500},
      {.option_name_en = "Oat milk", .option_name_ar = std::nullopt, .price_delta_piastres = 0}};
  model::ReceiptLine phone;
  phone.item_name_en = "Phone case";
  phone.quantity = 1.5;
  phone.line_total_piastres = 5;
  phone.serials = {{.serial = "SN-1", .imeis = {"356938035643809"}}};
  phone.warranty_until = "2027-12-31";
  s.lines = {latte, phone};
  s.discount_total_piastres = 1250;
  s.vat_total_piastres = 1400;
  s.total_piastres = 17255;
  s.payments = {{.method = "cash", .custom_method_name_en = std::nullopt, .amount_piastres = 10000},
                {.method = "wallet", .custom_method_name_en = std::nullopt, .amount_piastres = 7255}};
  return s;
}

// An e-receipt block with a 36-character uuid and no reference uuid. Its qr_url is the first QR
// the matrix expects whenever the block is present.
model::EtaSnapshot eta_block() {
  return {.rin = "123456789",
          .branch_code = "0",
          .device_serial_number = "POS-0001",
          .uuid = "0123456789abcdef0123456789abcdef0123",
          .reference_uuid = std::nullopt,
          .qr_url = "https://eta.example/r/1"};
}

// The base of the decision table: an English sale on the drawer printer, with a pager code and one
// piastre of cash movement. Each case then needs to change only one flag to turn the kick off.
ReceiptRenderRequest first_cash_sale() {
  return {.printer = drawer_printer(),
          .snapshot = cafe_sale(),
          .kind = model::PrintJobKind::Receipt,
          .job_training = std::nullopt,
          .locale = Locale::En,
          .qr_payload = "PAGER-17",
          .cash_movement_piastres = 1,
          .retry = false,
          .reconnect_replay = false};
}

// Matches both the text and the invert flag exactly. The training and copy banners are inverted,
// so an uninverted line with the same text does not count.
bool has_text_line(const std::vector<PrintLine>& lines, std::string_view text, bool inverted) {
  return std::ranges::any_of(lines, [&](const PrintLine& l) {
    const auto* t = std::get_if<TextLine>(&l);
    return t != nullptr && t->text == text && t->invert == inverted;
  });
}

// Looks only at the left (primary) text of two-column rows, such as "VAT 14%" or "Customer".
bool has_pair(const std::vector<PrintLine>& lines, std::string_view primary) {
  return std::ranges::any_of(lines, [&](const PrintLine& l) {
    const auto* c = std::get_if<ColumnsLine>(&l);
    return c != nullptr && c->primary == primary;
  });
}

// Derives the layout inputs from a request. Training is the job's flag, falling back to the
// snapshot's; wide means the paper is 576 dots; copy means ReprintCopy. The raster test checks
// that render_receipt's body image has the height of this body.
std::vector<PrintLine> body_of(const ReceiptRenderRequest& r) {
  const bool training = r.job_training.value_or(r.snapshot.is_training);
  return layout_receipt_body(r.snapshot, paper_width_dots(r.printer) == 576,
                             r.kind == model::PrintJobKind::ReprintCopy, training, r.locale);
}

// Uses EXPECT rather than ASSERT. A failed render records the failure and returns an empty parse,
// so the calling loop goes on to the next case.
testing::ParsedEscPos render_parsed(const ReceiptRenderRequest& r) {
  auto job = render_receipt(shared_rasterizer(), r);
  EXPECT_TRUE(job.has_value());
  if (!job) return {};
  auto parsed = parse_escpos(job->bytes);
  EXPECT_EQ(parsed.error, "");
  return parsed;
}

TEST(ReceiptLayout, DecisionMatrix) {
  // One change to first_cash_sale, followed by the expected kick, the two banners, the QR contents
  // in print order, and the VAT and customer rows.
  struct Case {
    const char* name;
    std::function<void(ReceiptRenderRequest&)> change;
    bool kick, training_banner, copy_banner;
    std::vector<std::string> qr;  // contents, in order
    bool vat, customer;
  };
  const std::vector<std::string> pager{"PAGER-17"};
  const std::vector<std::string> none;
  // Read together, the rows expect the following. The kick needs a drawer, nonzero cash, a first
  // print (not a copy, retry or replay) and training off. A job flag overrides the snapshot's
  // training for the kick, yet the banner shows if either is set. Training drops every QR. The VAT
  // row shows when VAT is switched on and nonzero, or when an e-receipt is present outside
  // training. The customer row shows when switched on or when any payment method is credit in any
  // letter case, but never with an empty name.
  const Case cases[] = {
      {"first cash sale", [](auto&) {}, true, false, false, pager, true, false},
      {"no cash moved", [](auto& r) { r.cash_movement_piastres = 0; }, false, false, false, pager, true,
       false},
      {"no drawer", [](auto& r) { r.printer.has_cash_drawer = false; }, false, false, false, pager, true,
       false},
      {"reprint copy", [](auto& r) { r.kind = model::PrintJobKind::ReprintCopy; }, false, false, true, pager,
       true, false},
      {"retry", [](auto& r) { r.retry = true; }, false, false, false, pager, true, false},
      {"reconnect replay", [](auto& r) { r.reconnect_replay = true; }, false, false, false, pager, true,
       false},
      {"job training", [](auto& r) { r.job_training = true; }, false, true, false, none, true, false},
      {"training copy",
       [](auto& r) {
         // A training reprint shows both banners, and it neither kicks nor prints any QR code.
         r.job_training = true;
         r.kind = model::PrintJobKind::ReprintCopy;
       },
       false, true, true, none, true, false},
      {"snapshot training, job says not",
       [](auto& r) {
         // The job's explicit false wins for the kick. The snapshot's own flag still prints the
         // training banner and drops the QR codes.
         r.snapshot.is_training = true;
         r.job_training = false;
       },
       true, true, false, none, true, false},
      {"snapshot training, job silent", [](auto& r) { r.snapshot.is_training = true; }, false, true, false,
       none, true, false},
      {"vat hidden", [](auto& r) { r.snapshot.show_vat_line = false; }, true, false, false, pager, false,
       false},
      {"vat hidden but e-receipt",
       [](auto& r) {
         // A present e-receipt block brings the VAT row back, and its QR comes before the pager's.
         r.snapshot.show_vat_line = false;
         r.snapshot.eta = eta_block();
       },
       true,
       false,
       false,
       {"https://eta.example/r/1", "PAGER-17"},
       true,
       false},
      {"vat hidden, e-receipt on training",
       [](auto& r) {
         // Under training the e-receipt no longer forces the VAT row, and its QR is dropped along
         // with the pager's.
         r.snapshot.show_vat_line = false;
         r.snapshot.eta = eta_block();
         r.job_training = true;
       },
       false, true, false, none, false, false},
      {"no vat amount", [](auto& r) { r.snapshot.vat_total_piastres = 0; }, true, false, false, pager, false,
       false},
      {"credit shows customer", [](auto& r) { r.snapshot.payments[0].method = "Credit"; }, true, false, false,
       pager, true, true},
      {"customer shown", [](auto& r) { r.snapshot.show_customer = true; }, true, false, false, pager, true,
       true},
      {"customer hidden", [](auto& r) { r.snapshot.show_customer = false; }, true, false, false, pager, true,
       false},
      {"customer hidden but credit",
       [](auto& r) {
         // The credit match ignores letter case ("CREDIT" on the second payment) and overrides
         // show_customer being false.
         r.snapshot.show_customer = false;
         r.snapshot.payments[1].method = "CREDIT";
       },
       true, false, false, pager, true, true},
      {"empty customer",
       [](auto& r) {
         // An empty name keeps the row out even when it is switched on.
         r.snapshot.show_customer = true;
         r.snapshot.customer_name = "";
       },
       true, false, false, pager, true, false},
      {"pager hidden", [](auto& r) { r.snapshot.show_pager_qr = false; }, true, false, false, none, true,
       false},
      {"empty pager code", [](auto& r) { r.qr_payload = ""; }, true, false, false, none, true, false},
      {"all QR blocks",
       [](auto& r) {
         // Switching every block on fixes the QR order: e-receipt, loyalty, pager, social.
         r.snapshot.eta = eta_block();
         r.snapshot.show_loyalty_qr = true;
         r.snapshot.loyalty_qr_url = "https://loyal.example";
         r.snapshot.show_social_qr = true;
         r.snapshot.social_qr_url = "https://social.example";
       },
       true,
       false,
       false,
       {"https://eta.example/r/1", "https://loyal.example", "PAGER-17", "https://social.example"},
       true,
       false},
      {"loyalty and social not switched on",
       [](auto& r) {
         // URLs alone are not enough: loyalty and social also need their show flags.
         r.snapshot.loyalty_qr_url = "https://loyal.example";
         r.snapshot.social_qr_url = "https://social.example";
       },
       true, false, false, pager, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh request, so no change leaks into the next row.
    ReceiptRenderRequest r = first_cash_sale();
    c.change(r);
    const auto body = body_of(r);
    EXPECT_EQ(has_text_line(body, "*** تدريب · TRAINING ***", true), c.training_banner);
    EXPECT_EQ(has_text_line(body, "*** نسخة · COPY ***", true), c.copy_banner);
    EXPECT_EQ(has_pair(body, "VAT 14%"), c.vat);
    EXPECT_EQ(has_pair(body, "Customer"), c.customer);
    EXPECT_EQ(receipt_opens_drawer(r), c.kick);

    const auto parsed = render_parsed(r);
    EXPECT_EQ(parsed.qr_texts, c.qr);
    ASSERT_FALSE(parsed.events.empty());
    // When present, the kick is the final event; otherwise the stream ends with the cut.
    EXPECT_EQ(parsed.events.back(), c.kick ? "kick" : "cut");
    // Exactly one kick, so a second one from the layout or the encoder would fail here.
    EXPECT_EQ(std::ranges::count(parsed.events, "kick"), c.kick ? 1 : 0);
  }
}

TEST(ReceiptLayout, DrawerKickIsTheLastFiveBytesAfterTheCut) {
  auto job = render_receipt(shared_rasterizer(), first_cash_sale());
  ASSERT_TRUE(job.has_value());
  // The last 11 bytes are two line feeds, kFeedAndCut and then kDrawerKick, so the kick follows
  // the cut. The first two bytes are kEscPosInit.
  const std::vector<std::uint8_t> tail(job->bytes.end() - 11, job->bytes.end());
  EXPECT_EQ(tail,
            (std::vector<std::uint8_t>{0x0A, 0x0A, 0x1D, 0x56, 0x42, 0x00, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  EXPECT_EQ(std::vector<std::uint8_t>(job->bytes.begin(), job->bytes.begin() + 2),
            (std::vector<std::uint8_t>{0x1B, 0x40}));
}

// Every raster receipt is a whitelisted stream once the hub's own drawer kick
// is taken off, with one image for the body and one per QR caption.
TEST(ReceiptLayout, RasterFormParsesBackAndPassesTheWhitelist) {
  // Only the required fields: no pager QR, no lines or payments, an unset paper width (576 dots)
  // and zero cash movement. The result is no kick and a single image.
  ReceiptRenderRequest minimal;
  minimal.printer = drawer_printer(std::nullopt);
  minimal.snapshot.business_name = "Shop";
  minimal.snapshot.receipt_number = 1;
  minimal.snapshot.till_letter = "A";
  minimal.snapshot.show_pager_qr = false;
  minimal.locale = Locale::En;
  auto parsed = render_parsed(minimal);
  ASSERT_EQ(parsed.images.size(), 1u);
  EXPECT_EQ(parsed.images[0].width, 576u);
  // margins 8; title 66; rule 10; number 34; two rules 20; total at size 2, 66.
  EXPECT_EQ(parsed.images[0].height, 8u + 66 + 10 + 34 + 20 + 66);
  // With no QR and no kick, the two line feeds and the cut follow the body image.
  EXPECT_EQ(parsed.events, (std::vector<std::string>{"init", "image", "lf", "lf", "cut"}));

  ReceiptRenderRequest full = first_cash_sale();
  full.snapshot.eta = eta_block();
  full.printer.paper_width = model::PaperWidth::Mm58;
  auto job = render_receipt(shared_rasterizer(), full);
  ASSERT_TRUE(job.has_value());
  std::vector<std::uint8_t> bytes = job->bytes;
  ASSERT_GE(bytes.size(), 5u);
  // Drops the five-byte drawer kick at the end, since this request moves cash on a drawer printer.
  // The whitelist check applies to the stream without the hub's kick.
  bytes.resize(bytes.size() - 5);
  EXPECT_TRUE(rendered_escpos_allowed(bytes));
  parsed = parse_escpos(bytes);
  ASSERT_EQ(parsed.images.size(), 3u);  // body, e-receipt caption, pager caption
  for (const auto& image : parsed.images) EXPECT_EQ(image.width, 384u);
  EXPECT_EQ(parsed.images[1].height, 8u + 34);
  EXPECT_EQ(parsed.images[2].height, 8u + 34);
  // The body image must have the height of body_of(full) rendered directly at 384 dots. This ties
  // render_receipt's body to the same layout inputs.
  EXPECT_EQ(parsed.images[0].height, render_document(shared_rasterizer(), body_of(full), 384)->height);
  EXPECT_TRUE(matches_png_golden(parsed.images[0], "print/layout/receipt_58mm.png"));
}

TEST(ReceiptLayout, TextFormSendsUtf8LinesAndNoControlBytes) {
  ReceiptRenderRequest r = first_cash_sale();
  // A printer with native Arabic gets the body as text lines instead of a raster.
  r.printer.supports_arabic_native = true;
  r.printer.paper_width = model::PaperWidth::Mm58;
  // A name carrying ESC p (drawer kick), GS V (cut) and ESC @ must print as text.
  r.snapshot.lines[0].item_name_en = std::string("Latte\x1Bp\x00\x19\xFA", 10) + "\x1DV\x42\x00" + "\x1B@\n";
  r.snapshot.lines[0].item_name_en->push_back('!');
  // With zero cash movement, any kick event could only come from the name's bytes.
  r.cash_movement_piastres = 0;
  auto job = render_receipt(shared_rasterizer(), r);
  ASSERT_TRUE(job.has_value());
  const auto parsed = parse_escpos(job->bytes);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(std::ranges::count(parsed.events, "kick"), 0);
  EXPECT_EQ(std::ranges::count(parsed.events, "cut"), 1);
  EXPECT_EQ(std::ranges::count(parsed.events, "init"), 1);
  // The "2x " prefix comes from the quantity 2. The scrubbed name follows, with its spaces where
  // the control bytes were.
  EXPECT_NE(parsed.text.find("2x Latte p  \xFA VB @ !\n"), std::string::npos) << parsed.text;
  // 58 mm paper gives 32 text columns.
  EXPECT_NE(parsed.text.find("\n" + std::string(32, '-') + "\n"), std::string::npos);
  // "TOTAL" (5 characters) plus "172.55 EGP" (10) leaves 17 spaces to fill 32 columns; this is
  // money_text(17255) through two_column_text.
  EXPECT_NE(parsed.text.find("TOTAL" + std::string(17, ' ') + "172.55 EGP\n"), std::string::npos)
      << parsed.text;
  // The pager caption is still an image, above its QR code.
  ASSERT_EQ(parsed.images.size(), 1u);
  // The only image is the pager caption, 8 dots of margin plus 34.
  EXPECT_EQ(parsed.images[0].height, 8u + 34);
  EXPECT_EQ(parsed.qr_texts, (std::vector<std::string>{"PAGER-17"}));
}

TEST(ReceiptLayout, TextFormOnWidePaperAndInArabic) {
  ReceiptRenderRequest r = first_cash_sale();
  r.printer.supports_arabic_native = true;
  // An unset width reads as wide paper, which is 48 columns.
  r.printer.paper_width = std::nullopt;
  r.locale = Locale::Ar;
  r.snapshot.lines.resize(1);
  auto job = render_receipt(shared_rasterizer(), r);
  ASSERT_TRUE(job.has_value());
  const auto parsed = parse_escpos(job->bytes);
  EXPECT_EQ(parsed.error, "");
  EXPECT_NE(parsed.text.find("\n" + std::string(48, '-') + "\n"), std::string::npos);
  // Logical order: the label first even in an Arabic row.
  EXPECT_NE(parsed.text.find("2x لاتيه" + std::string(48 - 8 - 10, ' ') + "170.00 EGP\n"), std::string::npos)
      << parsed.text;
  // The Arabic locale prints the payment labels in Arabic.
  EXPECT_NE(parsed.text.find("نقدي"), std::string::npos);
  EXPECT_NE(parsed.text.find("محفظة"), std::string::npos);
}

// The print lines of a fixture as JSON, one line per print line.
std::string lines_json(const std::vector<PrintLine>& lines) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    json::Object o;
    if (const auto* t = std::get_if<TextLine>(&lines[i])) {
      // Indexed by the LineAlign value, so this table has to follow the enum's order.
      static constexpr const char* aligns[] = {"auto", "left", "center", "right"};
      o.insert_or_assign("kind", "text");
      o.insert_or_assign("text", t->text);
      o.insert_or_assign("bold", t->bold);
      o.insert_or_assign("invert", t->invert);
      o.insert_or_assign("align", aligns[static_cast<int>(t->align)]);
      o.insert_or_assign("size", t->size);
    } else if (const auto* c = std::get_if<ColumnsLine>(&lines[i])) {
      o.insert_or_assign("kind", "columns");
      o.insert_or_assign("primary", c->primary);
      o.insert_or_assign("secondary", c->secondary);
      o.insert_or_assign("bold", c->bold);
      // An unset rtl is written as null, which keeps it distinct from false.
      o.insert_or_assign("rtl", c->rtl ? json::Value(*c->rtl) : json::Value(nullptr));
      o.insert_or_assign("size", c->size);
    } else {
      // Any line that is neither text nor columns is written as a rule.
      o.insert_or_assign("kind", "rule");
    }
    out += "  ";
    json::write_json_value(out, json::Value(std::move(o)));
    // No comma after the last entry, so the output stays valid JSON.
    out += i + 1 < lines.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

void expect_lines_golden(const std::vector<PrintLine>& lines, const std::string& name) {
  const std::string actual = lines_json(lines);
  const auto path = hub_core::testing::testdata_dir() / "print/layout" / name;
  // With TAVRO_UPDATE_GOLDENS=1 the test rewrites the golden file and skips the comparison, so it
  // passes regardless of the output.
  if (const char* update = std::getenv("TAVRO_UPDATE_GOLDENS"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, hub_core::testing::read_file(path)) << name;
}

TEST(ReceiptLayout, BodyLinesMatchGoldens) {
  auto english = cafe_sale();
  english.eta = eta_block();
  english.show_customer = true;
  // A padded takeaway label, a header and a footer widen what the English golden covers.
  english.order_type_takeaway_en = "  To go  ";
  english.footer_text = "Thank you";
  english.header_text = "Open 8-24";
  expect_lines_golden(layout_receipt_body(english, true, false, false, Locale::En), "receipt_en_80mm.json");

  auto arabic = cafe_sale();
  // A refund with a reference uuid, a whitespace-only shop line, and payments of -1.00 and of
  // zero, laid out on narrow paper.
  arabic.kind = model::ReceiptKind::Refund;
  arabic.eta = eta_block();
  arabic.eta->reference_uuid = "fedcba9876543210fedcba9876543210";
  arabic.order_type = "dine_in";
  arabic.shop_name_line = "   ";
  arabic.payments.push_back(
      {.method = "custom", .custom_method_name_en = std::nullopt, .amount_piastres = -100});
  arabic.payments.push_back(
      {.method = "instapay", .custom_method_name_en = std::nullopt, .amount_piastres = 0});
  expect_lines_golden(layout_receipt_body(arabic, false, false, false, Locale::Ar), "receipt_ar_58mm.json");

  model::ReceiptSnapshot empty;
  empty.business_name = "Shop";
  empty.shop_name_line = " Shop & Co ";
  empty.order_number = "9";
  empty.order_type = "pickup";
  empty.is_training = true;
  empty.eta = eta_block();
  // The training argument is false, so the training banner in this golden comes from the
  // snapshot's own flag.
  expect_lines_golden(layout_receipt_body(empty, true, true, false, Locale::En),
                      "receipt_training_copy.json");
}

TEST(ReceiptText, MoneyQuantityAndColumns) {
  EXPECT_EQ(money_text(8500), "85.00 EGP");
  EXPECT_EQ(money_text(5), "0.05 EGP");
  EXPECT_EQ(money_text(-1250), "-12.50 EGP");
  EXPECT_EQ(money_text(1234567), "12345.67 EGP");
  EXPECT_EQ(money_text(0), "0.00 EGP");
  // INT64_MIN has no positive int64 counterpart; format_amount's unsigned magnitude still prints
  // it.
  EXPECT_EQ(money_text(INT64_MIN), "-92233720368547758.08 EGP");
  EXPECT_EQ(format_amount(-50), "-0.50");

  EXPECT_EQ(quantity_text(2), "2");
  EXPECT_EQ(quantity_text(-1), "-1");
  EXPECT_EQ(quantity_text(0.5), "0.5");
  EXPECT_EQ(quantity_text(1.25), "1.25");
  // -0.0 compares equal to 0, so it prints without a minus sign.
  EXPECT_EQ(quantity_text(-0.0), "0");
  // 1e15 is not below 1e15, so it takes the to_chars path, which still prints no exponent.
  EXPECT_EQ(quantity_text(1e15), "1000000000000000");
  EXPECT_EQ(quantity_text(1e21), "1000000000000000000000");
  EXPECT_EQ(quantity_text(0.1), "0.1");
  EXPECT_EQ(quantity_text(1e-7), "0.0000001");

  // 5 plus 9 characters leave 18 spaces to reach 32.
  EXPECT_EQ(two_column_text("TOTAL", "85.00 EGP", 32), "TOTAL" + std::string(18, ' ') + "85.00 EGP");
  // 8 Arabic characters plus 1 is 9, which is under 10, so one space pads the row to 10 columns.
  EXPECT_EQ(two_column_text("الإجمالي", "1", 10), "الإجمالي 1");
  // The 50 characters already exceed 32, so a single space is inserted and the line is cut to 32 +
  // 16 = 48 characters, keeping 7 of the b's.
  EXPECT_EQ(two_column_text(std::string(40, 'a'), "bbbbbbbbbb", 32), std::string(40, 'a') + " bbbbbbb");

  // The no-break space and the ideographic space are trimmed along with ASCII white space.
  EXPECT_EQ(trim_white_space(" \t\u00A0 x y \u3000"), "x y");
  EXPECT_EQ(trim_white_space("   "), "");
  // ESC and DEL become spaces; the UTF-8 bytes D8 B9 are at or above 0x20 and stay.
  EXPECT_EQ(printable_text("a\x1B"
                           "p\x7F\xD8\xB9"),
            "a p \xD8\xB9");
}

TEST(ReceiptLayout, ETaValuesSplitIntoEqualLines) {
  auto s = cafe_sale();
  s.eta = eta_block();  // 36-character uuid
  auto lines = layout_receipt_body(s, true, false, false, Locale::En);
  // On wide paper the 36-character uuid splits into two lines of 18.
  EXPECT_TRUE(has_text_line(lines, "0123456789abcdef01", false));
  EXPECT_TRUE(has_text_line(lines, "23456789abcdef0123", false));
  s.eta->uuid = std::string(37, 'u');  // narrow: 22 per line -> 2 lines of 19 and 18
  lines = layout_receipt_body(s, false, false, false, Locale::En);
  EXPECT_TRUE(has_text_line(lines, std::string(19, 'u'), false));
  EXPECT_TRUE(has_text_line(lines, std::string(18, 'u'), false));
  // 32 characters fit on one wide line.
  s.eta->uuid = std::string(32, 'v');
  lines = layout_receipt_body(s, true, false, false, Locale::En);
  EXPECT_TRUE(has_text_line(lines, std::string(32, 'v'), false));
}

}  // namespace
}  // namespace hub_core::print
