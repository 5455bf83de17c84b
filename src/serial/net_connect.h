// The connection of a network port: the host's name looked up, then its addresses
// tried in the resolver's order. An address that has not connected within 250 ms
// does not hold up the next: that attempt starts beside it, the earlier ones stay
// open, and the first that connects is the connection. One that fails lets the next
// start at once. All of it within the opening's one deadline.
#pragma once

#include <cstdint>
#include <string>

#include "serial/net_name.h"
#include "serial/net_socket.h"

namespace talvo {

constexpr std::uint64_t NEXT_ADDRESS_MS = 250;

// Connects to net's host and port by deadline_ms on the run's clock. Returns the
// connected socket, with setup_us the time that connection took from its start; or
// NO_SOCKET, having said why on standard error (each line headed by label), with
// timed_out set when the deadline came first. A caller that asks again after a refusal
// sets quiet_at_deadline: for it, the deadline is no news, and it says the refusal.
Socket connect_to(const NetName& net, const std::string& label, std::uint64_t deadline_ms,
                  bool quiet_at_deadline, std::uint64_t& setup_us, bool& timed_out);

}  // namespace talvo
