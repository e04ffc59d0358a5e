#pragma once

// A bounded single-consumer channel: one sending end (move-only, not cloneable) and one receiving end, over a queue
// with a fixed capacity. The sender never blocks: `try_send` either delivers, reports a full queue (the caller
// decides how to wait, for instance with `wait_for_room_until`) or reports that the receiver is gone. The receiver
// may poll, wait, or wait until a deadline, for one item or until a number of them is queued (a sender may then
// still wake it at once for an item that should not wait for the others).
//
// The channel's own mutex is a leaf inside the primitive (like the one inside a condition variable): it is held
// only to move one item in or out of the queue, no other lock and no I/O is ever taken under it, so it is not a
// named lock and has no place in the lock order. Senders and receivers may call it while they hold named locks.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace kestrane::base {

enum class TrySend {
  Delivered,  // the value was moved into the queue
  Full,       // the queue holds `capacity` items; the value is untouched
  Closed,     // the receiving end is gone; the value is untouched
};

// What `try_send_some` did: `Delivered` when every value went in, `Full` when the queue filled first (the values
// from `delivered` on are untouched), `Closed` when the receiver is gone (none moved).
struct SendSome {
  TrySend outcome = TrySend::Delivered;
  std::size_t delivered = 0;
};

// Whom a send wakes. `Now`: a receiver waiting for any number of items (as every plain send does). `AtCount`: only a
// receiver whose wait asked for no more items than are queued after the send (a plain wait asks for one).
enum class Wake {
  Now,
  AtCount,
};

enum class TryReceive {
  Item,    // an item was taken
  Empty,   // nothing queued now (or before the deadline), but the sender is still there
  Closed,  // the sender is gone and every queued item has been taken
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // an item arrived or the sender went away
  std::condition_variable writable;  // a waiting sender's room came free or the receiver went away
  std::deque<T> queue;
  const std::size_t capacity;
  // The queue length at or below which a sender waiting for room is woken; none while no sender waits.
  std::optional<std::size_t> sender_waits_for;
  // The queue length at or above which a waiting receiver is woken; none while the receiver does not wait.
  std::optional<std::size_t> receiver_waits_for;
  // Items ever pushed and ever taken, and the push count just after the last send marked `Wake::Now`: such an item
  // is still queued while `taken < wake_now_through`, and a receiver waiting for a count is not kept behind it.
  std::uint64_t pushed = 0;
  std::uint64_t taken = 0;
  std::uint64_t wake_now_through = 0;
  bool sender_alive = true;
  bool receiver_alive = true;

  // Under `mutex`, after `count` items were pushed by one send: whether the receiver is to be woken.
  bool pushed_wakes_receiver(std::size_t count, Wake wake) {
    pushed += count;
    if (wake == Wake::Now) wake_now_through = pushed;
    return receiver_waits_for.has_value() && (wake == Wake::Now || queue.size() >= *receiver_waits_for);
  }
  // Under `mutex`: what ends a receiver's wait for `count` items.
  bool receiver_may_take(std::size_t count) const {
    return queue.size() >= count || (!queue.empty() && taken < wake_now_through) || !sender_alive;
  }
};

}  // namespace detail

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity);

template <class T>
class ChannelSender {
 public:
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { release(); }

