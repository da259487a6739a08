#pragma once
// Two-way WhatsApp messaging would link this computer to the user's phone as a device, and that
// pairing is only possible with WhatsApp's own client, which the gateway does not include. The
// bridge therefore never listens: start() says so, and there is no pairing code.
#include "components/connectors/connector.hpp"

namespace ostrel::connectors {

inline constexpr const char* kWhatsAppPairingUnavailable =
    "WhatsApp two-way messaging needs this computer paired with your phone as a linked device, which requires "
    "WhatsApp's own client; this gateway does not include it. Sending messages through the WhatsApp Cloud API "
    "works without it.";

class WhatsAppBridge : public Bridge {
 public:
  awaitable<void> start() override { throw ConnectorError(kWhatsAppPairingUnavailable); co_return; }
  awaitable<void> stop() override { co_return; }
  bool is_running() const override { return false; }
  bool processing() const override { return false; }
};

}  // namespace ostrel::connectors
