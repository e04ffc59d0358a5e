#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/named_lock.h"

namespace kestrane::serial {

// The registration of one open receiver port (its reader and drain threads, acknowledgement tracker, pairing
// state), defined by the receiver session code.
struct RfReceiverEntry;

// The open receiver ports, the one active receiver among them and the auto-detect scan state; the application
// state keeps it under the lock "Serial connection".
struct RfReceiverRegistry {
  std::optional<std::string> active_port;                           // none when no receiver is active
  std::optional<std::string> current_sensor_id;                     // the sensor bound to the active receiver
  std::map<std::string, std::shared_ptr<RfReceiverEntry>> entries;  // by port name, compared byte for byte
  // Held for the whole run of a scan, an activation or a listing, taken by try-lock: a second caller fails at once.
  std::shared_ptr<base::NamedLock<>> rf_scan_lock =
      std::make_shared<base::NamedLock<>>("RF scan", base::LockClass::RfScan);
  std::uint64_t scan_generation = 0;  // raised by every logical disconnect
};

}  // namespace kestrane::serial
