// A network namespace of the caller's own with only loopback up, so that what
// runs in it reaches nothing but servers on its own 127.0.0.1 and may take
// fixed ports (43210) that another program holds outside. The namespace
// applies to the calling thread and to the threads and processes it starts
// later: call it while the process has one thread. Needs the rights to make
// one (root); false without them.
#pragma once

namespace tavro_hub::testing {

bool enter_loopback_only_network();

}  // namespace tavro_hub::testing
