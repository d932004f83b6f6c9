// The raw TCP path of `TcpTransport` after name resolution, open to tests that hand in endpoints of their
// own (several addresses for one name, a refused one before a silent one).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <span>
#include <vector>

#include "hub-core/print/transport.hpp"

namespace hub_core::print {

// Checks every endpoint against the transport's policy before connecting to any, then tries them in order,
// each connect bounded by the connect time-out, and writes the block to the first that connects, each
// socket write bounded by the write time-out.
SendResult send_to_endpoints(const TcpTransport& transport,
                             const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                             std::span<const std::uint8_t> bytes);

}  // namespace hub_core::print
