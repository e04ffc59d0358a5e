/*
 * Runs the life of the read API server: start-up from the settings file, changes of settings or
 * display unit, status, and shutdown. Start, save, unit change and shutdown first take the
 * transition lock, which keeps them from overlapping, and then the service lock in short stretches
 * around the shared state. File access and the starting and stopping of a worker happen with the
 * service lock free, so a status read need not wait for them. Start and save both end in
 * apply_read_api_settings, which replaces the worker when needed. The rest lists the IPv4
 * addresses a server could be bound to.
 */
#include "read_api/read_api_service.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ipv4_socket_address.h"
#include "core/torque_unit.h"
#include "read_api/request_handler.h"
#include "read_api/server.h"

namespace kestrane::read_api {

namespace {

using Guard = base::NamedLock<ReadApiServiceState>::Guard;

// The guard is moved out to the caller, who holds the lock until it goes out of scope. No function
// here may call another that locks the service while it still has one.
std::expected<Guard, ReadApiError> lock_service(ReadApiService& service) {
  auto guard = service.state.take();
  if (!guard) return std::unexpected(ReadApiError{ReadApiErrorKind::LockPoisoned, guard.error().name, {}});
  return std::move(*guard);
}

// Taken before the service lock, never after it; the reverse order could deadlock against a
// running transition.
std::expected<base::NamedLock<>::Guard, ReadApiError> lock_transition(ReadApiService& service) {
  auto guard = service.transition.take();
  if (!guard) return std::unexpected(ReadApiError{ReadApiErrorKind::LockPoisoned, guard.error().name, {}});
  return std::move(*guard);
}

ReadApiError error_of(ReadApiErrorKind kind, std::string value = {}) {
  return ReadApiError{kind, std::move(value), {}};
}

// The status of the state as it is; the caller holds the service lock.
ReadApiStatus status_of(const ReadApiServiceState& state) {
  ReadApiStatus status;
  status.settings = state.settings;
  // A worker may still be present after its server ended, so presence alone does not mean running.
  status.running = state.worker != nullptr && state.worker->running();
  if (status.running) status.base_url = "http://" + core::format_ipv4_socket_address(state.worker->bound_address());
  // A recorded error wins over the computed one. The computed text is not stored, so it disappears
  // as soon as the worker is replaced.
  if (state.last_error) {
    status.last_error = state.last_error;
  } else if (state.worker != nullptr && !status.running) {
    status.last_error = error_of(ReadApiErrorKind::WorkerStopped).text();
  }
  return status;
}

std::uint32_t address_number(const std::array<std::uint8_t, 4>& octets) {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
         std::uint32_t{octets[3]};
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone does not exclude these: E0 80 80 decodes to 0 and is overlong, ED A0 80
    // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, beyond the last code point.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The IPv4 addresses the kernel marks as not (yet) usable: tentative, deprecated or failed duplicate detection,
// keyed by interface index and address. Empty when the kernel cannot be asked: then every address counts as usable.
std::map<std::pair<unsigned, std::uint32_t>, bool> unusable_ipv4_addresses() {
  std::map<std::pair<unsigned, std::uint32_t>, bool> marked;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return marked;
  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  // The dump flag asks for every address instead of a single one; the answer may be spread over
  // several datagrams.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    ::close(fd);
    return marked;
  }
  std::vector<char> buffer(32768);
  bool done = false;
  while (!done) {
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    // On a failed receive the marks gathered so far are kept and the remaining addresses count as
    // usable.
    if (received <= 0) break;
    auto length = static_cast<unsigned>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      // Either type ends the dump. Without this the outer loop would block in recv, waiting for
      // data that does not come.
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (header->nlmsg_type != RTM_NEWADDR) continue;
      const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
      if (message->ifa_family != AF_INET) continue;
      // The header's flags field has only eight bits; the IFA_FLAGS attribute, where present,
      // carries the full 32 and replaces it.
      std::uint32_t flags = message->ifa_flags;
      std::optional<std::uint32_t> address;
      int attributes_length = static_cast<int>(IFA_PAYLOAD(header));
      for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, attributes_length);
           attribute = RTA_NEXT(attribute, attributes_length)) {
        if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
          std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
        } else if (attribute->rta_type == IFA_LOCAL && RTA_PAYLOAD(attribute) >= 4) {
          std::array<std::uint8_t, 4> octets{};
          std::memcpy(octets.data(), RTA_DATA(attribute), 4);
          address = address_number(octets);
        } else if (attribute->rta_type == IFA_ADDRESS && RTA_PAYLOAD(attribute) >= 4 && !address) {
          std::array<std::uint8_t, 4> octets{};
          std::memcpy(octets.data(), RTA_DATA(attribute), 4);
          address = address_number(octets);
        }
      }
      // Decided after all attributes are read, since flags and address can come in any order.
      if (address && (flags & (IFA_F_TENTATIVE | IFA_F_DEPRECATED | IFA_F_DADFAILED)) != 0) {
        // Presence of the key is what counts; the lookup uses contains and ignores the value.
        marked[{message->ifa_index, *address}] = true;
      }
    }
  }
  ::close(fd);
  return marked;
}

}  // namespace

