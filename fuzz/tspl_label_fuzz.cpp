// The TSPL program builder on every label job a POST /print-jobs body can
// carry past the screening checks: a program within the size limit or one of
// the label errors, never a crash or an allocation the limit does not bound.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/print/tspl.hpp"

using namespace hub_core;
using tavro_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto submission = tavro_fuzz::screened_submission(data, size);
  if (!submission || !submission->request.tspl_label) return 0;

  auto program = print::build_tspl_program(submission->printer, *submission->request.tspl_label);
  if (program) {
    check(!program->empty() && program->size() <= print::kMaxTsplProgramBytes);
  } else {
    check(!print::label_error_code(program.error()).empty());
  }
  return 0;
}
