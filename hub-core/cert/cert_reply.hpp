// Readers of the cloud's certificate replies that are outside input: a
// refusal's body. (The success replies are judged by `model::judge_post_reply`
// and `model::judge_get_reply`.) Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "hub-core/cert/cert_error.hpp"

namespace hub_core::cert {

// A refusal's body (valid UTF-8): its "message" (else "error") code when it is
// one of the four certificate codes, else `RequestFailed` with the status and
// the first 200 characters of the code or the body.
CertError parse_cloud_error_body(std::uint16_t status, std::string_view body);

}  // namespace hub_core::cert
