#include "hub-core/platform/secret_sealer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/clock.hpp"
#include "hub-core/util/durable_folder.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::platform {
namespace {

// Blob layout: format byte, nonce, cipher text, tag. The format byte lets a
// later build change the layout without misreading old blobs.
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;

// Windows error numbers, so that the texts read like the platform's own.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorDiskFull = 112;

std::string error_text(std::string_view message, std::uint32_t win32_error) {
  const std::uint32_t result = 0x80070000u | (win32_error & 0xFFFFu);
  return fmt::format("{} (0x{:08X})", message, result);
}

std::string invalid_data() {
  return error_text("The data is invalid.", kErrorInvalidData);
}

std::string system_error_text(std::string_view what, int err) {
  std::uint32_t code = kErrorGenFailure;
  switch (err) {
    case ENOENT: code = kErrorFileNotFound; break;
    case ENOTDIR: code = kErrorPathNotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: code = kErrorAccessDenied; break;
    case ENOSPC: code = kErrorDiskFull; break;
    default: break;
  }
  return error_text(fmt::format("{}: {}.", what, std::error_code(err, std::generic_category()).message()),
                    code);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

int as_int(std::size_t n) {
  return static_cast<int>(n);
}

std::expected<void, std::string> flush_key_folder(const std::filesystem::path& folder) {
  if (auto synced = sync_folder(folder); !synced) {
    return std::unexpected(
        system_error_text("The sealing key folder could not be flushed", synced.error().value()));
  }
  return {};
}

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::platform::secret_sealer");
  return logger;
}

std::expected<void, std::string> move_damaged_key_aside(const std::filesystem::path& key_file) {
  const auto ms = unix_ms_from_time(std::chrono::system_clock::now());
  const std::filesystem::path aside = key_file.string() + fmt::format(".damaged.{}", ms);
  if (::rename(key_file.c_str(), aside.c_str()) != 0) {
    return std::unexpected(system_error_text(
        fmt::format("The sealing key file {} is damaged and could not be moved aside", key_file.string()),
        errno));
  }
  log().warn("sealing key file damaged; moved aside, a new key will be made",
             {logging::field("key_file", key_file.string()), logging::field("moved_to", aside.string())});
  return {};
}

// An advisory lock on a folder for as long as it lives; a folder that cannot be locked is used unlocked.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

KeyFileSecretSealer::KeyFileSecretSealer(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

std::expected<KeyFileSecretSealer::Key, std::string> KeyFileSecretSealer::key() const {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  if (key_file_.empty())
    return std::unexpected(error_text("No home folder is known for the sealing key.", kErrorPathNotFound));

  const std::string named = fmt::format("The sealing key file {}", key_file_.string());
  const auto adopt = [&](const std::string& bytes) -> std::expected<Key, std::string> {
    if (bytes.size() != Key{}.size())
      return std::unexpected(error_text(named + " is damaged.", kErrorInvalidData));
    Key key{};
    std::memcpy(key.data(), bytes.data(), key.size());
    key_ = key;
    return key;
  };

  auto existing = read_whole_file(key_file_);
  // Held until the new key is in place: another process that read the same damaged key waits here and
  // then adopts the new key, instead of moving that aside too.
  std::optional<FolderLock> replacing;
  if (existing && existing->size() != Key{}.size()) {
    replacing.emplace(key_file_.parent_path());
    existing = read_whole_file(key_file_);
  }
  if (existing && existing->size() == Key{}.size()) return adopt(*existing);
  if (existing) {
    // A key that cannot be read has already lost whatever it sealed. Kept
    // aside rather than deleted, and a new key is made, so pairing works again.
    if (auto aside = move_damaged_key_aside(key_file_); !aside) return std::unexpected(aside.error());
  } else if (existing.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(system_error_text(named + " could not be read", existing.error().value()));
  }

  const std::filesystem::path folder = key_file_.parent_path();
  if (!folder.empty()) {
    if (auto made = create_private_folders(folder); !made) {
      return std::unexpected(
          system_error_text("The sealing key folder could not be created", made.error().value()));
    }
  }

  Key fresh{};
  if (RAND_bytes(fresh.data(), as_int(fresh.size())) != 1) {
    return std::unexpected(error_text("No random bytes for a new sealing key.", kErrorGenFailure));
  }

  // Write the key under a unique name, then link it into place: link() fails
  // when the key file exists, so of two racing processes one key wins and the
  // other process adopts it.
  std::string temp = key_file_.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) return std::unexpected(system_error_text("The sealing key file could not be created", errno));
  bool written =
      ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
  const int write_err = errno;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text("The sealing key file could not be written", write_err));
  }
  const int linked = ::link(temp.c_str(), key_file_.c_str());
  const int link_err = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_err != EEXIST)
      return std::unexpected(system_error_text("The sealing key file could not be created", link_err));
    auto winner = read_whole_file(key_file_);
    if (!winner)
      return std::unexpected(
          system_error_text("The sealing key file could not be read", winner.error().value()));
    // The winner may not have synced its link yet, and what is sealed now must not outlive the key.
    if (auto synced = flush_key_folder(folder); !synced) return std::unexpected(synced.error());
    return adopt(*winner);
  }
  if (auto synced = flush_key_folder(folder); !synced) return std::unexpected(synced.error());
  key_ = fresh;
  return fresh;
}