std::string serialize_read_api_status(const ReadApiStatus& status) {
  // The ordered type writes keys in the order they are set here; plain nlohmann::json would sort
  // them.
  nlohmann::ordered_json settings;
  settings["enabled"] = status.settings.enabled;
  settings["bindIp"] = status.settings.bind_ip;
  settings["port"] = status.settings.port;
  settings["unit"] = status.settings.unit;
  nlohmann::ordered_json interfaces = nlohmann::ordered_json::array();
  for (const ReadApiInterface& entry : status.interfaces) {
    nlohmann::ordered_json item;
    item["name"] = entry.name;
    item["ip"] = entry.ip;
    interfaces.push_back(std::move(item));
  }
  // A missing text is written as null, so the key is there in every answer.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json answer;
  answer["settings"] = std::move(settings);
  answer["running"] = status.running;
  answer["baseUrl"] = text_or_null(status.base_url);
  answer["lastError"] = text_or_null(status.last_error);
  answer["interfaces"] = std::move(interfaces);
  answer["interfaceError"] = text_or_null(status.interface_error);
  // dump throws on a string that is not UTF-8; interface names have been checked for this in
  // read_api_interface_name.
  return answer.dump();
}

// Takes the service lock itself, so the caller must not hold it. The answer stays true only while
// the caller holds the transition lock, because start and shutdown change both flags under that
// lock.
std::expected<void, ReadApiError> ensure_read_api_configurable(ReadApiService& service) {
  auto state = lock_service(service);
  if (!state) return std::unexpected(state.error());
  if (!(*state)->initialized || (*state)->shutting_down) {
    return std::unexpected(error_of(ReadApiErrorKind::NotConfigurable));
  }
  return {};
}

std::expected<ReadApiStatus, ReadApiError> read_api_status(ReadApiService& service) {
  auto state = lock_service(service);
  if (!state) return std::unexpected(state.error());
  return status_of(**state);
}

// The caller holds the transition lock but not the service lock. A server that fails to stop or to
// listen is no error of this call: the settings stay stored and the failure is in the returned
// status's last_error.
std::expected<ReadApiStatus, ReadApiError> apply_read_api_settings(ReadApiService& service,
                                                                   const ReadApiSettings& settings) {
  // The display unit first: a refusal changes nothing. The record's lock is taken with the service lock free.
  if (auto unit = set_read_api_snapshot_unit(*service.read_api_state, settings.unit); !unit) {
    return std::unexpected(unit.error());
  }
  std::shared_ptr<ReadApiWorker> old_worker;
  {
    auto state = lock_service(service);
    if (!state) return std::unexpected(state.error());
    ReadApiServiceState& s = **state;
    // Compared before the settings are overwritten below. A change of unit alone keeps the server
    // running, because the unit was already set in the shared record.
    const bool stays_up = settings.enabled && s.worker != nullptr && s.worker->running() &&
                          settings.bind_ip == s.settings.bind_ip && settings.port == s.settings.port;
    s.settings = settings;
    s.loaded = true;
    if (stays_up) {
      s.last_error.reset();
      return status_of(s);
    }
    // Taken out under the lock and stopped after it is released. Until a new server is stored, a
    // status read shows the service as not running.
    old_worker = std::move(s.worker);
    s.worker.reset();
  }
  // The old server must be gone before a new one starts: both may want the same port, as when only
  // the address changes.
  if (old_worker != nullptr) {
    if (auto stopped = stop_read_api_worker(std::move(old_worker)); !stopped) {
      // The stop failed: nothing new is started; the next apply starts a server.
      auto state = lock_service(service);
      if (!state) return std::unexpected(state.error());
      (*state)->last_error = error_of(ReadApiErrorKind::ShutdownFailed, stopped.error()).text();
      return status_of(**state);
    }
  }
  // Empty means the API is disabled and nothing was tried, which is different from a start that
  // failed.
  std::optional<std::expected<std::shared_ptr<ReadApiWorker>, std::string>> outcome;
  if (settings.enabled) {
    const auto address = core::parse_ipv4_socket_address(settings.bind_ip + ":" + std::to_string(settings.port));
    if (!address) return std::unexpected(error_of(ReadApiErrorKind::InvalidAddress));
    outcome = start_read_api_listener(*address, service.read_api_state);
  }
  std::shared_ptr<ReadApiWorker> displaced;
  auto state = lock_service(service);
  if (!state) return std::unexpected(state.error());  // the outcome is released, which stops a started server
  ReadApiServiceState& s = **state;
  // Clears what an earlier attempt left; a failed start then records its own text.
  s.last_error.reset();
  if (outcome) {
    if (*outcome) {
      displaced = std::exchange(s.worker, std::move(**outcome));
    } else {
      s.last_error = error_of(ReadApiErrorKind::ListenerFailed, outcome->error()).text();
    }
  }
  // Built while the lock is held, so it matches the state just written.
  ReadApiStatus status = status_of(s);
  state->unlock();
  return status;  // a displaced worker, which the transition lock rules out, is released here, unlocked
}

