#include "base/named_lock.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrane::base {
namespace {

constexpr std::size_t kClassCount = static_cast<std::size_t>(LockClass::SerialPort) + 1;
using OrderTable = std::array<std::array<bool, kClassCount>, kClassCount>;

constexpr std::size_t idx(LockClass c) {
  return static_cast<std::size_t>(c);
}

// The documented "taken before" pairs and everything they imply. Pairs that nothing relates stay free: two locks
// that the order does not relate may be taken either way round.
constexpr OrderTable build_order() {
  using C = LockClass;
  constexpr std::pair<C, C> kBefore[] = {
      {C::RfSampleProcessing, C::StaticTorqueAutomaticSession},
      {C::StaticTorqueAutomaticSession, C::RfWorkContext},
      {C::RfWorkContext, C::PlcState},
      {C::RfStartCommand, C::PlcWorkTransition},
      // The session release holds the work transition while the work context is cleared.
      {C::PlcWorkTransition, C::RfWorkContext},
      {C::PlcWorkTransition, C::RfSampleProcessing},
      {C::RfSampleProcessing, C::SerialConnection},
      {C::PlcWorkTransition, C::SerialConnection},
      {C::SerialConnection, C::CommandAckTracker},
      {C::SerialConnection, C::RfConnectionState},
      {C::RfConnectionState, C::ControllerWorkRecord},
      {C::RfConnectionState, C::PlcState},
      {C::RfProbe, C::RfStartCommand},
      {C::RfScan, C::RfStartCommand},
      // The shutdown holds "RF scan" while it takes sample processing and the registry.
      {C::RfScan, C::RfSampleProcessing},
      // Marking a work started reads the registry before the work context.
      {C::SerialConnection, C::RfWorkContext},
      // The generation read nests the automatic session inside the connection state.
      {C::RfConnectionState, C::StaticTorqueAutomaticSession},
      {C::PlcState, C::ControllerWorkRecord},
      // The one database connection: taken by work starts, the sample pass's profile load and the idle START
      // inside their outer locks; the captures publish to the controller while they hold it.
      {C::RfStartCommand, C::SqliteConnection},
      {C::PlcWorkTransition, C::SqliteConnection},
      {C::RfSampleProcessing, C::SqliteConnection},
      {C::SerialConnection, C::SqliteConnection},
      {C::SqliteConnection, C::PlcState},
      {C::SqliteConnection, C::ControllerWorkRecord},
      // A tool inspection capture keeps its session's collection from before its database work to its answer.
      {C::CapabilityInspectionCollection, C::SqliteConnection},
  };
  OrderTable before{};
  for (const auto& [a, b] : kBefore) before[idx(a)][idx(b)] = true;
  for (std::size_t k = 0; k < kClassCount; ++k)
    for (std::size_t i = 0; i < kClassCount; ++i)
      for (std::size_t j = 0; j < kClassCount; ++j)
        if (before[i][k] && before[k][j]) before[i][j] = true;
  // The login attempt lock comes before everything a login takes.
  for (std::size_t j = 0; j < kClassCount; ++j)
    if (j != idx(C::Unordered) && j != idx(C::LoginAttempt)) before[idx(C::LoginAttempt)][j] = true;
  // A port lock comes after every other ordered lock.
  for (std::size_t i = 0; i < kClassCount; ++i)
    if (i != idx(C::Unordered) && i != idx(C::SerialPort)) before[i][idx(C::SerialPort)] = true;
  return before;
}

constexpr OrderTable kOrder = build_order();

#ifdef KESTRANE_LOCK_ORDER_CHECKS
struct Held {
  const detail::LockCore* core;
  LockClass order_class;
};

thread_local std::vector<Held> t_held;

[[noreturn]] void report_violation(const detail::LockCore& wanted, const detail::LockCore& held, const char* why) {
  std::fprintf(stderr, "lock-order violation: taking \"%s\" while holding \"%s\" (%s)\n", wanted.name().c_str(),
               held.name().c_str(), why);
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace

bool lock_order_requires(LockClass first, LockClass second) {
  return kOrder[idx(first)][idx(second)];
}

namespace detail {

LockCore::LockCore(std::string name, LockClass order_class, std::string poison_text)
    : name_(std::move(name)), poison_text_(std::move(poison_text)), order_class_(order_class) {}

#ifdef KESTRANE_LOCK_ORDER_CHECKS
void check_before_blocking_lock(const LockCore& core) {
  const LockClass wanted = core.order_class();
  for (const Held& held : t_held) {
    if (held.core == &core) report_violation(core, *held.core, "the same lock twice on one thread");
    if (held.order_class == LockClass::LoginSessions)
      report_violation(core, *held.core, "the login-session map is held alone");
    if (wanted == LockClass::Unordered || held.order_class == LockClass::Unordered) continue;
    if (held.order_class == wanted) report_violation(core, *held.core, "two locks of one order class");
    if (lock_order_requires(wanted, held.order_class))
      report_violation(core, *held.core, "the fixed order takes the wanted lock first");
  }
}

void note_acquired(const LockCore& core) {
  t_held.push_back({&core, core.order_class()});
}

void note_released(const LockCore& core) {
  for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
    if (it->core == &core) {
      t_held.erase(std::next(it).base());
      return;
    }
  }
}
#else
void check_before_blocking_lock(const LockCore&) {}
void note_acquired(const LockCore&) {}
void note_released(const LockCore&) {}
#endif

}  // namespace detail
}  // namespace kestrane::base
