// The read pool's connection locks: a poisoned one is passed over while another is free, and only when every one is
// poisoned does a take answer the poisoned lock, by name, for the caller's family to map. The connections are opened
// at their first use, so none is opened here.

#include "db/read_pool.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kestrane::db {
namespace {

// Takes `count` connections and leaves their scope by an exception, as a holder that fails half-way through a read
// does.
void poison_slots(ReadConnectionPool& pool, std::size_t count) {
  try {
    std::vector<ReadConnectionPool::Guard> held;
    for (std::size_t i = 0; i < count; ++i) {
      auto slot = pool.take();
      ASSERT_TRUE(slot) << slot.error().name;
      held.push_back(std::move(*slot));
    }
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(ReadConnectionPool, PassesOverPoisonedConnectionsWhileOneIsFree) {
  ReadConnectionPool pool("unused.sqlite3");
  poison_slots(pool, ReadConnectionPool::kSize - 1);
  for (int round = 0; round < 3; ++round) {
    auto slot = pool.take();
    ASSERT_TRUE(slot) << slot.error().name;
  }
}

TEST(ReadConnectionPool, AnswersThePoisonedLockByNameWhenEveryConnectionIsPoisoned) {
  ReadConnectionPool pool("unused.sqlite3");
  poison_slots(pool, ReadConnectionPool::kSize);
  // Each take waits on the next connection in turn; every one of them answers the same poisoned lock.
  for (std::size_t i = 0; i < ReadConnectionPool::kSize + 1; ++i) {
    auto slot = pool.take();
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error(), base::PoisonedLock{"SQLite read connection"});
  }
}

}  // namespace
}  // namespace kestrane::db
