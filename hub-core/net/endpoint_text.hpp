// A socket address as the logs and health replies show it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace hub_core::net {

// "0.0.0.0:43211", "[::1]:43211".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace hub_core::net
