/*
 * Drives real TLS handshakes over loopback to check what the resolver serves. A server context
 * with the resolver attached accepts on a worker thread, while a client that trusts only the test
 * root connects on the test thread. Each test issues a leaf from an intermediate for a fresh LAN
 * key, verifies it to obtain the certified key, and moves a manual clock around the expiry.
 */
#include "hub-core/cert/cert_resolver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/testing/test_certificate.hpp"

namespace hub_core::cert {
namespace {

constexpr std::int64_t kNowS = 1'800'000'000;
// The leaf expires one day after the test's "now", in milliseconds: (1,800,000,000 + 86,400) ×
// 1000.
constexpr std::int64_t kExpiryMs = (kNowS + 86400) * 1000;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Ten-second send and receive limits make a stalled handshake fail instead of hanging the test.
void set_timeouts(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

struct HandshakeResult {
  bool ok = false;
  std::vector<std::vector<std::uint8_t>> peer_chain;  // as the client received it
};

std::vector<std::uint8_t> der_of(X509* cert) {
  unsigned char* data = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so the buffer is freed with
  // OPENSSL_free after the copy.
  const int n = i2d_X509(cert, &data);
  std::vector<std::uint8_t> out(data, data + n);
  OPENSSL_free(data);
  return out;
}

// One TLS handshake over 127.0.0.1 between a server context with `resolver`
// attached and a client that trusts only `root_pem`.
HandshakeResult handshake(std::shared_ptr<const DynamicCertResolver> resolver, const std::string& root_pem) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> server_ctx(SSL_CTX_new(TLS_server_method()),
                                                               SSL_CTX_free);
  attach_cert_resolver(server_ctx.get(), std::move(resolver));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_ctx(SSL_CTX_new(TLS_client_method()),
                                                               SSL_CTX_free);
  {
    BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx.get()), root);
    X509_free(root);
    BIO_free(bio);
  }
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
  // The certificates live in the test's own time.
  X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(client_ctx.get()), static_cast<time_t>(kNowS));

  Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  // The zeroed address leaves port 0, so bind picks a free port and getsockname reads it back for
  // the client.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener.fd, 1), 0);
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);

  // The server side runs on its own thread because SSL_accept and SSL_connect each block until the
  // handshake ends.
  auto server = std::async(std::launch::async, [&] {
    Fd conn{::accept(listener.fd, nullptr, nullptr)};
    set_timeouts(conn.fd);
    SSL* ssl = SSL_new(server_ctx.get());
    SSL_set_fd(ssl, conn.fd);
    const bool ok = SSL_accept(ssl) == 1;
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    // Clears this thread's OpenSSL error queue so a failed handshake leaves nothing for later
    // calls to read.
    ERR_clear_error();
    return ok;
  });

  HandshakeResult result;
  Fd client{::socket(AF_INET, SOCK_STREAM, 0)};
  set_timeouts(client.fd);
  EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SSL* ssl = SSL_new(client_ctx.get());
  SSL_set_fd(ssl, client.fd);
  result.ok = SSL_connect(ssl) == 1;
  if (result.ok) {
    // Recorded as DER so the tests can compare bytes with the parsed PEM files.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
      result.peer_chain.push_back(der_of(sk_X509_value(chain, i)));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
  // Joins the server thread; the handshake counts only when both ends succeeded.
  const bool server_ok = server.get();
  result.ok = result.ok && server_ok;
  return result;
}

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = generate_lan_key();
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    // Valid from a minute before "now" until the shared expiry, and signed by the intermediate, so
    // the served chain has two entries.
    auto wanted = testing::leaf_for("hub-1.example", kNowS - 60, kExpiryMs / 1000);
    wanted.from_intermediate = true;
    leaf_pem_ = pki_.issue(lan_public_key_der(*key_), wanted);
    auto verified =
        verify_issued_certificate(leaf_pem_, pki_.intermediate_pem(), *key_, "hub-1.example", kNowS * 1000);
    ASSERT_TRUE(verified) << cert_error_code(verified.error());
    certified_ = verified->certified_key;
  }

  testing::TestPki pki_;
  std::optional<LanKeyPair> key_;
  std::string leaf_pem_;
  CertifiedKeyHandle certified_;
  // The clock starts 1 ms before the expiry, the last instant at which the certificate is served.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kExpiryMs - 1);
  std::shared_ptr<DynamicCertResolver> resolver_ = std::make_shared<DynamicCertResolver>(clock_);
};

TEST_F(ResolverTest, ServesLeafAndChainUntilTheExpiry) {
  resolver_->install_resolver_cert(certified_, kExpiryMs, "hub-1.example");
  const auto served = handshake(resolver_, pki_.root_pem());
  ASSERT_TRUE(served.ok);
  // The server sends the leaf and the intermediate but not the root, which the client already
  // holds in its store.
  ASSERT_EQ(served.peer_chain.size(), 2u);
  auto leaf = parse_certificate_pem(leaf_pem_);
  auto intermediate = parse_certificate_pem(pki_.intermediate_pem());
  EXPECT_EQ(served.peer_chain[0], leaf->front());
  EXPECT_EQ(served.peer_chain[1], intermediate->front());

  // At exactly the expiry the resolver returns none, so the callback aborts the handshake.
  clock_->set_ms(kExpiryMs);
  EXPECT_FALSE(handshake(resolver_, pki_.root_pem()).ok);
  EXPECT_EQ(resolver_->resolve_lan_cert(), nullptr);

  clock_->set_ms(kExpiryMs - 1);
  // Back inside the validity window, clearing alone is enough to make handshakes fail.
  resolver_->clear_resolver_cert();
  EXPECT_FALSE(handshake(resolver_, pki_.root_pem()).ok);
}

TEST_F(ResolverTest, ReadersSeeWhatIsInstalled) {
  EXPECT_EQ(resolver_->resolve_lan_cert(), nullptr);
  EXPECT_EQ(resolver_->resolver_not_after(), std::nullopt);
  EXPECT_EQ(resolver_->resolver_hostname(), std::nullopt);
  EXPECT_EQ(resolver_->TEST_debug_text(), "DynamicCertResolver { has_cert: false, not_after_ms: None }");

  // Installing without a host name leaves the name empty, while the key and expiry are still
  // served.
  resolver_->install_resolver_cert(certified_, kExpiryMs, std::nullopt);
  EXPECT_EQ(resolver_->resolver_hostname(), std::nullopt);
  EXPECT_EQ(resolver_->resolver_not_after(), kExpiryMs);
  EXPECT_EQ(resolver_->resolve_lan_cert(), certified_);
  EXPECT_EQ(resolver_->TEST_debug_text(),
            "DynamicCertResolver { has_cert: true, not_after_ms: " + std::to_string(kExpiryMs) + " }");

  // A second install replaces the first, both host name and expiry.
  resolver_->install_resolver_cert(certified_, kExpiryMs + 5, "hub-1.example");
  EXPECT_EQ(resolver_->resolver_hostname(), "hub-1.example");
  EXPECT_EQ(resolver_->resolver_not_after(), kExpiryMs + 5);
}

}  // namespace
}  // namespace hub_core::cert
