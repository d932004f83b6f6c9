// Crash-safe replacement of the certificate module's files (`key.enc`,
// `cert.pem`): through "<file name>.tmp" in the same folder, flushed and
// renamed, the folder created when missing. Files are private to the user.
// Callers serialise writes to one path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace hub_core::cert {

// The temporary file beside `path`: its name with ".tmp" appended ("file.tmp"
// when the name is missing or not UTF-8).
std::filesystem::path cert_temp_path(const std::filesystem::path& path);

// The error is the system's message for the failing step.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hub_core::cert
