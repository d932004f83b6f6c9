// Request routing by method and path pattern, with layers around the whole.
//
// Patterns are matched exactly against the request path, segment by segment,
// with no trailing-slash folding; "{name}" matches one non-empty segment and
// hands it, percent-decoded, to the handler as a path parameter. Where two
// patterns match, the one with a literal segment earlier wins. A path that a
// pattern matches under another method goes to the method-not-allowed
// fallback (405 with an `allow` header and no body unless set); a parameter that does not decode to UTF-8
// text gets 400 "INVALID_PATH"; any other path goes to the fallback (404 "NOT_FOUND" unless set). Layers wrap
// everything, fallback and these replies included; the last added is the outermost.
//
// Build a router on one thread, then turn it into a `Handler` for the server;
// the handler is immutable and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hub-core/net/http_server_message.hpp"

namespace hub_core::net {

class Router {
 public:
  Router();

  // A second handler for the same method and pattern replaces the first.
  Router& route(std::string_view method, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler handler) { return route("GET", pattern, std::move(handler)); }
  Router& post(std::string_view pattern, Handler handler) {
    return route("POST", pattern, std::move(handler));
  }
  Router& put(std::string_view pattern, Handler handler) { return route("PUT", pattern, std::move(handler)); }

  Router& fallback(Handler handler);
  Router& method_not_allowed(Handler handler);
  // HEAD runs a pattern's GET handler when it has no HEAD of its own; the
  // server leaves the body off the reply.
  Router& answer_head_with_get();
  // Takes the routes of `other`, each still wrapped in `other`'s layers; its
  // fallback is dropped.
  Router& merge(Router other);
  Router& layer(Layer layer);

  // The finished router as one handler; leaves this router empty.
  Handler into_handler();

 private:
  struct Segment {
    bool param;
    std::string text;  // literal text, or the parameter's name
  };
  struct MethodHandler {
    std::string method;
    Handler handler;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<MethodHandler> methods;
  };
  struct Table;

  std::vector<Route> routes_;
  Handler fallback_;
  Handler method_not_allowed_;
  bool head_from_get_ = false;
  std::vector<Layer> layers_;
};

}  // namespace hub_core::net
