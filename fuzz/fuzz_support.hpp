// Shared by the fuzz targets: the abort that marks a broken promise, the
// paired hub that print-job bodies are screened against, and the screening
// itself. fuzz_support.cpp also quiets the log for every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "hub-core/cloud/credential.hpp"
#include "hub-core/server/print_job_submission.hpp"

namespace tavro_fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The seeds and the dictionary use these ids, so that bodies get past the
// pairing check to the readers behind it.
std::optional<hub_core::cloud::Credential> paired_hub();

// The bytes as a POST /print-jobs body through the route's screening; none
// when they are not a JSON object or the screening refuses them.
std::optional<hub_core::server::PrintJobSubmission> screened_submission(const std::uint8_t* data,
                                                                        std::size_t size);

}  // namespace tavro_fuzz
