// `ReceiptSnapshot`: the whole content of one sales or refund receipt as the
// point of sale sends it in a print job's `snapshot`. The hub computes nothing
// from it: it is read (from the submitted body's value, or from the journal's
// stored request text), kept, returned and laid out. Only `businessName` and
// `totalPiastres` are required; every other key has a default or is optional.
// Readers and writers are plain functions; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"
#include "hub-core/model/receipt_line.hpp"

namespace hub_core::model {

// A training receipt (this flag or the print job's own) prints a banner and
// leaves out the e-receipt block and every QR code. "En"/"Ar" texts are chosen
// by the job's locale; a caption or label that is none or blank prints the
// built-in text.
struct ReceiptSnapshot {
  ReceiptKind kind = ReceiptKind::Sale;  // heads the e-receipt block
  bool is_training = false;
  std::string business_name;  // first line unless `shop_name_line` is not blank
  std::string branch_name;
  std::string till_letter;
  // The number line reads "#" + till letter + "-" + receipt number, or
  // "#" + order number when there is no receipt number.
  std::optional<std::int64_t> receipt_number;
  std::string order_number;
  std::optional<std::string> order_type;  // "dine_in", "takeaway", "delivery" print as their labels
  std::optional<std::string> customer_name;
  std::optional<std::string> cashier_name;
  std::optional<std::string> shop_name_line;
  std::optional<std::string> header_text;
  std::optional<std::string> footer_text;
  std::optional<bool> show_cashier;     // none counts as true
  std::optional<bool> show_order_type;  // none counts as true
  std::optional<bool> show_customer;    // none counts as false
  std::optional<bool> show_vat_line;
  std::optional<bool> show_pager_qr;  // none counts as true
  std::optional<bool> show_social_qr;
  std::optional<std::string> social_qr_url;
  std::optional<std::string> social_qr_caption;
  std::optional<bool> show_loyalty_qr;
  std::optional<std::string> loyalty_qr_url;
  std::optional<std::string> loyalty_qr_caption_en;
  std::optional<std::string> loyalty_qr_caption_ar;
  std::optional<std::string> order_type_dine_in_en;
  std::optional<std::string> order_type_dine_in_ar;
  std::optional<std::string> order_type_takeaway_en;
  std::optional<std::string> order_type_takeaway_ar;
  std::optional<std::string> order_type_delivery_en;
  std::optional<std::string> order_type_delivery_ar;
  std::optional<std::string> pager_qr_caption_en;
  std::optional<std::string> pager_qr_caption_ar;
  std::vector<ReceiptLine> lines;
  std::optional<std::int64_t> discount_total_piastres;
  std::int64_t vat_total_piastres = 0;
  std::int64_t total_piastres = 0;
  std::vector<ReceiptPayment> payments;
  std::optional<EtaSnapshot> eta;

  bool operator==(const ReceiptSnapshot&) const = default;
};

}  // namespace hub_core::model

namespace hub_core {

// Fifteen keys are always written (a none as null); the other 24 are left out
// when none. Every optional key also takes none when an array form ends before
// it, so an array needs 37 to 39 elements.
template <>
struct json::RecordTraits<model::ReceiptSnapshot> {
  using R = model::ReceiptSnapshot;
  static constexpr std::string_view name = "ReceiptSnapshot";
  static constexpr auto fields = std::tuple{
      json::defaulted("kind", &R::kind, model::ReceiptKind::Sale),
      json::defaulted("isTraining", &R::is_training),
      json::required("businessName", &R::business_name),
      json::defaulted("branchName", &R::branch_name),
      json::defaulted("tillLetter", &R::till_letter),
      json::optional_defaulted_none("receiptNumber", &R::receipt_number),
      json::defaulted("orderNumber", &R::order_number),
      json::optional_defaulted_none("orderType", &R::order_type, json::omit_none),
      json::optional_defaulted_none("customerName", &R::customer_name, json::omit_none),
      json::optional_defaulted_none("cashierName", &R::cashier_name, json::omit_none),
      json::optional_defaulted_none("shopNameLine", &R::shop_name_line, json::omit_none),
      json::optional_defaulted_none("headerText", &R::header_text),
      json::optional_defaulted_none("footerText", &R::footer_text),
      json::optional_defaulted_none("showCashier", &R::show_cashier, json::omit_none),
      json::optional_defaulted_none("showOrderType", &R::show_order_type, json::omit_none),
      json::optional_defaulted_none("showCustomer", &R::show_customer, json::omit_none),
      json::optional_defaulted_none("showVatLine", &R::show_vat_line, json::omit_none),
      json::optional_defaulted_none("showPagerQr", &R::show_pager_qr, json::omit_none),
      json::optional_defaulted_none("showSocialQr", &R::show_social_qr, json::omit_none),
      json::optional_defaulted_none("socialQrUrl", &R::social_qr_url, json::omit_none),
      json::optional_defaulted_none("socialQrCaption", &R::social_qr_caption, json::omit_none),
      json::optional_defaulted_none("showLoyaltyQr", &R::show_loyalty_qr, json::omit_none),
      json::optional_defaulted_none("loyaltyQrUrl", &R::loyalty_qr_url, json::omit_none),
      json::optional_defaulted_none("loyaltyQrCaptionEn", &R::loyalty_qr_caption_en, json::omit_none),
      json::optional_defaulted_none("loyaltyQrCaptionAr", &R::loyalty_qr_caption_ar, json::omit_none),
      json::optional_defaulted_none("orderTypeDineInEn", &R::order_type_dine_in_en, json::omit_none),
      json::optional_defaulted_none("orderTypeDineInAr", &R::order_type_dine_in_ar, json::omit_none),
      json::optional_defaulted_none("orderTypeTakeawayEn", &R::order_type_takeaway_en, json::omit_none),
      json::optional_defaulted_none("orderTypeTakeawayAr", &R::order_type_takeaway_ar, json::omit_none),
      json::optional_defaulted_none("orderTypeDeliveryEn", &R::order_type_delivery_en, json::omit_none),
      json::optional_defaulted_none("orderTypeDeliveryAr", &R::order_type_delivery_ar, json::omit_none),
      json::optional_defaulted_none("pagerQrCaptionEn", &R::pager_qr_caption_en, json::omit_none),
      json::optional_defaulted_none("pagerQrCaptionAr", &R::pager_qr_caption_ar, json::omit_none),
      json::defaulted("lines", &R::lines),
      json::optional_defaulted_none("discountTotalPiastres", &R::discount_total_piastres),
      json::defaulted("vatTotalPiastres", &R::vat_total_piastres),
      json::required("totalPiastres", &R::total_piastres),
      json::defaulted("payments", &R::payments),
      json::optional_defaulted_none("eta", &R::eta),
  };
};

}  // namespace hub_core

namespace hub_core::model {

// From JSON text at the reader's position (object or array form); the reader
// ends just after the value, and errors are positioned in the whole text.
json::ReadResult<ReceiptSnapshot> receipt_snapshot_from_json(json::TextReader& reader);
// From a parsed value, which the read consumes; errors carry no position.
json::ReadResult<ReceiptSnapshot> receipt_snapshot_from_value(json::Value value);
// Compact text appended to `out`, keys in declared order.
void write_receipt_snapshot_json(std::string& out, const ReceiptSnapshot& snapshot);
// An object value with the same keys as the text writer.
json::Value receipt_snapshot_to_value(const ReceiptSnapshot& snapshot);
// 0 to 38, or 39 for any other key.
std::size_t receipt_snapshot_field_index(std::string_view key);

}  // namespace hub_core::model
