#pragma once

// The owner of a file descriptor. Every descriptor the back end opens is held by one of these from the call that
// opened it until it is closed or handed to its next owner, so no path (an error return included) can leak it or
// close it twice.

namespace kestrane::base {

// One open file descriptor, closed when its owner goes. Moving passes the ownership on and leaves the source
// empty; an owner is never copied. An empty owner holds -1 and closes nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd`, a descriptor or -1 (the failure value of open and its kin, so a failed open gives an empty
  // owner and leaves errno as the open set it).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  // Closes the descriptor held so far, then takes over `other`'s.
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Hands the descriptor to a new owner that closes it itself (fdopendir, a library port): this one is empty
  // afterwards and closes nothing.
  int release() noexcept;
  // Closes the descriptor held so far (if any) and takes over `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now and gives close's own outcome: 0, or its error number (EBADF when empty). A write the kernel
  // delayed can fail only here, so a caller that must know its data arrived closes this way rather than by
  // letting the owner go. The owner is empty afterwards either way: Linux frees the descriptor even when close
  // reports an error, so it is never closed again.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace kestrane::base