  // Moves from `value` only when it is delivered, and wakes a waiting receiver (`Wake::Now`). Never waits for room.
  TrySend try_send(T& value) {
    if (!state_) return TrySend::Closed;
    bool wake = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return TrySend::Closed;
      if (state_->queue.size() >= state_->capacity) return TrySend::Full;
      state_->queue.push_back(std::move(value));
      wake = state_->pushed_wakes_receiver(1, Wake::Now);
    }
    if (wake) state_->readable.notify_one();
    return TrySend::Delivered;
  }

  // Moves the values of `values`, first to last, into the queue as far as there is room, under one hold of the queue,
  // and wakes the receiver at most once for all of them, as `wake` says. Never waits for room.
  SendSome try_send_some(std::span<T> values, Wake wake = Wake::Now) {
    if (!state_) return {TrySend::Closed, 0};
    SendSome sent;
    bool woken = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return {TrySend::Closed, 0};
      const std::size_t room = state_->capacity - std::min(state_->queue.size(), state_->capacity);
      sent.delivered = std::min(room, values.size());
      for (std::size_t k = 0; k < sent.delivered; ++k) state_->queue.push_back(std::move(values[k]));
      if (sent.delivered < values.size()) sent.outcome = TrySend::Full;
      if (sent.delivered > 0) woken = state_->pushed_wakes_receiver(sent.delivered, wake);
    }
    if (woken) state_->readable.notify_one();
    return sent;
  }

  // Waits until the queue holds no more than `capacity - room` items (room for at least `room` more, at least one
  // and at most the capacity), the receiver is gone, or `deadline` passes. The receiver wakes the sender once, when
  // its taking reaches that mark: a sender that wants room for many items is not woken for every one taken.
  template <class Clock, class Duration>
  void wait_for_room_until(std::size_t room, std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    const std::size_t mark = state_->capacity - std::min(std::max<std::size_t>(room, 1), state_->capacity);
    const auto has_room = [&] { return state_->queue.size() <= mark || !state_->receiver_alive; };
    if (has_room()) return;
    state_->sender_waits_for = mark;
    state_->writable.wait_until(lock, deadline, has_room);
    state_->sender_waits_for.reset();
  }

  // Whether the receiving end has been dropped.
  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t capacity);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { release(); }

  // Takes the oldest item into `out` without waiting.
  TryReceive try_receive(std::optional<T>& out) {
    if (!state_) return TryReceive::Closed;
    std::lock_guard lock(state_->mutex);
    return take_locked(out);
  }

  // As `try_receive`, and stores into `left` how many items are queued after it, under the same hold.
  TryReceive try_receive(std::optional<T>& out, std::size_t& left) {
    left = 0;
    if (!state_) return TryReceive::Closed;
    std::lock_guard lock(state_->mutex);
    const TryReceive outcome = take_locked(out);
    left = state_->queue.size();
    return outcome;
  }

  // Waits until an item arrives (the item) or the channel is closed (nothing).
  std::optional<T> receive() {
    std::optional<T> out;
    if (!state_) return out;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_may_take(1)) {
      state_->receiver_waits_for = 1;
      state_->readable.wait(lock, [&] { return state_->receiver_may_take(1); });
      state_->receiver_waits_for.reset();
    }
    take_locked(out);
    return out;
  }

  // Waits until an item arrives, the channel is closed, or `deadline` passes (Empty).
  template <class Clock, class Duration>
  TryReceive receive_until(std::optional<T>& out, std::chrono::time_point<Clock, Duration> deadline) {
    return receive_at_count_until(out, 1, deadline);
  }

  // Waits until `count` items are queued (at least one, at most the capacity), an item sent with `Wake::Now` is
  // queued, the channel is closed, or `deadline` passes; then takes the oldest item, if there is one (Empty when
  // none came). The sends in between do not wake the receiver: one that waits for a count is woken once for many
  // items, not once for each send.
  template <class Clock, class Duration>
  TryReceive receive_at_count_until(std::optional<T>& out, std::size_t count,
                                    std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return TryReceive::Closed;
    std::unique_lock lock(state_->mutex);
    const std::size_t mark = std::clamp<std::size_t>(count, 1, state_->capacity);
    if (!state_->receiver_may_take(mark)) {
      state_->receiver_waits_for = mark;
      state_->readable.wait_until(lock, deadline, [&] { return state_->receiver_may_take(mark); });
      state_->receiver_waits_for.reset();
    }
    return take_locked(out);
  }

  template <class Rep, class Period>
  TryReceive receive_for(std::optional<T>& out, std::chrono::duration<Rep, Period> timeout) {
    return receive_until(out, std::chrono::steady_clock::now() + timeout);
  }

  // The number of items queued now.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  std::size_t capacity() const { return state_ ? state_->capacity : 0; }

  // Whether the sending end has been dropped; items it sent before may still be queued.
  bool sender_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->sender_alive;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(std::size_t capacity);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  TryReceive take_locked(std::optional<T>& out) {
    if (!state_->queue.empty()) {
      out.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      ++state_->taken;
      if (state_->sender_waits_for == state_->queue.size()) state_->writable.notify_one();
      return TryReceive::Item;
    }
    return state_->sender_alive ? TryReceive::Empty : TryReceive::Closed;
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      // Items nobody will take are released now rather than with the sender's last reference.
      state_->queue.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel with room for `capacity` items (at least one).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kestrane::base
