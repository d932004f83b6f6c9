/*
 * Implements Logger on top of spdlog. Each target gets one spdlog logger, and every such logger
 * writes into a single distributing sink held in a process-wide registry. Installing a subscriber
 * swaps the line writer inside that sink. Logger::log first hands the event, at any level, to
 * every live LogCapture under the registry mutex. It then renders the message and key=value fields
 * and passes them to spdlog, which drops anything below INFO. A line is a UTC timestamp with
 * microseconds, the level padded to five characters, and the payload. LineSink can colour the
 * level with ANSI codes.
 */
#include "hub-core/util/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace hub_core::logging {

namespace {

// A value outside the four enumerators falls through to info.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// INFO and WARN get a leading space so that every level is five characters wide; critical prints
// as ERROR.
std::string_view level_for(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "ERROR";
    default: return "";
  }
}

// Level as five right-aligned capitals, the part of the line that is coloured.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const auto text = level_for(msg.level);
    dest.append(text.data(), text.data() + text.size());
  }
  // spdlog clones flag formatters when it copies a pattern. LevelFlag has no state, so a fresh
  // instance is enough.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*');
  // %^ and %$ mark the colour range that LineSink reads back from the message; %f gives
  // microseconds and '*' is LevelFlag. With colour off a line reads "...T20:10:19.123456Z  INFO
  // ready", with two spaces because the flag itself pads.
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  return formatter;
}

// Anything above warn, meaning err and critical, is red.
std::string_view colour_for(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

// Writes formatted lines to a stream, colouring the level when asked.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The formatter is installed here because sink_it_ uses formatter_ without checking it.
  LineSink(std::ostream& out, bool colour) : out_(out), colour_(colour) { set_formatter_(make_formatter()); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const std::string_view line(buf.data(), buf.size());
    // Formatting fills color_range_start and color_range_end from the %^ and %$ markers. If colour
    // is off or the range is empty, the line is written unchanged.
    if (colour_ && msg.color_range_end > msg.color_range_start) {
      // Splits the line into the part before the level, the level, and the part after, then writes
      // a reset code right after the level.
      out_ << line.substr(0, msg.color_range_start) << colour_for(msg.level)
           << line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start) << "\x1b[0m"
           << line.substr(msg.color_range_end);
    } else {
      out_ << line;
    }
    // Flushes every line at once. base_sink holds its mutex around sink_it_, so lines from
    // different threads never interleave.
    out_.flush();
  }
  void flush_() override { out_.flush(); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> f) override { formatter_ = std::move(f); }

 private:
  std::ostream& out_;
  bool colour_;
};

// output is the sink every spdlog logger made here writes into. captures lists the live LogCapture
// objects and is guarded by mutex.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::vector<LogCapture*> captures;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives until exit: loggers may log from static destructors
  return *r;
}

// Example: message "ready" with fields addr=1 and port=2 gives "ready addr=1 port=2". Values are
// neither quoted nor escaped.
std::string render_payload(std::string_view message, const Field* first, std::size_t count) {
  std::string out(message);
  for (std::size_t i = 0; i < count; ++i) {
    out += ' ';
    out += first[i].key;
    out += '=';
    out += first[i].value;
  }
  return out;
}

}  // namespace

// An spdlog logger already registered under this target is reused, so all Loggers for one target
// share its level and sink. The mutex makes the get-then-register step atomic against other
// constructors.
Logger::Logger(std::string target) : target_(std::move(target)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  sink_ = spdlog::get(target_);
  if (!sink_) {
    sink_ = std::make_shared<spdlog::logger>(target_, r.output);
    // The INFO level keeps DEBUG off the output, and flush_on(info) flushes every line that does
    // get written.
    sink_->set_level(spdlog::level::info);
    sink_->flush_on(spdlog::level::info);
    spdlog::register_logger(sink_);
  }
}

void Logger::debug(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Debug, message, fields);
}
void Logger::info(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Info, message, fields);
}
void Logger::warn(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Warn, message, fields);
}
void Logger::error(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Error, message, fields);
}

// Captures see the event before the level filter, which is how they receive DEBUG. Each capture's
// record runs while the registry mutex is held.
void Logger::log(Level level, std::string_view message, const std::vector<Field>& fields) const {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
      Event event{level, target_, std::string(message), fields};
      for (auto* capture : r.captures) capture->record(event);
    }
  }
  const auto spd_level = to_spdlog(level);
  if (!sink_->should_log(spd_level)) return;
  const auto payload = render_payload(message, fields.data(), fields.size());
  // The payload is passed as an argument to "{}", so braces inside a message are not read as
  // format fields.
  sink_->log(spd_level, "{}", payload);
}

void Logger::log(Level level, std::string_view message, std::initializer_list<Field> fields) const {
  log(level, message, std::vector<Field>(fields));
}

// Any non-empty value turns colour off, even "0".
bool colours_enabled(const char* no_color) { return no_color == nullptr || no_color[0] == '\0'; }

void install_subscriber(std::ostream& out, bool colour) {
  auto& r = registry();
  // set_sinks replaces the previous writer, so only one subscriber is ever active.
  r.output->set_sinks({std::make_shared<LineSink>(out, colour)});
}

void install_default_subscriber() { install_subscriber(std::cout, colours_enabled(std::getenv("NO_COLOR"))); }

// Leaves the distributing sink empty, so spdlog's lines go nowhere while captures still record.
void remove_subscriber() { registry().output->set_sinks({}); }

std::optional<std::string> Event::field_value(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key) return f.value;
  }
  return std::nullopt;
}

// Registering and unregistering under the registry mutex means no event is ever recorded into a
// capture that has been destroyed.
LogCapture::LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(this);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.captures, this);
}

void LogCapture::record(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> LogCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// The target match is a plain prefix, so "hub_core::lan" also matches "hub_core::lanx". An empty
// text matches every message.
std::vector<Event> LogCapture::find(std::string_view target, std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.target.starts_with(target) && e.message.find(text) != std::string::npos) out.push_back(e);
  }
  return out;
}

// Built on find, so the matching events are copied before their level is checked.
bool LogCapture::contains(Level level, std::string_view target, std::string_view text) const {
  for (const auto& e : find(target, text)) {
    if (e.level == level) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace hub_core::logging
