// One running shell per user: a lock file and a local socket in the user's
// runtime folder. `claim` runs before the application object exists; the
// first launch then `listen`s, and every later launch connects, hands over
// and ends, so the running instance can show its window. Main thread only.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace tavro_hub {

struct InstancePaths {
  QString lock_path;
  QString socket_path;
};

// $XDG_RUNTIME_DIR/{appId}.lock and .sock, else the same in the temp folder
// with the user id in the name.
InstancePaths default_instance_paths();

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim { First, HandedOver, Unreachable };

  explicit SingleInstance(InstancePaths paths);
  ~SingleInstance() override;

  // First: this process holds the lock. HandedOver: the running instance was
  // told; this launch should end. Unreachable: the lock is held but nobody
  // answered within `wait`.
  Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // After `claim` gave First, once the application object exists.
  bool listen();

 Q_SIGNALS:
  void second_instance();

 private:
  InstancePaths paths_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavro_hub
