// Why a job could not be turned into printer bytes. Its code text is stored
// as the failed job's error and returned by the local API with status 400.
#pragma once

#include <string>
#include <string_view>

#include "hub-core/print/escpos.hpp"
#include "hub-core/print/tspl.hpp"

namespace hub_core::service {

struct RenderError {
  enum class Kind {
    Code,                 // a fixed code: "RECEIPT_SNAPSHOT_REQUIRED", "KITCHEN_TICKET_NOT_FOUND", ...
    EscPos,               // the encoder's error text
    Label,                // the TSPL builder's error text
    PrinterKindMismatch,  // "PRINTER_KIND_MISMATCH"
  };

  Kind kind = Kind::Code;
  std::string code;  // Code only
  print::EscPosError escpos{};
  print::LabelError label{};

  static RenderError of_code(std::string_view code);
  static RenderError of_escpos(print::EscPosError error);
  static RenderError of_label(print::LabelError error);
  static RenderError printer_kind_mismatch();
};

std::string render_error_code(const RenderError& error);

}  // namespace hub_core::service
