// Turns one stored print job into the bytes for its printer: checks that the
// job kind suits the printer, that the payload the kind needs is there and
// that pre-rendered bytes come only with receipts, derives the drawer values
// of receipts from the stored job and the submission flags, and hands the job
// to the layout of its kind.
//
// Blocking and CPU only (no journal, no printer). The print service calls it
// on its blocking pool while holding its render lock, which covers the one
// rasterizer; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/print/escpos.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"
#include "hub-core/print/tspl.hpp"
#include "hub-core/service/submission_flags.hpp"

namespace hub_core::service {

// A failed render; the job fails with its code text.
struct RenderError {
  // A payload the kind needs is missing: "TSPL_LABEL_PAYLOAD_REQUIRED",
  // "RECEIPT_SNAPSHOT_REQUIRED", "LABELS_PAYLOAD_REQUIRED" or
  // "KITCHEN_TICKET_NOT_FOUND".
  struct Code {
    std::string_view code;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // "PRINTER_KIND_MISMATCH": the job kind does not suit the printer kind.
  struct PrinterKindMismatch {
    friend bool operator==(const PrinterKindMismatch&, const PrinterKindMismatch&) = default;
  };
  std::variant<Code, print::EscPosError, print::LabelError, PrinterKindMismatch> error;
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The error's code text (the journal's error message, the API's message).
std::string_view render_error_code(const RenderError& error);

// What the journal knows of the job beyond its request, and how it was
// submitted (`queue_only` is not read here).
struct StoredJobFacts {
  bool open_cash_drawer = false;  // the stored job may open the drawer
  SubmissionFlags submission{};
};

std::expected<print::RenderedJob, RenderError> render_print_job(print::Rasterizer& rasterizer,
                                                                const model::PrintJobRequest& request,
                                                                const model::PrinterSummary& printer,
                                                                const StoredJobFacts& stored);

}  // namespace hub_core::service
