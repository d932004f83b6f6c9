#include "apps/shell/gui/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "apps/shell/core/shell_folders.hpp"

namespace tavro_hub {

namespace {

// A plain connect and one byte: the running instance shows its window on any
// connection. No Qt here, since no application object exists yet.
bool knock(const QString& socket_path) {
  const QByteArray path = QFile::encodeName(socket_path);
  sockaddr_un address{};
  if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool told = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, "s", 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return told;
}

}  // namespace

InstancePaths default_instance_paths() {
  QString folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = QFile::decodeName(runtime);
  }
  QString name = QString::fromUtf8(kAppId.data(), static_cast<qsizetype>(kAppId.size()));
  if (folder.isEmpty()) {
    folder = QDir::tempPath();
    name += QStringLiteral("-%1").arg(::getuid());
  }
  return {folder + "/" + name + ".lock", folder + "/" + name + ".sock"};
}

SingleInstance::SingleInstance(InstancePaths paths) : paths_(std::move(paths)), lock_(paths_.lock_path) {
  // A lock left by a process that has died is taken over at once.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait) {
  if (lock_.tryLock(0)) return Claim::First;
  // The holder may still be starting and not listening yet.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    if (knock(paths_.socket_path)) return Claim::HandedOver;
    if (lock_.tryLock(0)) return Claim::First;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return Claim::Unreachable;
}

bool SingleInstance::listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket left there is a dead instance's.
  QLocalServer::removeServer(paths_.socket_path);
  if (!server_->listen(paths_.socket_path)) return false;
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
      Q_EMIT second_instance();
    }
  });
  return true;
}

}  // namespace tavro_hub