std::expected<SealedBytes, std::string> KeyFileSecretSealer::protect(
    std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) const {
  auto key = this->key();
  if (!key) return std::unexpected(key.error());
  // EVP takes int lengths; larger inputs are refused by the callers' own
  // limit long before this, but never let a length wrap.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kOverhead || entropy.size() > INT_MAX) {
    return std::unexpected(error_text("The data area passed to a system call is too small.", 122));
  }

  SealedBytes out(kOverhead + plain.size());
  out[0] = kFormat;
  std::uint8_t* nonce = out.data() + 1;
  std::uint8_t* body = nonce + kNonceSize;
  std::uint8_t* tag = body + plain.size();
  if (RAND_bytes(nonce, as_int(kNonceSize)) != 1) {
    return std::unexpected(error_text("No random bytes for sealing.", kErrorGenFailure));
  }

  CipherCtx c;
  int len = 0;
  const bool ok = c.ctx != nullptr &&
                  EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, as_int(kNonceSize), nullptr) == 1 &&
                  EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
                  EVP_EncryptUpdate(c.ctx, nullptr, &len, entropy.data(), as_int(entropy.size())) == 1 &&
                  EVP_EncryptUpdate(c.ctx, body, &len, plain.data(), as_int(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, as_int(kTagSize), tag) == 1;
  if (!ok) return std::unexpected(error_text("The cipher could not seal the data.", kErrorGenFailure));
  return out;
}

std::expected<SealedBytes, std::string> KeyFileSecretSealer::unprotect(
    std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) const {
  if (blob.size() < kOverhead || blob[0] != kFormat || blob.size() > static_cast<std::size_t>(INT_MAX) ||
      entropy.size() > INT_MAX) {
    return std::unexpected(invalid_data());
  }
  auto key = this->key();
  if (!key) return std::unexpected(key.error());

  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* body = nonce + kNonceSize;
  const std::size_t body_size = blob.size() - kOverhead;
  const std::uint8_t* tag = body + body_size;
  SealedBytes out(body_size);

  CipherCtx c;
  int len = 0;
  // The tag check happens in the final step: damaged bytes, another key or
  // another entropy label all fail there.
  std::uint8_t tag_copy[kTagSize];
  std::memcpy(tag_copy, tag, kTagSize);
  const bool ok = c.ctx != nullptr &&
                  EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, as_int(kNonceSize), nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &len, entropy.data(), as_int(entropy.size())) == 1 &&
                  EVP_DecryptUpdate(c.ctx, out.data(), &len, body, as_int(body_size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, as_int(kTagSize), tag_copy) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, out.data() + len, &len) == 1;
  if (!ok) return std::unexpected(invalid_data());
  return out;
}

std::filesystem::path default_secret_key_file() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
      home = env;
    } else {
      struct passwd pw {};
      struct passwd* found = nullptr;
      char buf[4096];
      if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr) {
        home = found->pw_dir;
      }
    }
    if (home.empty()) return {};
    base = home / ".local" / "share";
  }
  return base / "tavro-hub-seal" / "seal.key";
}

std::shared_ptr<const SecretSealer> user_secret_sealer() {
  static const std::shared_ptr<const SecretSealer> sealer =
      std::make_shared<KeyFileSecretSealer>(default_secret_key_file());
  return sealer;
}

}  // namespace hub_core::platform
