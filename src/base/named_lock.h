#pragma once

// Named locks: every piece of shared runtime state lies behind a mutex that carries a fixed name. The name is part
// of the product's vocabulary: when a holder leaves by an exception while holding the lock, the lock is poisoned
// and every later taker receives "<name> lock was poisoned" (or the lock's own poison text) as an error value
// instead of the content, for the rest of the run.
//
// Debug builds (KESTRANE_LOCK_ORDER_CHECKS) also check the fixed lock order on every blocking `lock`: each thread
// keeps the stack of the locks it holds, and taking a lock that the order puts before one already held, taking
// the same lock twice, or taking anything while holding a leaf lock is a lock-order violation. A violation is a
// programming error that can deadlock the program in the field, so it is reported on standard error naming both locks
// and the process aborts at once; release builds do not check.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrane::base {

// The place of a lock in the fixed lock order. The order itself, one rank per class with its locks and the reason
// for its place, is the table in named_lock.cpp (`lock_order_table`); docs/architecture.md shows it as generated
// from there. A thread takes ranked locks only in rising rank; locks of one class are never held together; while
// a leaf lock (`Unordered`, `LoginSessions`, `ModbusRtuRetry`, `PlcRfPort`, `OpenProtocolRfPort`,
// `OpenProtocolStatus`) is held nothing else is taken, though a
// leaf may be taken under any other lock. `ModbusRtuServer` is held alone like a leaf but ranked: it is never taken
// under a lock that ranks after it. The enumerators are listed in rank order.
enum class LockClass : std::uint8_t {
  Unordered,  // leaf values and counters; each declaration says why it is a leaf
  LoginSessions,
  ModbusRtuRetry,
  PlcRfPort,
  OpenProtocolRfPort,
  OpenProtocolStatus,
  LoginAttempt,
  ManualSyncRun,
  DataKeyInitialization,
  ReadApiTransition,
  OpenProtocolCommandGate,
  RfScan,
  RfProbe,
  RfStartCommand,
  PlcWorkTransition,
  RfSampleProcessing,
  SerialConnection,
  RfConnectionState,
  StaticTorqueAutomaticSession,
  RfWorkContext,
  CapabilityInspectionCollection,
  SqliteReadConnection,
  ModbusTcpServer,
  ModbusRtuServer,
  OpenProtocolServer,
  SqliteConnection,
  ActiveWorkMode,
  ModbusTcpDiagnostics,
  ModbusRegisterLayout,
  PlcState,
  ControllerWorkRecord,
  LastTorqueSampleArrival,
  LastControlLineRefresh,
  RealtimeLastFlush,
  CommandAckTracker,
  SerialPort,
};

// One class's place in the fixed order: rank 0 for the leaf classes, which take no part in the ranking.
struct LockOrderRow {
  LockClass lock_class;
  std::string_view class_name;
  int rank;
  std::string_view locks;   // the names of the locks of this class
  std::string_view reason;  // why the class stands where it does
};

// The fixed order, the leaf classes first and then every ranked class in rising rank.
std::span<const LockOrderRow> lock_order_table();

// Whether the fixed order requires `first` to be taken before `second` when a thread holds both: both are ranked
// and `first` ranks lower.
bool lock_order_requires(LockClass first, LockClass second);

namespace detail {

// The shared, non-template core of a named lock: mutex, name, poison flag and order class.
class LockCore {
 public:
  LockCore(std::string name, LockClass order_class, std::string poison_text);
  LockCore(const LockCore&) = delete;
  LockCore& operator=(const LockCore&) = delete;

  const std::string& name() const { return name_; }
  const std::string& poison_text() const { return poison_text_; }
  LockClass order_class() const { return order_class_; }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string name_;
  std::string poison_text_;
  LockClass order_class_;
};

// Order bookkeeping of the calling thread; no-ops unless KESTRANE_LOCK_ORDER_CHECKS is defined. The no-ops are
// inline, so a release build's lock costs the mutex and nothing else.
#ifdef KESTRANE_LOCK_ORDER_CHECKS
void check_before_blocking_lock(const LockCore& core);
void note_acquired(const LockCore& core);
void note_released(const LockCore& core);
#else
inline void check_before_blocking_lock(const LockCore& /*core*/) {}
inline void note_acquired(const LockCore& /*core*/) {}
inline void note_released(const LockCore& /*core*/) {}
#endif

}  // namespace detail

// The content type of a lock that only serialises work.
struct NoContent {};

// A named lock found poisoned, as a value: the name it is reported under, which a family answers with its own kind
// of a poisoned lock (whose text is "<name> lock was poisoned").
struct PoisonedLock {
  std::string name;

  bool operator==(const PoisonedLock&) const = default;
};

