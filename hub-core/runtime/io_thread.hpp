// The loop of each io thread: runs an io_context on the calling thread until
// it stops. An exception that escapes a completion handler is logged and the
// thread goes on serving, so that one faulty handler cannot end the process.
// Call it from as many threads as should serve the context.
#pragma once

#include <boost/asio/io_context.hpp>

namespace hub_core::runtime {

void run_io_thread(boost::asio::io_context& io);

}  // namespace hub_core::runtime
