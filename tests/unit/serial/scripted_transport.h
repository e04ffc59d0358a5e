#pragma once

// A serial transport that plays a script: the chunks the port "receives" (each read takes one chunk, and
// `bytes_to_read` reports the size of the next one), what each write does, and the control-line answers. The test
// keeps the script after handing the transport over, and reads back what was written and asked.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/named_lock.h"
#include "receiver_frames.h"
#include "serial/serial_transport.h"

namespace kestrane::serial::testing {

// One write call: take up to `accept` bytes (SIZE_MAX for everything), or fail with `error`.
struct WriteStep {
  std::size_t accept = SIZE_MAX;
  std::optional<IoError> error;
  static WriteStep all() { return {}; }
  static WriteStep zero() { return {.accept = 0, .error = {}}; }
  static WriteStep take(std::size_t n) { return {.accept = n, .error = {}}; }
  static WriteStep interrupted() { return {.accept = 0, .error = IoError{IoErrorKind::Interrupted, "Interrupted"}}; }
  static WriteStep fail(std::string text) {
    return {.accept = 0, .error = IoError{IoErrorKind::Other, std::move(text)}};
  }
};

// One read outcome: a chunk of bytes, or an error of a kind.
using ReadStep = std::variant<std::vector<std::uint8_t>, IoError>;

struct ScriptState {
  std::deque<ReadStep> reads;
  // Called when `reads` is empty: may refill it (an endless sender); otherwise the port is idle, or at end of
  // stream when `end_of_stream` is set.
  std::function<void(std::deque<ReadStep>&)> refill;
  bool end_of_stream = false;
  std::optional<std::string> bytes_to_read_error;

  std::deque<WriteStep> writes;  // empty: every write takes everything
  std::vector<std::uint8_t> written;
  int write_calls = 0;
  int flushes = 0;
  std::optional<std::string> flush_error;
  bool throw_on_write = false;

  std::optional<std::string> dtr_error;
  std::optional<std::string> rts_error;
  int dtr_calls = 0;
  int rts_calls = 0;
  bool destroyed = false;
};

using Script = base::NamedLock<ScriptState>;

class ScriptedTransport final : public SerialTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Script> script, std::chrono::milliseconds settle = {})
      : script_(std::move(script)), settle_(settle) {}
  ~ScriptedTransport() override {
    if (auto state = script_->lock()) (**state).destroyed = true;
  }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    auto state = script_->lock().value();
    if (state->reads.empty()) {
      if (state->end_of_stream) return 0;
      return std::unexpected(IoError{IoErrorKind::TimedOut, "Operation timed out"});
    }
    ReadStep step = std::move(state->reads.front());
    state->reads.pop_front();
    if (auto* error = std::get_if<IoError>(&step)) return std::unexpected(*error);
    auto& bytes = std::get<std::vector<std::uint8_t>>(step);
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), n, buffer.begin());
    if (n < bytes.size()) state->reads.emplace_front(std::vector<std::uint8_t>(bytes.begin() + n, bytes.end()));
    return n;
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    auto state = script_->lock().value();
    ++state->write_calls;
    if (state->throw_on_write) {
      state.unlock();  // only the port lock is to be poisoned
      throw std::runtime_error("transport failed half-way");
    }
    WriteStep step = WriteStep::all();
    if (!state->writes.empty()) {
      step = state->writes.front();
      state->writes.pop_front();
    }
    if (step.error) return std::unexpected(*step.error);
    const std::size_t n = std::min(step.accept, bytes.size());
    state->written.insert(state->written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::expected<void, IoError> flush() override {
    auto state = script_->lock().value();
    ++state->flushes;
    if (state->flush_error) return std::unexpected(IoError{IoErrorKind::Other, *state->flush_error});
    return {};
  }

  std::expected<std::uint32_t, std::string> bytes_to_read() override {
    auto state = script_->lock().value();
    if (state->bytes_to_read_error) return std::unexpected(*state->bytes_to_read_error);
    if (state->reads.empty() && state->refill) state->refill(state->reads);
    if (state->reads.empty()) return state->end_of_stream ? 1U : 0U;  // end of stream shows as a readable port
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&state->reads.front()))
      return static_cast<std::uint32_t>(bytes->size());
    return 1U;
  }

  std::chrono::milliseconds control_line_settle_delay() const override { return settle_; }

 protected:
  std::expected<void, std::string> set_dtr() override {
    auto state = script_->lock().value();
    ++state->dtr_calls;
    if (state->dtr_error) return std::unexpected(*state->dtr_error);
    return {};
  }
  std::expected<void, std::string> set_rts() override {
    auto state = script_->lock().value();
    ++state->rts_calls;
    if (state->rts_error) return std::unexpected(*state->rts_error);
    return {};
  }

 private:
  std::shared_ptr<Script> script_;
  std::chrono::milliseconds settle_;
};

inline std::shared_ptr<Script> make_script() {
  return std::make_shared<Script>("Scripted transport");
}

}  // namespace kestrane::serial::testing
