// `Credential`: the Hub's identity at the cloud, as the pairing reply gives it
// and `credential.bin` keeps it, and the store through which the cloud link
// loads and saves it.
//
// The hub token is the hub's secret: it is only ever stored sealed, and the
// debug texts here never print it. Holders copy a credential field by field
// (`clone_credential`) and never share one copy.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/json/record.hpp"
#include "hub-core/platform/secret_sealer.hpp"

namespace hub_core::cloud {

struct Credential {
  std::string hub_id;
  std::string hub_token;
  std::string business_id;
  std::string branch_id;
  std::string hub_name;
  std::string paired_at;  // as the cloud wrote it, never parsed

  bool operator==(const Credential&) const = default;
};

}  // namespace hub_core::cloud

namespace hub_core {

template <>
struct json::RecordTraits<cloud::Credential> {
  using R = cloud::Credential;
  static constexpr std::string_view name = "Credential";
  static constexpr auto fields = std::tuple{
      json::required("hubId", &R::hub_id),           json::required("hubToken", &R::hub_token),
      json::required("businessId", &R::business_id), json::required("branchId", &R::branch_id),
      json::required("hubName", &R::hub_name),       json::required("pairedAt", &R::paired_at),
  };
};

}  // namespace hub_core

namespace hub_core::cloud {

// A `Credential` from JSON text (the pairing reply, the unsealed file): an
// object or a six-element array; unknown members skipped; errors are the JSON
// reader's texts with their position (`RecordReadError::text`).
json::ReadResult<Credential> read_credential(std::string_view text);

// Compact JSON, the six keys in field order.
std::string write_credential_json(const Credential& credential);

Credential clone_credential(const Credential& credential);

// A credential as saved, with the cloud origin it was paired with (none in a
// file that does not name one).
struct SavedCredential {
  Credential credential;
  std::optional<std::string> cloud_origin;
};

// Where the cloud link keeps its credential. `load` gives none when nothing is
// saved; every failure is "CREDENTIAL_STORE_FAILED:{}". The token only ever
// goes to the cloud origin saved beside it, so `save` takes that origin.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::optional<SavedCredential>, CloudError> load() const = 0;
  virtual std::expected<void, CloudError> save(const Credential& credential,
                                               std::string_view cloud_origin) const = 0;
};

// The data folder joined with "credential.bin".
std::filesystem::path credential_file_path(const std::filesystem::path& data_folder);

// `credential.bin`: the sealed compact JSON of the credential, with the cloud
// origin as one more key ("cloudOrigin") after the six. Replaced through
// `credential.tmp` in the same folder; saves are serialised so that two of
// them never share the temporary file. Blocking file work: call it off the
// io threads or accept a short block.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(
      std::filesystem::path path,
      std::shared_ptr<const platform::SecretSealer> sealer = platform::user_secret_sealer());

  std::expected<std::optional<SavedCredential>, CloudError> load() const override;
  std::expected<void, CloudError> save(const Credential& credential,
                                       std::string_view cloud_origin) const override;

  const std::filesystem::path& path() const { return path_; }

  // For tests only: the type name with its field; never the secret.
  std::string TEST_debug_text() const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const platform::SecretSealer> sealer_;
  mutable std::mutex save_mutex_;
};

}  // namespace hub_core::cloud
