// The catalog-label layout on every labels job a POST /print-jobs body can
// carry past the screening checks: printer bytes or a layout error, never a
// crash, and memory bounded by what the request is allowed to ask for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/print/label_layout.hpp"
#include "hub-core/print/rasterizer.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

print::Rasterizer& rasterizer() {
  static print::Rasterizer* shared = [] {
    auto made = print::new_rasterizer();
    if (!made) std::abort();
    return new print::Rasterizer(std::move(*made));
  }();
  return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto submission = tavro_fuzz::screened_submission(data, size);
  if (!submission || !submission->request.labels) return 0;

  auto rendered = print::render_catalog_labels(rasterizer(), *submission->request.labels);
  if (!rendered) check(!print::escpos_error_code(rendered.error()).empty());
  return 0;
}
