/*
 * Builds the temporary path beside a target file and replaces that file through it by delegating
 * to `replace_file`.
 */
#include "hub-core/cert/cert_files.hpp"

#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {

std::filesystem::path cert_temp_path(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // An empty or non-UTF-8 name falls back to "file"; a path ending in a separator has no name, so
  // it gets "file.tmp".
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  return path.parent_path() / (name + ".tmp");
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  return replace_file(path, cert_temp_path(path), bytes);
}

}  // namespace hub_core::cert
