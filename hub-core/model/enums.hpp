// The closed sets of named values of the print-job model and the status
// records, with their wire texts in declared order. The same texts are the
// values of the journals' text columns (a job's kind and status in hub.db, an
// action's state in lan.db). Read and write them through json/enum.hpp or as
// record members (json/record.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hub-core/json/enum.hpp"

namespace hub_core::model {

// How the print bytes travel: the spooler to the installed printer named by
// `deviceAddress`, or raw TCP to the host and port in it.
enum class PrinterTransportKind : std::uint8_t { WindowsSpooler, NetworkTcp };
enum class PrinterRoute : std::uint8_t { Hub, Direct };
// A label printer takes only tspl_label jobs, a receipt printer every other kind.
enum class PrinterKind : std::uint8_t { Receipt, Label };
enum class PrinterProfile : std::uint8_t { EpsonEscpos, GenericEscpos, XpTspl203 };
enum class KitchenInstruction : std::uint8_t { Cancel, Replace, Remake, Move };
// 58mm prints 384 dots wide; 80mm, and no paper width, 576.
enum class PaperWidth : std::uint8_t { Mm58, Mm80 };
enum class TsplSensorMode : std::uint8_t { Gap };
// zero_is_black: each bitmap byte is inverted before it enters the program.
enum class TsplPolarity : std::uint8_t { ZeroIsBlack, OneIsBlack };
enum class PrintJobKind : std::uint8_t {
  Receipt,
  ReprintCopy,
  TestSlip,
  DrawerOpen,
  Labels,
  TsplLabel,
  Kitchen
};
// A job without a locale is laid out in Arabic.
enum class Locale : std::uint8_t { En, Ar };
enum class ReceiptKind : std::uint8_t { Sale, Refund };
enum class PrintJobStatus : std::uint8_t { Queued, Dispatching, Printed, Failed, UnknownOutcome, Cancelled };
enum class ActionState : std::uint8_t { OnHub, Relayed, Refused, Conflict };
enum class CertStatusKind : std::uint8_t { None, Pending, Issued, Failed, Expiring };
enum class LiveOrderType : std::uint8_t { DineIn, Takeaway, Delivery, Pickup };
enum class LiveOrderStatus : std::uint8_t { Open, Held, Sent, Paid };
enum class LiveKitchenLineStatus : std::uint8_t { Sent, Fired, Cancelled };

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::EnumTraits<model::PrinterTransportKind> {
  static constexpr std::array<std::string_view, 2> texts{"windows_spooler", "network_tcp"};
};
template <>
struct json::EnumTraits<model::PrinterRoute> {
  static constexpr std::array<std::string_view, 2> texts{"hub", "direct"};
};
template <>
struct json::EnumTraits<model::PrinterKind> {
  static constexpr std::array<std::string_view, 2> texts{"receipt", "label"};
};
template <>
struct json::EnumTraits<model::PrinterProfile> {
  static constexpr std::array<std::string_view, 3> texts{"epson_escpos", "generic_escpos", "xp_tspl_203"};
};
template <>
struct json::EnumTraits<model::KitchenInstruction> {
  static constexpr std::array<std::string_view, 4> texts{"cancel", "replace", "remake", "move"};
};
template <>
struct json::EnumTraits<model::PaperWidth> {
  static constexpr std::array<std::string_view, 2> texts{"58mm", "80mm"};
};
template <>
struct json::EnumTraits<model::TsplSensorMode> {
  static constexpr std::array<std::string_view, 1> texts{"gap"};
};
template <>
struct json::EnumTraits<model::TsplPolarity> {
  static constexpr std::array<std::string_view, 2> texts{"zero_is_black", "one_is_black"};
};
template <>
struct json::EnumTraits<model::PrintJobKind> {
  static constexpr std::array<std::string_view, 7> texts{
      "receipt", "reprint_copy", "test_slip", "drawer_open", "labels", "tspl_label", "kitchen"};
};
template <>
struct json::EnumTraits<model::Locale> {
  static constexpr std::array<std::string_view, 2> texts{"en", "ar"};
};
template <>
struct json::EnumTraits<model::ReceiptKind> {
  static constexpr std::array<std::string_view, 2> texts{"sale", "refund"};
};
template <>
struct json::EnumTraits<model::PrintJobStatus> {
  static constexpr std::array<std::string_view, 6> texts{"queued", "dispatching",     "printed",
                                                         "failed", "unknown_outcome", "cancelled"};
};
template <>
struct json::EnumTraits<model::ActionState> {
  static constexpr std::array<std::string_view, 4> texts{"on_hub", "relayed", "refused", "conflict"};
};
template <>
struct json::EnumTraits<model::CertStatusKind> {
  static constexpr std::array<std::string_view, 5> texts{"none", "pending", "issued", "failed", "expiring"};
};
template <>
struct json::EnumTraits<model::LiveOrderType> {
  static constexpr std::array<std::string_view, 4> texts{"dine_in", "takeaway", "delivery", "pickup"};
};
template <>
struct json::EnumTraits<model::LiveOrderStatus> {
  static constexpr std::array<std::string_view, 4> texts{"open", "held", "sent", "paid"};
};
template <>
struct json::EnumTraits<model::LiveKitchenLineStatus> {
  static constexpr std::array<std::string_view, 3> texts{"sent", "fired", "cancelled"};
};

}  // namespace hub_core
