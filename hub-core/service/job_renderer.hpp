// What the print service asks of rendering: one job in, the bytes for its
// printer out. The service owns one renderer and calls it on the blocking
// pool under its render lock, so an implementation needs no lock of its own
// and may keep caches (fonts, glyphs) between calls.
#pragma once

#include <expected>

#include "hub-core/journal/print_job_record.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/print/rendered_job.hpp"
#include "hub-core/service/render_print_job.hpp"
#include "hub-core/service/submission_flags.hpp"

namespace hub_core::service {

using RenderedJob = print::RenderedJob;

class JobRenderer {
 public:
  virtual ~JobRenderer() = default;
  // `stored` is the job as the journal holds it; only its drawer flag counts.
  virtual std::expected<RenderedJob, RenderError> render(const model::PrintJobRequest& request,
                                                         const model::PrinterSummary& printer,
                                                         const journal::PrintJobRecord& stored,
                                                         const SubmissionFlags& flags) = 0;
};

// The renderer the hub core runs with: `render_print_job` on one rasterizer.
class RasterizerJobRenderer final : public JobRenderer {
 public:
  explicit RasterizerJobRenderer(print::Rasterizer rasterizer) : rasterizer_(std::move(rasterizer)) {}

  std::expected<RenderedJob, RenderError> render(const model::PrintJobRequest& request,
                                                 const model::PrinterSummary& printer,
                                                 const journal::PrintJobRecord& stored,
                                                 const SubmissionFlags& flags) override {
    return render_print_job(rasterizer_, request, printer, StoredJobFacts{stored.open_cash_drawer, flags});
  }

 private:
  print::Rasterizer rasterizer_;
};

}  // namespace hub_core::service
