// Stand-ins for the firewall's process runners: canned outcomes per program,
// every call written down. One thread at a time.
#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/shell/core/firewall.hpp"

namespace tavro_hub::testing {

struct RunnerCall {
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds limit;
};

// A program without an outcome does not start; `throws` makes every run throw,
// as a job that ends abnormally.
class CannedRunner final : public ProcessRunner {
 public:
  std::map<std::string, ProcessOutcome, std::less<>> outcomes;
  std::vector<RunnerCall> calls;
  bool throws = false;

  ProcessOutcome run(std::string_view program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) override {
    calls.push_back({std::string(program), args, limit});
    if (throws) throw std::runtime_error("runner failed");
    const auto found = outcomes.find(program);
    return found == outcomes.end() ? ProcessOutcome{} : found->second;
  }
  bool ran(std::string_view program) const {
    for (const RunnerCall& call : calls) {
      if (call.program == program) return true;
    }
    return false;
  }
};

class CannedElevated final : public ElevatedRunner {
 public:
  explicit CannedElevated(ElevatedOutcome outcome) : outcome_(std::move(outcome)) {}
  // Program and parameter text of each run.
  std::vector<std::pair<std::string, std::string>> calls;

  ElevatedOutcome run(std::string_view program, const std::string& parameters) override {
    calls.emplace_back(std::string(program), parameters);
    return outcome_;
  }

 private:
  ElevatedOutcome outcome_;
};

inline ProcessOutcome printed(std::string output, int exit_code = 0) {
  return {true, exit_code, std::move(output)};
}

}  // namespace tavro_hub::testing
