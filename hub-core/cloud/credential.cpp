/*
 * Reads and writes the Credential record as JSON and keeps it in a sealed file. save builds the
 * compact JSON, splices a cloudOrigin member in before the closing brace, seals the bytes, and
 * replaces the file under a mutex. load reverses this, reading both the credential and the origin
 * from the same unsealed text.
 */
#include "hub-core/cloud/credential.hpp"

#include <fmt/format.h>

#include "hub-core/cloud/secret.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/util/atomic_file.hpp"

namespace hub_core::cloud {
namespace {

constexpr std::string_view kOriginKey = "cloudOrigin";

CloudError store_failed(std::string detail) {
  return CloudError::credential_store(std::move(detail));
}

// The origin saved beside the credential; none when the text is the array
// form or has no such text member.
std::optional<std::string> saved_origin(std::string_view text) {
  // The text is parsed a second time, apart from read_credential, because the record reader skips
  // unknown members such as cloudOrigin.
  auto value = json::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* origin = value->as_object().find(kOriginKey);
  if (origin == nullptr || !origin->is_string()) return std::nullopt;
  return origin->as_string();
}

}  // namespace

json::ReadResult<Credential> read_credential(std::string_view text) {
  return json::record_from_json_text<Credential>(text);
}

std::string write_credential_json(const Credential& credential) {
  return json::to_json_text(credential);
}

Credential clone_credential(const Credential& credential) {
  return credential;
}

std::filesystem::path credential_file_path(const std::filesystem::path& data_folder) {
  return data_folder / "credential.bin";
}

FileCredentialStore::FileCredentialStore(std::filesystem::path path,
                                         std::shared_ptr<const platform::SecretSealer> sealer)
    : path_(std::move(path)), sealer_(std::move(sealer)) {}

// Only path_ is formatted, quoted by {:?}; the sealer and any token never reach the text.
std::string FileCredentialStore::TEST_debug_text() const {
  return fmt::format("FileCredentialStore {{ path: {:?} }}", path_.string());
}

std::expected<std::optional<SavedCredential>, CloudError> FileCredentialStore::load() const {
  auto sealed = read_whole_file(path_);
  if (!sealed) {
    // A missing file means never paired, so the result is success with no credential; any other
    // read failure is a store error.
    if (sealed.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(store_failed(sealed.error().message()));
  }
  auto plain = unseal_secret(*sealer_, secret_bytes_of(*sealed));
  if (!plain) return std::unexpected(store_failed(plain.error()));
  // The unsealed bytes are viewed as text without copying; plain lives until return, past both
  // readers that use text.
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  auto credential = read_credential(text);
  if (!credential) return std::unexpected(store_failed(credential.error().text()));
  return SavedCredential{std::move(*credential), saved_origin(text)};
}

std::expected<void, CloudError> FileCredentialStore::save(const Credential& credential,
                                                          std::string_view cloud_origin) const {
  std::string text = write_credential_json(credential);
  text.pop_back();  // the closing brace: the origin goes after the six keys
  text += ',';
  json::write_json_string(text, std::string(kOriginKey));
  text += ':';
  json::write_json_string(text, cloud_origin);
  text += '}';
  // Sealing runs before the lock is taken, so only the file replacement is serialised between
  // concurrent saves.
  auto sealed = seal_secret(*sealer_, secret_bytes_of(text));
  if (!sealed) return std::unexpected(store_failed(sealed.error()));

  std::lock_guard lock(save_mutex_);
  auto replaced =
      replace_file(path_, temp_path_beside(path_),
                   std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  // On failure the earlier file is left with its old bytes, as the failed-save test checks.
  if (!replaced) return std::unexpected(store_failed(replaced.error()));
  return {};
}

}  // namespace hub_core::cloud
