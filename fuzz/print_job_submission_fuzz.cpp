// A POST /print-jobs body through the route's steps: JSON text, the screening
// checks of a paired hub, and the job reader behind them. What reads must
// write back, as a value and as text, to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/server/print_job_submission.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

void check_round_trip(const model::PrintJobRequest& request) {
  auto from_value = model::read_print_job_submission(model::print_job_request_to_value(request));
  check(from_value && *from_value == request);

  std::string text;
  model::write_print_job_request_json(text, request);
  auto parsed = json::parse_json(text);
  check(parsed.has_value());
  auto from_text = model::read_print_job_submission(std::move(*parsed));
  check(from_text && *from_text == request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = json::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body || !body->is_object()) return 0;
  const json::Object& object = body->as_object();

  if (auto submission = server::screen_print_job_submission(object, tavro_fuzz::paired_hub)) {
    check_round_trip(submission->request);
    auto printer = model::printer_summary_from_value(json::to_value(submission->printer));
    check(printer && *printer == submission->printer);
  } else {
    check(!submission.error().message.empty());
  }

  // The job on its own as well, so the reader is reached when the printer part fails.
  if (const json::Value* job = object.find("job")) {
    if (auto request = model::read_print_job_submission(*job)) check_round_trip(*request);
  }
  return 0;
}