// A mutex over a value of type T with a fixed name. Not movable: the state that refers to it keeps its address.
template <class T = NoContent>
class NamedLock {
 public:
  // Owns the lock while alive. Leaving the scope by an exception poisons the lock; `unlock` releases it early.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : core_(std::exchange(other.core_, nullptr)),
          value_(other.value_),
          native_(std::move(other.native_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        core_ = std::exchange(other.core_, nullptr);
        value_ = other.value_;
        native_ = std::move(other.native_);
        exceptions_at_entry_ = other.exceptions_at_entry_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

    // The underlying std::unique_lock, for waiting on a std::condition_variable while holding the lock.
    std::unique_lock<std::mutex>& native() { return native_; }

    // Releases the lock before the guard goes out of scope; the guard is empty afterwards.
    void unlock() { release(); }

    // Waits on `condition` (used only with this lock) until it is notified or `deadline` passes; the lock is
    // released meanwhile and held again on return. A spurious wake-up also returns, so callers re-test what they
    // wait for. When another holder poisoned the lock meanwhile, gives the poison text; the guard holds the lock
    // then too and releases it as usual.
    template <class Clock, class Duration>
    std::expected<void, std::string> wait_until(std::condition_variable& condition,
                                                const std::chrono::time_point<Clock, Duration>& deadline) {
      condition.wait_until(native_, deadline);
      if (core_->poisoned()) return std::unexpected(core_->poison_text());
      return {};
    }

   private:
    friend class NamedLock;
    Guard(detail::LockCore& core, T& value, std::unique_lock<std::mutex> native)
        : core_(&core), value_(&value), native_(std::move(native)), exceptions_at_entry_(std::uncaught_exceptions()) {
      detail::note_acquired(core);
    }

    void release() {
      if (core_ == nullptr) return;
      // A guard destroyed while an exception unwinds past it means its holder failed half-way through a change.
      if (std::uncaught_exceptions() > exceptions_at_entry_) core_->poison();
      detail::note_released(*core_);
      native_.unlock();
      core_ = nullptr;
    }

    detail::LockCore* core_;
    T* value_;
    std::unique_lock<std::mutex> native_;
    int exceptions_at_entry_;
  };

  // A lock whose poison text is "<name> lock was poisoned".
  template <class... Args>
  explicit NamedLock(const std::string& name, LockClass order_class = LockClass::Unordered, Args&&... content)
      : core_(name, order_class, name + " lock was poisoned"), value_(std::forward<Args>(content)...) {}

  // A lock with a poison text of its own, for a site whose lock() text is not "<name> lock was poisoned".
  template <class... Args>
  static NamedLock with_poison_text(std::string name, std::string poison_text, LockClass order_class,
                                    Args&&... content) {
    return NamedLock(Tag{}, std::move(name), std::move(poison_text), order_class, std::forward<Args>(content)...);
  }

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  const std::string& name() const { return core_.name(); }
  const std::string& poison_text() const { return core_.poison_text(); }
  bool poisoned() const { return core_.poisoned(); }

  // Waits for the lock. A poisoned lock is released again at once and gives its poison text.
  std::expected<Guard, std::string> lock() { return lock_reporting(core_.poison_text()); }

  // As `lock`, for the sites that report this lock under another text.
  std::expected<Guard, std::string> lock_reporting(std::string_view poison_text) {
    detail::check_before_blocking_lock(core_);
    std::unique_lock<std::mutex> native(core_.mutex());
    if (core_.poisoned()) return std::unexpected(std::string(poison_text));
    return Guard(core_, value_, std::move(native));
  }

  // As `lock`, with a poisoned lock as the value naming it: the lock's own name, or `reported_name` where a site
  // reports the lock under a name of its own.
  std::expected<Guard, PoisonedLock> take(std::string_view reported_name = {}) {
    detail::check_before_blocking_lock(core_);
    std::unique_lock<std::mutex> native(core_.mutex());
    if (core_.poisoned()) return std::unexpected(poisoned_as(reported_name));
    return Guard(core_, value_, std::move(native));
  }

  // As `take`, for a holder that cannot fail half-way: runs `use` on the content under the lock and gives its
  // result. `use` must be noexcept, so no exception can leave the hold and poison the lock, and no guard has to
  // count the exceptions in flight at both ends (on a path taken for every received sample, that count is a good
  // part of what a lock costs).
  template <class Use>
  std::expected<std::invoke_result_t<Use&, T&>, PoisonedLock> with(Use&& use, std::string_view reported_name = {}) {
    static_assert(std::is_nothrow_invocable_v<Use&, T&>, "a holder without a guard must not throw");
    using Result = std::invoke_result_t<Use&, T&>;
    detail::check_before_blocking_lock(core_);
    const std::lock_guard native(core_.mutex());
    if (core_.poisoned()) return std::unexpected(poisoned_as(reported_name));
    detail::note_acquired(core_);
    if constexpr (std::is_void_v<Result>) {
      use(value_);
      detail::note_released(core_);
      return {};
    } else {
      Result result = use(value_);
      detail::note_released(core_);
      return result;
    }
  }

  // As `try_lock`, with a poisoned lock as the value naming it.
  std::expected<std::optional<Guard>, PoisonedLock> try_take() {
    auto tried = try_lock();
    if (!tried) return std::unexpected(poisoned_as({}));
    return std::move(*tried);
  }

  // Takes the lock only when it is free: the guard, an empty optional when another holder has it, or the poison
  // text. Never waits, so it is exempt from the order check (it cannot deadlock), but the guard it gives counts as
  // held for later blocking takes.
  std::expected<std::optional<Guard>, std::string> try_lock() {
    if (core_.poisoned()) return std::unexpected(core_.poison_text());
    std::unique_lock<std::mutex> native(core_.mutex(), std::try_to_lock);
    if (!native.owns_lock()) return std::optional<Guard>();
    if (core_.poisoned()) return std::unexpected(core_.poison_text());
    return std::optional<Guard>(Guard(core_, value_, std::move(native)));
  }

 private:
  struct Tag {};
  PoisonedLock poisoned_as(std::string_view reported_name) const {
    return PoisonedLock{reported_name.empty() ? core_.name() : std::string(reported_name)};
  }

  template <class... Args>
  NamedLock(Tag, std::string name, std::string poison_text, LockClass order_class, Args&&... content)
      : core_(std::move(name), order_class, std::move(poison_text)), value_(std::forward<Args>(content)...) {}

  detail::LockCore core_;
  T value_;
};

}  // namespace kestrane::base