// Takes addresses from any source and touches no system state. Drops those that are down, not
// preferred or public, then returns one entry per address in ascending order.
std::vector<ReadApiInterface> filter_read_api_interfaces(std::vector<ReadApiAddressEntry> entries) {
  std::erase_if(entries, [](const ReadApiAddressEntry& entry) {
    return !entry.up || !entry.preferred || !is_loopback_or_private(entry.address);
  });
  // Entries equal in address and name are interchangeable (the copies are dropped below), so no stable sort.
  std::sort(entries.begin(), entries.end(), [](const ReadApiAddressEntry& a, const ReadApiAddressEntry& b) {
    const std::uint32_t left = address_number(a.address);
    const std::uint32_t right = address_number(b.address);
    if (left != right) return left < right;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  std::vector<ReadApiInterface> interfaces;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i].address == entries[i - 1].address) continue;
    const auto& o = entries[i].address;
    interfaces.push_back({entries[i].name, std::to_string(o[0]) + "." + std::to_string(o[1]) + "." +
                                               std::to_string(o[2]) + "." + std::to_string(o[3])});
  }
  return interfaces;
}

std::expected<std::string, ReadApiError> read_api_interface_name(std::string_view system_name, unsigned index) {
  if (!valid_utf8(system_name)) return std::unexpected(error_of(ReadApiErrorKind::InterfaceName));
  // An unnamed interface with index 3 is shown as "IPv4 #3".
  if (system_name.empty()) return "IPv4 #" + std::to_string(index);
  return std::string(system_name);
}

std::expected<std::vector<ReadApiInterface>, ReadApiError> list_read_api_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    // errno is read at once, before another call can change it.
    return std::unexpected(error_of(ReadApiErrorKind::InterfaceLookup, std::to_string(errno)));
  }
  const auto unusable = unusable_ipv4_addresses();
  std::vector<ReadApiAddressEntry> entries;
  std::optional<ReadApiError> failure;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // An entry without a name gets index 0, which the kernel gives to no interface.
    const unsigned index = entry->ifa_name != nullptr ? ::if_nametoindex(entry->ifa_name) : 0;
    auto name = read_api_interface_name(entry->ifa_name != nullptr ? entry->ifa_name : "", index);
    if (!name) {
      // Leaves the loop instead of returning, so that the list is still freed. One unreadable name
      // fails the whole listing, even on an interface the filter would have dropped.
      failure = name.error();
      break;
    }
    ReadApiAddressEntry noted;
    noted.name = std::move(*name);
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // sin_addr is in network byte order, so its bytes are already the octets from first to last.
    std::memcpy(noted.address.data(), &ipv4->sin_addr, 4);
    noted.up = (entry->ifa_flags & IFF_UP) != 0;
    // The key pairs index and address, because the same address can be usable on one interface and
    // not on another.
    noted.preferred = !unusable.contains({index, address_number(noted.address)});
    entries.push_back(std::move(noted));
  }
  ::freeifaddrs(list);
  if (failure) return std::unexpected(*failure);
  return filter_read_api_interfaces(std::move(entries));
}

// Sets either the list or the error and clears the other, so a failed listing does not fail the
// status and no old entries stay beside an error.
void attach_read_api_interfaces(ReadApiStatus& status,
                                std::expected<std::vector<ReadApiInterface>, ReadApiError> interfaces) {
  if (interfaces) {
    status.interfaces = std::move(*interfaces);
    status.interface_error.reset();
  } else {
    status.interfaces.clear();
    status.interface_error = interfaces.error().text();
  }
}

