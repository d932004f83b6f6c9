// A long-running task of a service together with its name, so that a stop
// that waits on its tasks one after the other can say which one it awaits.
#pragma once

#include <string_view>

#include "hub-core/runtime/task.hpp"

namespace hub_core::runtime {

struct ServiceTask {
  std::string_view name;  // a literal: the task's function
  TaskHandle<void> task;
};

}  // namespace hub_core::runtime
