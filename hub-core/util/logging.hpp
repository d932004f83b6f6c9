// Event logging for the hub core and the shell.
//
// Each module holds a `Logger` named by its target ("hub_core::journal"); the
// target filters and is never printed. An event is a lower-case message plus
// named fields, printed as one line on standard output for INFO and above:
//   2026-12-15T20:10:19.123456Z  INFO hub listening; ready addr=127.0.0.1:43210
// Loggers are cheap to copy and safe to use from any thread. Tests install a
// `LogCapture` to assert on the events the system promises.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace hub_core::logging {

enum class Level { Debug, Info, Warn, Error };

struct Field {
  std::string key;
  std::string value;
};

template <typename T>
Field field(std::string_view key, const T& value) {
  return Field{std::string(key), fmt::format("{}", value)};
}

class Logger {
 public:
  explicit Logger(std::string target);

  void debug(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void info(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void warn(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void error(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void log(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;
  void log(Level level, std::string_view message, const std::vector<Field>& fields) const;

  const std::string& target() const { return target_; }

 private:
  std::string target_;
  std::shared_ptr<spdlog::logger> sink_;
};

// True unless `no_color` (the value of NO_COLOR, or null when unset) is non-empty.
bool colours_enabled(const char* no_color);

// Installs the process-wide output: one line per INFO-or-above event on standard
// output, coloured per `NO_COLOR`. Calling it again replaces the output.
void install_default_subscriber();

// Sends every INFO-or-above line to `out` instead (for the line-format tests).
void install_subscriber(std::ostream& out, bool colour);

// Removes the standard output line writer (events still reach captures).
void remove_subscriber();

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  std::optional<std::string> field_value(std::string_view key) const;
};

// Records every event of every logger, DEBUG included, while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Event> events() const;
  // Events whose target starts with `target` and whose message contains `text`.
  std::vector<Event> find(std::string_view target, std::string_view text) const;
  bool contains(Level level, std::string_view target, std::string_view text) const;
  void clear();

  void record(const Event& event);

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace hub_core::logging
