// libFuzzer target for the readers of the cloud's certificate replies: any
// bytes, as a success body or as a refusal's body, must give an outcome or an
// error text, never a crash; an outcome keeps only what its kind carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/cert/cert_reply.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/model/cloud_replies.hpp"
#include "hub-core/util/text.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

void check_outcome(const model::CertOutcome& outcome) {
  using Kind = model::CertOutcome::Kind;
  if (outcome.kind == Kind::Issued)
    check(outcome.certificate_pem && model::not_blank(*outcome.certificate_pem));
  if (outcome.kind != Kind::Issued) check(!outcome.certificate_pem && !outcome.chain_pem);
  if (outcome.kind != Kind::Failed) check(!outcome.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = json::parse_json(text)) {
    if (auto post = model::judge_post_reply(*value)) {
      check_outcome(*post);
      if (post->kind == model::CertOutcome::Kind::Pending)
        check(post->request_id && model::not_blank(*post->request_id));
    }
    if (auto get = model::judge_get_reply(*value)) check_outcome(*get);
  }

  // The client hands refusals over as valid UTF-8.
  const std::string body = utf8_lossy(text);
  const std::uint16_t status = size > 0 ? static_cast<std::uint16_t>(300 + data[0]) : 500;
  const cert::CertError error = cert::parse_cloud_error_body(status, body);
  const std::string shown = cert::cert_error_code(error);
  check(!shown.empty() && is_valid_utf8(shown));
  if (error.kind == cert::CertError::Kind::RequestFailed) check(error.status == status);
  return 0;
}