std::expected<ReadApiStatus, ReadApiError> start_read_api_service(ReadApiService& service) {
  auto transition = lock_transition(service);
  if (!transition) return std::unexpected(transition.error());
  {
    auto state = lock_service(service);
    if (!state) return std::unexpected(state.error());
    if ((*state)->shutting_down) return std::unexpected(error_of(ReadApiErrorKind::ServiceShutDown));
    // A repeated start reads no file and starts nothing. The flag is set before the file is read,
    // so after unreadable settings the service still counts as configurable and a save can put
    // valid ones in place.
    if ((*state)->initialized) return status_of(**state);
    (*state)->initialized = true;
  }
  auto loaded = load_read_api_settings_file(service.settings_path);
  // Validation runs only on a successful load; either failure reaches the branch below in the same
  // variable.
  if (loaded) loaded = validate_read_api_settings(std::move(*loaded));
  if (!loaded) {
    auto state = lock_service(service);
    if (!state) return std::unexpected(state.error());
    (*state)->last_error = loaded.error().text();
    return std::unexpected(loaded.error());
  }
  return apply_read_api_settings(service, *loaded);
}

// A start can fail in two ways: as an error, or as a status whose last_error tells of a server
// that did not come up. Callers that look only at the expected would miss the second.
std::optional<std::string> read_api_start_failure(const std::expected<ReadApiStatus, ReadApiError>& outcome) {
  if (!outcome) return outcome.error().text();
  return outcome->last_error;
}

std::expected<void, ReadApiError> shutdown_read_api_service(ReadApiService& service) {
  auto transition = lock_transition(service);
  if (!transition) return std::unexpected(transition.error());
  std::shared_ptr<ReadApiWorker> worker;
  {
    auto state = lock_service(service);
    if (!state) return std::unexpected(state.error());
    (*state)->shutting_down = true;
    // The worker leaves the state together with the setting of the flag, so a second shutdown
    // finds none and succeeds at once. Later starts, saves and unit changes are refused by the
    // flag.
    worker = std::move((*state)->worker);
    (*state)->worker.reset();
  }
  if (worker == nullptr) return {};
  auto stopped = stop_read_api_worker(std::move(worker));
  if (stopped) return {};
  const ReadApiError failure = error_of(ReadApiErrorKind::ShutdownFailed, stopped.error());
  auto state = lock_service(service);
  if (!state) return std::unexpected(state.error());
  (*state)->last_error = failure.text();
  return std::unexpected(failure);
}

std::expected<ReadApiStatus, ReadApiError> save_read_api_settings(ReadApiService& service, ReadApiSettings input) {
  // Needs no lock, so bad input is refused without waiting for a running transition.
  auto validated = validate_read_api_settings(std::move(input));
  if (!validated) return std::unexpected(validated.error());
  auto transition = lock_transition(service);
  if (!transition) return std::unexpected(transition.error());
  if (auto configurable = ensure_read_api_configurable(service); !configurable) {
    return std::unexpected(configurable.error());
  }
  // Written before anything is applied: if the write fails, the running server and the settings in
  // memory stay as they were.
  if (auto saved = save_read_api_settings_file(service.settings_path, *validated); !saved) {
    return std::unexpected(saved.error());
  }
  return apply_read_api_settings(service, *validated);
}

// Changes the unit without touching the worker, which was given the same shared record the unit is
// set in.
std::expected<void, ReadApiError> set_read_api_display_unit(ReadApiService& service, std::string_view unit) {
  const auto canonical = core::canonical_torque_unit(unit);
  if (!canonical) return std::unexpected(error_of(ReadApiErrorKind::UnsupportedUnit));
  auto transition = lock_transition(service);
  if (!transition) return std::unexpected(transition.error());
  if (auto configurable = ensure_read_api_configurable(service); !configurable) {
    return std::unexpected(configurable.error());
  }
  ReadApiSettings copy;
  {
    auto state = lock_service(service);
    if (!state) return std::unexpected(state.error());
    if (!(*state)->loaded) return std::unexpected(error_of(ReadApiErrorKind::NotLoaded));
    // A copy lets the file be written with the service lock free. The transition lock keeps
    // another save from changing the settings before the copy is put back at the end.
    copy = (*state)->settings;
  }
  // An unchanged unit saves the file write, but the record below is set all the same.
  if (copy.unit != *canonical) {
    copy.unit = std::string(*canonical);
    if (auto saved = save_read_api_settings_file(service.settings_path, copy); !saved) {
      return std::unexpected(saved.error());
    }
  }
  if (auto set = set_read_api_snapshot_unit(*service.read_api_state, *canonical); !set) {
    return std::unexpected(set.error());
  }
  auto state = lock_service(service);
  if (!state) return std::unexpected(state.error());
  (*state)->settings = std::move(copy);
  return {};
}

}  // namespace kestrane::read_api
