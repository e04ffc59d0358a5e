#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace kestrane::base {
namespace {

// A pipe whose write end the test hands to an owner: the read end sees the end of the stream exactly when every
// descriptor of the write end is closed, which is how each test tells whether the owner closed it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Pipe() { ::close(read_end); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool write_end_closed() const {
    char byte = 0;
    const ssize_t got = ::read(read_end, &byte, 1);
    return got == 0;  // an open, empty pipe answers EAGAIN instead
  }
};

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, EachWayOfLettingGoClosesTheDescriptorOnceAndKeepsErrno) {
  struct Case {
    const char* name;
    std::function<void(std::optional<UniqueFd>& owner, int& released)> act;
    bool closed_by_act;
  };
  const Case kCases[] = {
      {"owner goes", [](std::optional<UniqueFd>&, int&) {}, false},
      {"reset", [](std::optional<UniqueFd>& owner, int&) { owner->reset(); }, true},
      {"close", [](std::optional<UniqueFd>& owner, int&) { EXPECT_EQ(owner->close(), 0); }, true},
      {"moved to an owner that goes", [](std::optional<UniqueFd>& owner, int&) { UniqueFd next(std::move(*owner)); },
       true},
      {"assigned over", [](std::optional<UniqueFd>& owner, int&) { *owner = UniqueFd(); }, true},
      {"released", [](std::optional<UniqueFd>& owner, int& released) { released = owner->release(); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    std::optional<UniqueFd> owner(std::in_place, pipe.write_end);
    int released = -1;
    c.act(owner, released);
    EXPECT_EQ(pipe.write_end_closed(), c.closed_by_act);
    errno = ENOTDIR;
    owner.reset();
    EXPECT_EQ(errno, ENOTDIR) << "letting go of an owner changed errno";
    EXPECT_EQ(pipe.write_end_closed(), released < 0);
    if (released >= 0) {
      EXPECT_EQ(released, pipe.write_end);
      ::close(released);
    }
  }
}

TEST(UniqueFd, OwnersThatGaveTheirDescriptorAwayNeverCloseTheNumberAgain) {
  Pipe pipe;
  ASSERT_GE(pipe.write_end, 0);
  const int number = pipe.write_end;
  {
    UniqueFd first(number);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.close(), 0);
    EXPECT_EQ(second.close(), EBADF);
    EXPECT_EQ(first.close(), EBADF);
    // The process opens something else under the freed number; the emptied owners must leave it alone.
    ASSERT_EQ(::dup2(pipe.read_end, number), number);
  }
  EXPECT_TRUE(is_open(number));
  ::close(number);
}

}  // namespace
}  // namespace kestrane::base
