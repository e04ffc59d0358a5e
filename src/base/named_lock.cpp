/*
 * Holds the fixed lock order as a compile-time table and, in builds with
 * KESTRANE_LOCK_ORDER_CHECKS, stops a thread that breaks it. `NamedLock` calls
 * `check_before_blocking_lock` before it waits, `note_acquired` once it holds the mutex and
 * `note_released` just before it lets go. These three share a per-thread list of held locks, and
 * the check compares the wanted lock with every entry of it. The table is proved well formed while
 * compiling, which lets ranks be looked up by plain indexing.
 */
#include "base/named_lock.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrane::base {
namespace {

using C = LockClass;

// The fixed lock order: the leaf classes, then every ranked class in rising rank. Each rank follows from how the
// code nests the locks: a lock is here after every lock that some path holds while it takes this one.
// docs/architecture.md shows this table as tools/lock_order_table prints it; a test keeps the two the same.
constexpr LockOrderRow kLockOrder[] = {
    {C::Unordered, "Unordered", 0,
     "\"Login throttle\", \"Serial session counter\", \"RF work context counter\", \"Latest torque sample\", "
     "\"Tool fault state\", \"Realtime stream subscriber registry\", \"Shell event target\", \"Export save dialog\", "
     "\"Read API service\", \"PLC settings worker wait\"",
     "leaf values and counters: each is held only to read or change its value, never while another lock is taken"},
    {C::LoginSessions, "LoginSessions", 0, "\"Login sessions\"",
     "leaf: the login-session map is held alone, also by the session check of every command"},
    {C::ModbusRtuRetry, "ModbusRtuRetry", 0, "\"Modbus RTU retry\"",
     "leaf: the auto-retry worker and its port, held only to swap them; never with the slave's lock, nor across a "
     "join or a settings load"},
    {C::PlcRfPort, "PlcRfPort", 0, "\"PLC RF port\"",
     "leaf: the PLC settings worker copies or replaces the remembered port with nothing else held"},
    {C::OpenProtocolRfPort, "OpenProtocolRfPort", 0, "\"Open Protocol RF port\"",
     "leaf: the Open Protocol tool disable and enable copy or replace the remembered port with nothing else held"},
    {C::OpenProtocolStatus, "OpenProtocolStatus", 0, "\"Open Protocol status\" (one per started server)",
     "leaf: a server's last error, replaced by its sessions and accept loop or copied by the status with nothing "
     "taken inside it; the status reads it under \"Open Protocol server\""},
    {C::LoginAttempt, "LoginAttempt", 1, "\"Login attempt\" (64 stripes)",
     "a login's turn comes first; the throttle map is taken inside it"},
    {C::ManualSyncRun, "ManualSyncRun", 2, "\"Manual sync run\"",
     "serialises whole sync runs, which take the database and the controller inside them"},
    {C::DataKeyInitialization, "DataKeyInitialization", 3, "\"data key initialization lock\"",
     "held while the sync data key is read or made, inside a sync run and before any database lock"},
    {C::ReadApiTransition, "ReadApiTransition", 4, "\"Read API transition\"",
     "serialises the read API server's start, reconfiguration and shutdown around everything they take"},
    {C::OpenProtocolCommandGate, "OpenProtocolCommandGate", 5, "\"Open Protocol command gate\" (one per server)",
     "only tried; a forwarded Open Protocol command holds it while it takes the work, database, controller and "
     "receiver locks"},
    {C::RfScan, "RfScan", 6, "\"RF scan\"",
     "a scan, activation or listing of receivers, and the shutdown, hold it for their whole run"},
    {C::RfProbe, "RfProbe", 7, "\"RF probe\" (one per receiver)",
     "the saved-sensor LINK holds it around its work start and transition; the others only try it"},
    {C::RfStartCommand, "RfStartCommand", 8, "\"RF START command\"",
     "a work start holds it through its START_WORK acknowledgement; the idle START only tries it"},
    {C::PlcWorkTransition, "PlcWorkTransition", 9, "\"PLC work transition\"",
     "taken inside a work start; the transitions it serialises take the receiver and work state inside it"},
    {C::RfSampleProcessing, "RfSampleProcessing", 10, "\"RF sample processing\"",
     "the sample pass and the logical disconnect hold it while they take the registry and the work state"},
    {C::SerialConnection, "SerialConnection", 11, "\"Serial connection\"",
     "the receiver registry, read inside the sample pass and the transitions, never the reverse"},
    {C::RfConnectionState, "RfConnectionState", 12, "\"RF connection state\"",
     "read under the registry; the generation read takes the automatic session inside it"},
    {C::StaticTorqueAutomaticSession, "StaticTorqueAutomaticSession", 13, "\"Static torque automatic session\"",
     "taken inside sample processing; the work context and a cycle's profile load come inside it"},
    {C::RfWorkContext, "RfWorkContext", 14, "\"RF work context\"",
     "inside the automatic session and the registry (marking a work started); the controller comes after it"},
    {C::CapabilityInspectionCollection, "CapabilityInspectionCollection", 15, "\"Capability inspection collection\"",
     "a tool inspection capture holds it around its whole database work and publication"},
    {C::SqliteReadConnection, "SqliteReadConnection", 16, "\"SQLite read connection\" (one per pooled connection)",
     "a record query's read transaction, held alone: nothing of the database is taken inside it or around it"},
    {C::ModbusTcpServer, "ModbusTcpServer", 17, "\"Modbus TCP server\"",
     "the server's state, held only to change it and, for the status, to copy its run's record inside it; never "
     "across a settings load, a bind or a join, and never under the database: a settings save releases it first"},
    {C::ModbusRtuServer, "ModbusRtuServer", 18, "\"Modbus RTU server\"",
     "the slave's state, held alone only to change it; never with the retry lock, nor across an open, a join or a "
     "settings load, nor under the database"},
    {C::OpenProtocolServer, "OpenProtocolServer", 19, "\"Open Protocol server\"",
     "the Open Protocol server's registration, held only to change or read it; never under the database"},
    {C::SqliteConnection, "SqliteConnection", 20, "\"SQLite connection\"",
     "one task's statements, taken inside work starts, the sample pass and the idle START"},
    {C::ActiveWorkMode, "ActiveWorkMode", 21, "\"Active work mode\"",
     "a capture's publication reads it while it holds the database and publishes to the register banks inside it"},
    {C::ModbusTcpDiagnostics, "ModbusTcpDiagnostics", 22, "\"Modbus TCP diagnostics\"",
     "a request's record, taken only once the request released the layout and every register lock, which rank after "
     "it so that the check enforces it; nothing is taken inside it"},
    {C::ModbusRegisterLayout, "ModbusRegisterLayout", 23, "\"Modbus register layout\"",
     "held for a whole register read or result publication, under the database, the sample pass and the capture "
     "collections; the controller and the banks come inside it"},
    {C::PlcState, "PlcState", 24, "\"PLC state\"",
     "the controller's live state and the register images served beside it, one of them at a time, under the "
     "layout, the work context and the batch activation's transaction"},
    {C::ControllerWorkRecord, "ControllerWorkRecord", 25, "\"Controller work record\"",
     "the read API's record, written last by the publications, the sample pass and the work changes"},
    {C::LastTorqueSampleArrival, "LastTorqueSampleArrival", 26, "\"Last torque sample arrival\"",
     "the sample-gap report reads the control-line instant and emits its diagnostic while it holds it"},
    {C::LastControlLineRefresh, "LastControlLineRefresh", 27, "\"Last control-line refresh\"",
     "read inside the arrival instant; nothing is taken inside it"},
    {C::RealtimeLastFlush, "RealtimeLastFlush", 28, "\"Realtime last flush\"",
     "the flush-gap report emits its diagnostic while it holds it, under sample processing"},
    {C::CommandAckTracker, "CommandAckTracker", 29, "\"Command ACK tracker\" (one per receiver)",
     "each receiver's acknowledgement state, taken under the registry and the database; only a port comes after"},
    {C::SerialPort, "SerialPort", 30, "\"Serial port\" (one per open port)",
     "innermost ranked lock: one read or one frame; only the test transports' leaves are taken under it"},
};

// Relies on `SerialPort` being the last enumerator. A class added after it would not be counted,
// and its index would lie outside the table, so a new last class has to be named here instead.
constexpr std::size_t kClassCount = static_cast<std::size_t>(LockClass::SerialPort) + 1;

constexpr std::size_t idx(LockClass c) {
  return static_cast<std::size_t>(c);
}

// The table lists every class once, in enumerator order, the leaves unranked and the others ranked 1, 2, 3, ...
constexpr bool table_is_well_formed() {
  // The size is compared first because the loop below indexes the table up to `kClassCount`.
  if (std::size(kLockOrder) != kClassCount) return false;
  int next_rank = 1;
  for (std::size_t i = 0; i < kClassCount; ++i) {
    const LockOrderRow& row = kLockOrder[i];
    // Row i must describe enumerator i; `rank_of` depends on this to find a row without searching.
    if (idx(row.lock_class) != i || row.class_name.empty() || row.locks.empty() || row.reason.empty()) return false;
    // The leaf classes are named here independently of their rank 0 in the table. A new leaf has
    // to be added in both places, or the build fails.
    const bool leaf = row.lock_class == C::Unordered || row.lock_class == C::LoginSessions ||
                      row.lock_class == C::ModbusRtuRetry || row.lock_class == C::PlcRfPort ||
                      row.lock_class == C::OpenProtocolRfPort || row.lock_class == C::OpenProtocolStatus;
    // `next_rank` moves on only for ranked rows, since the increment sits in the branch that
    // leaves do not evaluate. The six leaf rows leave it at 1, `LoginAttempt` must then have 1,
    // and so on up to 30 for `SerialPort`. Inserting a class in the middle therefore means
    // renumbering the rows after it.
    if (leaf ? row.rank != 0 : row.rank != next_rank++) return false;
  }
  return true;
}
static_assert(table_is_well_formed(), "the lock-order table lists each class once, in rank order");

constexpr int rank_of(LockClass c) {
  return kLockOrder[idx(c)].rank;
}

constexpr bool is_leaf(LockClass c) {
  return rank_of(c) == 0;
}

#ifdef KESTRANE_LOCK_ORDER_CHECKS
// The pointer tells one lock from another of the same class, such as two open serial ports. It is
// borrowed, so a lock has to outlive its entry.
struct Held {
  const detail::LockCore* core;
  LockClass order_class;
};

// One list per thread, so it needs no lock of its own. Entries stand in the order the locks were
// taken, but their ranks need not rise, because `try_lock` adds its lock without an order check. A
// guard has to be released on the thread that took it, or its entry would stay behind here.
thread_local std::vector<Held> t_held;

[[noreturn]] void report_violation(const detail::LockCore& wanted, const detail::LockCore& held, const char* why) {
  std::fprintf(stderr, "lock-order violation: taking \"%s\" while holding \"%s\" (%s)\n", wanted.name().c_str(),
               held.name().c_str(), why);
  // `abort` does not promise to flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace

std::span<const LockOrderRow> lock_order_table() {
  return kLockOrder;
}

// The comparison is strict, so two locks of one class give false in both directions, as does any
// pair with a leaf. `SerialConnection` (11) before `SerialPort` (30) gives true, the reverse
// false.
bool lock_order_requires(LockClass first, LockClass second) {
  return !is_leaf(first) && !is_leaf(second) && rank_of(first) < rank_of(second);
}

namespace detail {

// A lock starts unpoisoned through the member's default, and the class has no way to clear the
// flag once `poison` has set it.
LockCore::LockCore(std::string name, LockClass order_class, std::string poison_text)
    : name_(std::move(name)), poison_text_(std::move(poison_text)), order_class_(order_class) {}

#ifdef KESTRANE_LOCK_ORDER_CHECKS
// Runs before the wait, because a thread that is already deadlocked could no longer report
// anything. All held locks are examined, not just the newest, and the first broken rule ends the
// process. A thread that holds nothing passes at once.
void check_before_blocking_lock(const LockCore& core) {
  const LockClass wanted = core.order_class();
  for (const Held& held : t_held) {
    // Compared by address and ahead of the class rules, so that retaking a lock is reported as
    // such and not as a leaf or class conflict. `std::mutex` is not recursive, and its owner must
    // not lock it again.
    if (held.core == &core) report_violation(core, *held.core, "the same lock twice on one thread");
    // This class is a leaf too and the next test would also catch it; coming first gives the
    // report its more exact reason.
    if (held.order_class == LockClass::LoginSessions)
      report_violation(core, *held.core, "the login-session map is held alone");
    if (is_leaf(held.order_class)) report_violation(core, *held.core, "a leaf lock is held alone");
    // This class has rank 18, so the leaf test lets it through, and by rank alone a `SerialPort`
    // (30) could be taken inside it. The test has to stand before the leaf exemption below, or a
    // leaf could be taken under it as well.
    if (held.order_class == LockClass::ModbusRtuServer) {
      report_violation(core, *held.core, "the RTU slave's state is held alone");
    }
    // A wanted leaf has no rank to compare, but the loop must go on, since a later entry may
    // itself forbid it. With `SqliteConnection` and then an `Unordered` lock held, wanting
    // `PlcRfPort` passes the first entry and is stopped at the second.
    if (is_leaf(wanted)) continue;
    // Equal ranks do not count as a conflict in `lock_order_requires`, so two different locks of
    // one class, such as the ACK trackers of two receivers, need this test.
    if (held.order_class == wanted) report_violation(core, *held.core, "two locks of one order class");
    // The wanted lock is passed as `first`, so true means it ranks below one already held. Holding
    // `SqliteConnection` (20), a thread may go on to `PlcState` (24) but not back to
    // `SerialConnection` (11).
    if (lock_order_requires(wanted, held.order_class))
      report_violation(core, *held.core, "the fixed order takes the wanted lock first");
  }
}

// Called only with the mutex held and the lock found unpoisoned, so a refused take leaves no
// entry. During `Guard::wait_until` the entry stays although the mutex is free, which does no harm
// because the thread is blocked meanwhile.
void note_acquired(const LockCore& core) {
  t_held.push_back({&core, core.order_class()});
}

// Searches from the newest entry, where the lock usually is, but finds it anywhere, since guards
// may be unlocked out of order. A lock without an entry is ignored.
void note_released(const LockCore& core) {
  for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
    if (it->core == &core) {
      // A reverse iterator's `base()` points one element further on, so it is advanced first: with
      // A, B, C held and `it` at B, `it.base()` is C and `std::next(it).base()` is B. The erase
      // invalidates the iterators, hence the return right after it.
      t_held.erase(std::next(it).base());
      return;
    }
  }
}
#endif

}  // namespace detail
}  // namespace kestrane::base
