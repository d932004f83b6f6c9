/*
 * Builds RenderError values, each factory setting the kind and only the field that kind reads, and
 * maps an error to its code text. The text is the stored code, the ESC/POS or label error's code,
 * or a fixed PRINTER_KIND_MISMATCH.
 */
#include "hub-core/service/render_error.hpp"

namespace hub_core::service {

RenderError RenderError::of_code(std::string_view code) {
  RenderError error;
  error.kind = Kind::Code;
  error.code = std::string(code);
  return error;
}

RenderError RenderError::of_escpos(print::EscPosError escpos) {
  RenderError error;
  error.kind = Kind::EscPos;
  error.escpos = escpos;
  return error;
}

RenderError RenderError::of_label(print::LabelError label) {
  RenderError error;
  error.kind = Kind::Label;
  error.label = label;
  return error;
}

RenderError RenderError::printer_kind_mismatch() {
  RenderError error;
  error.kind = Kind::PrinterKindMismatch;
  return error;
}

std::string render_error_code(const RenderError& error) {
  switch (error.kind) {
    case RenderError::Kind::Code: return error.code;
    case RenderError::Kind::EscPos: return std::string(print::escpos_error_code(error.escpos));
    case RenderError::Kind::Label: return std::string(print::label_error_code(error.label));
    case RenderError::Kind::PrinterKindMismatch: return "PRINTER_KIND_MISMATCH";
  }
  // Reached only for a kind value outside the four enumerators, which then yields the same text as
  // a kind mismatch.
  return "PRINTER_KIND_MISMATCH";
}

}  // namespace hub_core::service
