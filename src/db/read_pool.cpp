#include "db/read_pool.h"

#include <utility>

namespace kestrane::db {

namespace {

template <std::size_t... I>
std::array<ReadConnectionPool::Slot, sizeof...(I)> make_slots(std::index_sequence<I...> /*unused*/) {
  return {((void)I, ReadConnectionPool::Slot("SQLite read connection", base::LockClass::SqliteReadConnection))...};
}

}  // namespace

ReadConnectionPool::ReadConnectionPool(std::string file)
    : file_(std::move(file)), slots_(make_slots(std::make_index_sequence<kSize>())) {}

std::expected<ReadConnectionPool::Guard, base::PoisonedLock> ReadConnectionPool::take() {
  // The lowest free one: while reads come one at a time they all go to the first connection, whose page cache then
  // holds what the last page read.
  for (Slot& slot : slots_) {
    auto taken = slot.try_take();
    if (!taken) continue;  // poisoned: another may serve
    std::optional<Guard>& free = *taken;
    if (free.has_value()) return std::move(*free);
  }
  // All in use (or poisoned): wait for one, the waits spread over the connections in turn.
  return slots_[next_.fetch_add(1, std::memory_order_relaxed) % kSize].take();
}

Result<Connection*> ReadConnectionPool::connection(Guard& guard) const {
  std::optional<Connection>& slot = *guard;
  if (!slot.has_value()) {
    auto opened = Connection::open_read_only(file_);
    if (!opened) return std::unexpected(opened.error());
    slot.emplace(std::move(*opened));
  }
  return &*slot;
}

}  // namespace kestrane::db
