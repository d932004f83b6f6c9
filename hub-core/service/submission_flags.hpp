// The flags a client sends with a print job.
#pragma once

namespace hub_core::service {

// Apart from `queue_only` they matter only to the drawer decision and to the
// receipt's drawer kick.
struct SubmissionFlags {
  bool queue_only = false;
  bool is_retry = false;
  bool is_reconnect_replay = false;
};

}  // namespace hub_core::service
