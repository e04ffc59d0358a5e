/*
 * Serves Open Protocol connections, each as a chain of asynchronous steps on the server's loop.
 * Bytes read are cut into frames, decoded and answered, or forwarded to the controller, in which
 * case further reading, pushes and resends wait for its result. Two timers run beside this: one
 * compares a controller snapshot with what was last sent and pushes the differences, the other
 * repeats an unacknowledged result. Both replies and pushes pass through one bounded queue with a
 * single writer. The end comes in two stages: the session first stops working, then, once no write
 * is outstanding, closes the socket, leaves the registry and reports to the server.
 */
#include "open_protocol/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "open_protocol/frame.h"
#include "open_protocol/messages.h"
#include "plc/runtime_state.h"

namespace kestrane::open_protocol {

namespace session_internal {

// The alarm condition a snapshot shows.
struct AlarmState {
  std::uint16_t code = 0;
  bool active = false;
  bool controller_ready = false;
  bool tool_ready = false;

  // push_step compares whole states, so a change of readiness alone, with the same code, also
  // counts as a new condition to report.
  bool operator==(const AlarmState&) const = default;
};

// The first rule that applies: a sensor fault, a locked tool, a tool not connected, stale sensor data, all well.
AlarmState alarm_state_of(const plc::ControllerSnapshot& s) {
  // Comes first so that a sensor fault is reported even on a locked or disconnected tool: flags 16
  // with the tool locked give code 16, active.
  if (s.tool_error_flags != 0) return {s.tool_error_flags, true, s.receiver_connected, s.tool_ready};
  // Placed before the two checks below, a locked tool hides them: locked and disconnected gives
  // code 0, not active, instead of 9001.
  if (s.tool_locked) return {0, false, s.receiver_connected, s.tool_ready};
  if (!s.receiver_connected) return {9001, true, false, s.tool_ready};
  if (!s.sensor_fresh) return {9002, true, true, s.tool_ready};
  return {0, false, true, s.tool_ready};
}

}  // namespace session_internal

namespace {

using session_internal::AlarmState;
using Clock = std::chrono::steady_clock;
using Kind = OpenProtocolRequestKind;
using boost::asio::ip::tcp;

// Counts the waiting frames; the one being written has already left the queue, so up to 33 can be
// outstanding.
constexpr std::size_t kQueueCapacity = 32;
constexpr std::size_t kReadBufferSize = 4096;
constexpr auto kPushPeriod = std::chrono::milliseconds(20);
constexpr auto kResendPeriod = std::chrono::milliseconds(100);
constexpr auto kResendDelay = std::chrono::seconds(1);
// With the one-second delay, an unanswered result goes out at about 0, 1, 2 and 3 seconds, and the
// session ends at about 4. Each step can slip by up to one resend tick.
constexpr std::uint8_t kMaxResends = 3;
constexpr std::uint8_t kBatchOperationMode = 4;
// Checked before the batch values are narrowed to 16 bits, so the casts in tightening_result_of
// lose nothing.
constexpr std::uint32_t kLargestBatchField = 9999;

// The acknowledgement an alarm message waits for.
constexpr std::uint8_t kAwaitAlarm = 0;
constexpr std::uint8_t kAwaitAcknowledgedOnController = 1;
constexpr std::uint8_t kAwaitStatus = 2;
// Differs from the three codes above, so an alarm acknowledgement that comes when none is awaited
// matches nothing and is refused.
constexpr std::uint8_t kAwaitNothing = 255;

// MID 0004 codes the session chooses itself.
constexpr std::uint16_t kRefusedCode = 1;
constexpr std::uint16_t kAlreadyStartedCode = 16;
constexpr std::uint16_t kUnsupportedRevisionCode = 97;
constexpr std::uint16_t kUnsupportedMidCode = 99;

// The texts recorded in the last error, each followed by the underlying error's text.
constexpr std::string_view kWriterFailedPrefix = "Open Protocol writer task failed: ";
constexpr std::string_view kFrameDecodeFailedPrefix = "Open Protocol frame decode failed: ";
constexpr std::string_view kResponseEncodingFailedPrefix = "Open Protocol response encoding failed: ";
constexpr std::string_view kSnapshotFailedPrefix = "Open Protocol controller snapshot failed: ";
constexpr std::string_view kNotificationFailedPrefix = "Open Protocol snapshot notification failed: ";

struct ClientErrorRow {
  OpenProtocolClientErrorKind kind;
  std::string_view text;
};

// The last text ends in a colon and a space because the name of the offending field is appended to
// it.
constexpr std::array<ClientErrorRow, 5> kClientErrorTexts{{
    {OpenProtocolClientErrorKind::NotConnected, "Open Protocol client is not connected"},
    {OpenProtocolClientErrorKind::UnexpectedAcknowledgement, "unexpected acknowledgement"},
    {OpenProtocolClientErrorKind::NewResultBeforeAcknowledgement,
     "a new result arrived before the previous result was acknowledged"},
    {OpenProtocolClientErrorKind::RetryLimitExceeded, "result acknowledgement retry limit exceeded"},
    {OpenProtocolClientErrorKind::InvalidControllerSnapshotField, "invalid controller snapshot field: "},
}};

// The 0004 code of a request that failed to decode, or of a reply that failed to encode.
std::uint16_t refusal_code(OpenProtocolErrorKind kind) {
  // The two unsupported cases get codes of their own; the other kinds share the general refusal,
  // code 1.
  switch (kind) {
    case OpenProtocolErrorKind::UnsupportedMid:
      return kUnsupportedMidCode;
    case OpenProtocolErrorKind::UnsupportedRevision:
      return kUnsupportedRevisionCode;
    default:
      return kRefusedCode;
  }
}

std::string with_prefix(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out += text;
  return out;
}

AlarmRecord alarm_record(const AlarmState& state, const std::string& time) {
  return AlarmRecord{state.code, static_cast<std::uint8_t>(state.controller_ready ? 1 : 0),
                     static_cast<std::uint8_t>(state.tool_ready ? 1 : 0), time};
}

// The result message of a snapshot whose batch fields fit, or the name of the field that does not.
std::expected<LastTighteningResult, std::string_view> tightening_result_of(const plc::ControllerSnapshot& s,
                                                                           std::uint16_t revision,
                                                                           const std::string& time) {
  // A missing value counts as 0. The limit must be tested on the 32-bit value: 70000 cast first
  // would become 4464 and pass.
  const std::uint32_t batch_size = s.batch_size.value_or(0);
  if (batch_size > kLargestBatchField) return std::unexpected(std::string_view("batch_size"));
  const std::uint32_t batch_counter = s.batch_completed_ok.value_or(0);
  if (batch_counter > kLargestBatchField) return std::unexpected(std::string_view("batch_counter"));
  const std::uint16_t flags = s.result_detail_flags;
  TighteningResult r;
  r.revision = revision;
  r.pset_id = s.result_pset_id.value_or(0);
  r.batch_size = static_cast<std::uint16_t>(batch_size);
  r.batch_counter = static_cast<std::uint16_t>(batch_counter);
  r.qc_code = s.result_qc;
  r.detail_flags = static_cast<std::uint8_t>(flags & 0xFF);
  // The lower bit wins when both are set, and neither set gives 1. Flags 0x06, for example, give
  // torque status 2 (bit 0x02) and, with a final angle present, angle status 0 (bit 0x04).
  r.torque_status = (flags & 0x01) != 0 ? 0 : (flags & 0x02) != 0 ? 2 : 1;
  // Without a final angle the status is 255 and the angle limits and target are left as
  // TighteningResult initialises them.
  if (!s.final_angle_deg.has_value()) {
    r.angle_status = 255;
  } else {
    r.angle_status = (flags & 0x04) != 0 ? 0 : (flags & 0x08) != 0 ? 2 : 1;
    r.angle_min = s.angle_lower_deg.value_or(0.0);
    r.angle_max = s.angle_upper_deg.value_or(0.0);
    r.angle_target = s.target_angle_deg.value_or(0.0);
  }
  r.torque_min = s.torque_lower_nm.value_or(0.0);
  r.torque_max = s.torque_upper_nm.value_or(0.0);
  r.torque_target = s.target_torque_nm.value_or(0.0);
  r.final_torque = s.final_torque_nm.value_or(0.0);
  r.final_angle = s.final_angle_deg;
  // A sequence number of 0 or more becomes the id; a missing or negative one, which would turn
  // into a huge unsigned number, falls back to the snapshot's result_sequence.
  r.tightening_id = s.result_sequence_number.has_value() && *s.result_sequence_number >= 0
                        ? static_cast<std::uint64_t>(*s.result_sequence_number)
                        : s.result_sequence;
  r.tool_serial = s.result_sensor_serial.value_or(std::string());
  // The caller's single timestamp fills both time fields.
  r.result_time = time;
  r.pset_change_time = time;
  return LastTighteningResult{std::move(r)};
}

}  // namespace

// `field` matters only for InvalidControllerSnapshotField, where "batch_size" gives "invalid
// controller snapshot field: batch_size". A kind without a row gets the general text at the end.
std::string open_protocol_client_error_text(OpenProtocolClientErrorKind kind, std::string_view field) {
  for (const ClientErrorRow& row : kClientErrorTexts) {
    if (row.kind != kind) continue;
    std::string text(row.text);
    if (kind == OpenProtocolClientErrorKind::InvalidControllerSnapshotField) text += field;
    return text;
  }
  return "unknown Open Protocol client error";
}

namespace session_internal {

// Declared ahead so that Registry can hold pointers to sessions before the class is defined.
class Session;

}  // namespace session_internal

// Owns the sessions that have started and not yet finished; `stopped` is set by stop_all. Nothing
// here is locked, so the list may be used only on the loop, which is why follow_publications posts
// there first.
struct OpenProtocolSessions::Registry {
  std::vector<std::shared_ptr<session_internal::Session>> live;
  bool stopped = false;
};

namespace session_internal {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Kind = OpenProtocolRequestKind;

// One connection's session. Every member runs on the server's loop; handlers keep the session alive while they are
// outstanding, and `ended_` turns every late one into nothing.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timers take their executor from `socket_`, the member, because the parameter has been
  // moved from by then; this relies on `socket_` being declared before them. Work begins in
  // start(), since shared_from_this() needs an owning shared_ptr to exist.
  Session(tcp::socket socket, OpenProtocolSessionInputs inputs, OpenProtocolSessionEnd on_end)
      : socket_(std::move(socket)),
        inputs_(std::move(inputs)),
        on_end_(std::move(on_end)),
        idle_timer_(socket_.get_executor()),
        push_timer_(socket_.get_executor()),
        resend_timer_(socket_.get_executor()) {}

  void start() {
    // Raised before anything can end the session, so that the subtraction in finish_if_writer_done
    // always has its counterpart.
    inputs_.shared->current_clients.fetch_add(1);
    // Every frame leaves as soon as the writer has it: with Nagle's rule a frame written while the peer still owes
    // the acknowledgement of the previous one (a keep-alive's echo, a 0005 before the 0015 it announces, the frames
    // of one push step) would wait for that acknowledgement, which a peer may delay by 40 ms. A socket that refuses
    // the option is served as it is.
    boost::system::error_code ignored;
    (void)socket_.set_option(tcp::no_delay(true), ignored);
    OpenProtocolSessions::Registry& registry = *inputs_.sessions->registry();
    registry.live.push_back(shared_from_this());
    // A connection that arrives after stop_all ends here. It is registered first so that it takes
    // the same way out as any other session, with its removal, its count and its end callback.
    if (registry.stopped) {
      end();
      return;
    }
    // The deadline must be set before the timer is armed, because the timer takes its expiry from
    // it.
    restart_idle_deadline();
    arm_idle_timer();
    read_next();
  }

  // The server stops.
  void stop() {
    guarded([this] { end(); });
  }

  // A push step outside the 20 ms tick (a result was published).
  void push_now() {
    guarded([this] { push_step(); });
  }

 private:
  // Runs `body`; a failure that escapes it ends the session and is handed to the server as the session's failure.
  template <class Body>
  void guarded(Body&& body) {
    // An exception leaving a handler would pass out through the loop that serves the other
    // sessions too, so it is caught here and turned into this session's end.
    try {
      body();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown failure");
    }
  }

  void fail(std::string_view text) {
    // The first failure is kept, as a later one may only follow from it. It reaches the server
    // through the end callback and is not written to the shared last error.
    if (!failure_.has_value()) failure_ = std::string(text);
    end();
  }

  void record(std::string text) { set_open_protocol_session_value(*inputs_.shared, std::move(text)); }

  // ---- Reading and the frames read ----

  void read_next() {
    // One read at a time, since reads share one buffer. None starts while a command is pending, so
    // a peer that keeps sending is held back by the connection itself; on_command_done resumes
    // reading through handle_waiting_frames.
    if (ended_ || reading_ || command_pending_) return;
    reading_ = true;
    socket_.async_read_some(boost::asio::buffer(read_buffer_),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                              self->guarded([&] { self->on_read(error, count); });
                            });
  }

  void on_read(const boost::system::error_code& error, std::size_t count) {
    reading_ = false;
    if (ended_) return;
    // A closed or failed connection is an ordinary end and leaves no recorded error.
    if (error || count == 0) {
      end();
      return;
    }
    // Bytes that cannot be cut into frames end the session with a recorded error, unlike a
    // complete frame that fails to decode, which handle_frame answers with a 0004.
    if (auto appended = reader_.append(std::string_view(read_buffer_.data(), count)); !appended) {
      record(with_prefix(kFrameDecodeFailedPrefix, appended.error().text()));
      end();
      return;
    }
    auto frames = reader_.take_frames();
    if (!frames) {
      record(with_prefix(kFrameDecodeFailedPrefix, frames.error().text()));
      end();
      return;
    }
    for (OpenProtocolFrame& frame : *frames) waiting_frames_.push_back(std::move(frame));
    handle_waiting_frames();
  }

  // Handles the frames cut so far, in arrival order, until a forwarded command makes the rest wait for it; then
  // reads again.
  void handle_waiting_frames() {
    // The conditions are tested again before each frame because handling one can end the session
    // or forward a command.
    while (!ended_ && !command_pending_ && !waiting_frames_.empty()) {
      OpenProtocolFrame frame = std::move(waiting_frames_.front());
      waiting_frames_.pop_front();
      handle_frame(frame);
    }
    if (ended_ || command_pending_) return;
    // on_idle_timer does nothing while a command is pending, so the deadline is checked here
    // instead. With a timeout of 10 seconds, a command answered after 12 ends the session unless a
    // waiting frame handled above has moved the deadline.
    if (Clock::now() >= idle_deadline_) {
      end();
      return;
    }
    arm_idle_timer();
    read_next();
  }

  void handle_frame(const OpenProtocolFrame& frame) {
    // Runs before decoding, so a frame that cannot be decoded still counts as activity.
    restart_idle_deadline();
    auto request = decode_open_protocol_request(frame);
    // The refusal names the MID from the frame's header, since there is no decoded request to take
    // it from. The session goes on unless the reply cannot be queued.
    if (!request) {
      if (!queue_message(CommandErrorReply{refusal_code(request.error().kind), frame.header.mid})) end();
      return;
    }
    handle_request(*request);
  }

  // ---- Requests ----

  void handle_request(const OpenProtocolRequest& request) {
    const std::uint16_t mid = open_protocol_request_mid(request.kind);
    if (!started_ && request.kind != Kind::CommunicationStart) {
      end();  // not connected: no reply
      return;
    }
    // The replies are gathered while the switch changes the protocol state and queued after it. If
    // one cannot be queued the session ends, so it never continues in a state the peer was not
    // told of.
    std::vector<std::string> replies;
    auto reply = [&](const OpenProtocolMessage& message) { replies.push_back(send_message(message, mid)); };
    auto refuse = [&] { reply(CommandErrorReply{kRefusedCode, mid}); };
    auto accept = [&] { reply(CommandAccepted{mid}); };
    bool forward = false;
    switch (request.kind) {
      case Kind::CommunicationStart:
        if (started_) {
          reply(CommandErrorReply{kAlreadyStartedCode, mid});
        } else {
          started_ = true;
          reply(CommunicationStartAcknowledge{});
        }
        break;
      case Kind::CommunicationStop:
        started_ = false;
        end();
        return;
      case Kind::KeepAlive:
        reply(KeepAliveMessage{});
        break;
      case Kind::PsetSelectedSubscribe:
        if (pset_subscribed_) {
          refuse();
        } else {
          pset_subscribed_ = true;
          accept();
        }
        break;
      case Kind::PsetSelectedAcknowledge:
        // An acknowledgement that was expected gets no reply; one that was not is refused. The
        // same holds for results and alarms below.
        if (pset_ack_pending_) {
          pset_ack_pending_ = false;
        } else {
          refuse();
        }
        break;
      case Kind::PsetSelectedUnsubscribe:
        // The last selection sent is not forgotten, so after a new subscription only a different
        // parameter set is pushed.
        if (pset_subscribed_) {
          pset_subscribed_ = false;
          pset_ack_pending_ = false;
          accept();
        } else {
          refuse();
        }
        break;
      case Kind::LastResultSubscribe:
        // Revision 2 is the only one taken; another revision, or a second subscription, gets code
        // 1.
        if (request.revision == 2 && !result_revision_.has_value()) {
          result_revision_ = request.revision;
          accept();
        } else {
          refuse();
        }
        break;
      case Kind::LastResultAcknowledge:
        // Clearing the stored frame stops the resends and lets push_step send the next result.
        if (pending_result_.has_value()) {
          pending_result_.reset();
        } else {
          refuse();
        }
        break;
      case Kind::LastResultUnsubscribe:
        // The pending frame goes too, or it would still be resent to a peer that no longer wants
        // results. The last sequence sent stays, so an old result is not pushed again after a new
        // subscription.
        if (result_revision_.has_value()) {
          result_revision_.reset();
          pending_result_.reset();
          accept();
        } else {
          refuse();
        }
        break;
      case Kind::AlarmSubscribe:
        if (alarm_subscribed_) {
          refuse();
        } else {
          alarm_subscribed_ = true;
          // Makes the next push step send the current alarm status even when no alarm is active,
          // which gives the peer a starting point.
          alarm_status_pending_ = true;
          accept();
        }
        break;
      case Kind::AlarmAcknowledge:
      case Kind::AlarmAcknowledgedOnControllerAcknowledge:
      case Kind::AlarmStatusAcknowledge: {
        // The acknowledgement has to match the message last sent: an AlarmAcknowledge while a
        // status is awaited is refused, and the status stays awaited.
        const std::uint8_t awaited = request.kind == Kind::AlarmAcknowledge ? kAwaitAlarm
                                     : request.kind == Kind::AlarmAcknowledgedOnControllerAcknowledge
                                         ? kAwaitAcknowledgedOnController
                                         : kAwaitStatus;
        if (awaited_alarm_ack_ == awaited) {
          awaited_alarm_ack_ = kAwaitNothing;
        } else {
          refuse();
        }
        break;
      }
      case Kind::AlarmUnsubscribe:
        if (alarm_subscribed_) {
          alarm_subscribed_ = false;
          alarm_status_pending_ = false;
          // Left set, this would hold back the first status of a later subscription, since
          // push_step sends no alarm message while one is unacknowledged.
          awaited_alarm_ack_ = kAwaitNothing;
          accept();
        } else {
          refuse();
        }
        break;
      case Kind::PsetIdUploadRequest:
      case Kind::SelectPset:
      case Kind::ResetBatch:
      case Kind::ToolDataUploadRequest:
      case Kind::DisableTool:
      case Kind::EnableTool:
        forward = true;
        break;
    }
    // An empty frame is send_message's sign that not even the refusal could be encoded.
    for (std::string& frame : replies) {
      if (frame.empty() || !queue_frame(std::move(frame))) {
        end();
        return;
      }
    }
    // Comes after the start reply has been queued, so that no push can go out ahead of it. For a
    // repeated start enable_ticks does nothing.
    if (request.kind == Kind::CommunicationStart) enable_ticks();
    if (forward) forward_command(request);
  }

  // The frame of one of the session's own replies; one that cannot be encoded is answered with 0004 instead. Empty
  // only when not even that can be encoded.
  static std::string send_message(const OpenProtocolMessage& message, std::uint16_t mid) {
    // A failure here is told to the peer and not recorded, whereas queue_message records it and
    // sends nothing.
    auto frame = encode_open_protocol_message(message);
    if (frame) return std::move(*frame);
    auto fallback = encode_open_protocol_message(CommandErrorReply{refusal_code(frame.error().kind), mid});
    return fallback ? std::move(*fallback) : std::string();
  }

  // ---- Forwarded commands ----

  void forward_command(const OpenProtocolRequest& request) {
    // Set before the command is issued. Until on_command_done clears it, no further frame is
    // handled or read, no push or resend is sent, and the idle timer does not end the session.
    command_pending_ = true;
    const std::uint16_t mid = open_protocol_request_mid(request.kind);
    // The completion is bound to the socket's executor so that it touches the session on the loop.
    // It captures `mid` by value because the request is a local of handle_frame and is gone by
    // then.
    execute_open_protocol_command(
        open_protocol_controller_execute(*inputs_.controller, request.kind, request.pset_id),
        boost::asio::bind_executor(socket_.get_executor(),
                                   [self = shared_from_this(), mid](OpenProtocolCommandResult result) {
                                     self->guarded([&] { self->on_command_done(std::move(result), mid); });
                                   }));
  }

  void on_command_done(OpenProtocolCommandResult result, std::uint16_t mid) {
    // The session may have ended while the command ran; its result then has nowhere to go.
    if (ended_) return;
    // Must be cleared before handle_waiting_frames below, which returns at once while it is set.
    command_pending_ = false;
    if (result) {
      for (const OpenProtocolMessage& message : *result) {
        if (!queue_message(message)) {
          end();
          return;
        }
      }
    } else if (!queue_message(CommandErrorReply{plc::controller_error_code(result.error().kind), mid})) {
      end();
      return;
    }
    handle_waiting_frames();
  }

  // ---- The outgoing queue and its writer ----

  // Encodes and queues `message`; an encoding failure is recorded. False when the message did not go in.
  bool queue_message(const OpenProtocolMessage& message) {
    auto frame = encode_open_protocol_message(message);
    if (!frame) {
      record(with_prefix(kResponseEncodingFailedPrefix, frame.error().text()));
      return false;
    }
    return queue_frame(std::move(*frame));
  }

  // False, dropping the frame, when the queue is full or closed.
  bool queue_frame(std::string frame) {
    // With 32 frames waiting, the next is refused. Callers answer a refusal by ending the session,
    // so a peer that stops reading cannot make the queue grow without limit.
    if (ended_ || writer_stopped_ || queue_.size() >= kQueueCapacity) return false;
    queue_.push_back(std::move(frame));
    // A busy writer takes the next frame itself in on_written, and a wake-up already posted will
    // find this one. Posting instead of writing directly keeps the writer's failures inside
    // guarded_writer and out of the caller's step.
    if (!writer_busy_ && !writer_woken_) {
      writer_woken_ = true;
      boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->writer_woken_ = false;
        self->guarded_writer([&] { self->write_next(); });
      });
    }
    return true;
  }

  // All frames of `frames` in order; at the first one that does not fit, it and every later one are dropped.
  bool queue_frames(std::vector<std::string>& frames) {
    for (std::string& frame : frames) {
      if (!queue_frame(std::move(frame))) return false;
    }
    return true;
  }

  // The writer's own steps: a failure there is the writer's, recorded as such, and ends the session.
  template <class Body>
  void guarded_writer(Body&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      writer_failed(e.what());
    } catch (...) {
      writer_failed("unknown failure");
    }
  }

  void writer_failed(std::string_view text) {
    stop_writer();
    // After the end there is nothing to record; what may remain is the closing that end() left to
    // the writer.
    if (ended_) {
      finish_if_writer_done();
      return;
    }
    record(with_prefix(kWriterFailedPrefix, text));
    guarded([this] { end(); });
  }

  void write_next() {
    // Writes must not overlap: async_write may send a frame in several pieces, and two at once
    // could mix their bytes.
    if (writer_stopped_ || writer_busy_) return;
    if (queue_.empty()) return;
    // The write refers to these bytes without owning them, so they stay in a member until
    // on_written.
    writing_ = std::move(queue_.front());
    queue_.pop_front();
    writer_busy_ = true;
    boost::asio::async_write(socket_, boost::asio::buffer(writing_),
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                               self->guarded_writer([&] { self->on_written(error); });
                             });
  }

  void on_written(const boost::system::error_code& error) {
    writer_busy_ = false;
    // Even a write that succeeded stops the writer if end() ran meanwhile, because end() leaves
    // the shutdown and the closing to this handler while a write is under way.
    if (error || writer_cancelled_) {
      stop_writer();
      if (ended_) {
        finish_if_writer_done();
      } else {
        guarded([this] { end(); });  // the writer ended: so does the session
      }
      return;
    }
    write_next();
  }

  // The writer stops: the frames left are dropped and the sending direction is shut down.
  void stop_writer() {
    // Reached from several paths, so repeated calls do nothing. With the flag set, queue_frame
    // takes no more frames.
    if (writer_stopped_) return;
    writer_stopped_ = true;
    queue_.clear();
    boost::system::error_code ignored;
    (void)socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // ---- Timers ----

  void restart_idle_deadline() { idle_deadline_ = Clock::now() + inputs_.idle_timeout; }

  // Keeps a single wait outstanding and does not move it when frames arrive; only the deadline
  // moves. With a 15-second timeout and a frame at second 10, the timer fires at 15, finds the
  // deadline at 25 and is armed for that.
  void arm_idle_timer() {
    if (idle_armed_ || ended_) return;
    idle_armed_ = true;
    idle_timer_.expires_at(idle_deadline_);
    idle_timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      self->guarded([&] { self->on_idle_timer(); });
    });
  }

  void on_idle_timer() {
    idle_armed_ = false;
    if (ended_ || command_pending_) return;  // a pending command: checked again once it is answered
    if (Clock::now() < idle_deadline_) {
      arm_idle_timer();  // frames came meanwhile
      return;
    }
    end();
  }

  void enable_ticks() {
    if (ticks_enabled_) return;
    ticks_enabled_ = true;
    const auto now = Clock::now();
    // Both timers are due at once, so the first push step need not wait a full period.
    push_next_ = now;
    resend_next_ = now;
    arm_tick(push_timer_, push_next_, &Session::on_push_tick);
    arm_tick(resend_timer_, resend_next_, &Session::on_resend_tick);
  }

  // The error code is ignored because the tick timers are cancelled only by end(), and `ended_`
  // already covers that case.
  void arm_tick(boost::asio::steady_timer& timer, Clock::time_point at, void (Session::*tick)()) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), tick](const boost::system::error_code&) {
      if (self->ended_) return;
      self->guarded([&] { ((*self).*tick)(); });
    });
  }

  // The next tick of a periodic timer of `period`; ticks missed meanwhile are skipped.
  static Clock::time_point next_tick(Clock::time_point due, Clock::duration period) {
    // Stays on the original grid instead of counting from now. Due at 100 ms with a period of 20
    // and now at 165: 120 has passed, 45 / 20 + 1 = 3 periods are added, and the next tick is at
    // 180.
    const auto now = Clock::now();
    due += period;
    if (due <= now) due += ((now - due) / period + 1) * period;
    return due;
  }

  void on_push_tick() {
    push_step();
    if (ended_) return;
    push_next_ = next_tick(push_next_, kPushPeriod);
    arm_tick(push_timer_, push_next_, &Session::on_push_tick);
  }

  void on_resend_tick() {
    resend_step();
    if (ended_) return;
    resend_next_ = next_tick(resend_next_, kResendPeriod);
    arm_tick(resend_timer_, resend_next_, &Session::on_resend_tick);
  }

  // ---- Pushes ----

  // The parameter-set selection, the result and the alarm the subscriptions ask for. The step's frames are built
  // first and its bookkeeping applied only once all of them are queued, so a step that fails half-way sends nothing
  // and the next good step sends the lot.
  void push_step() {
    // What changes while a command is pending is not lost: a later step compares the snapshot then
    // current with what was last sent.
    if (ended_ || !ticks_enabled_ || command_pending_) return;
    auto snapshot = open_protocol_controller_snapshot(*inputs_.controller);
    // A failed snapshot is recorded but does not end the session; the next tick tries again.
    if (!snapshot) {
      record(with_prefix(kSnapshotFailedPrefix, plc::controller_error_text(snapshot.error())));
      return;
    }
    const plc::ControllerSnapshot& s = *snapshot;
    const std::string time = format_open_protocol_timestamp(s.result_time_ms.value_or(0));
    std::vector<std::string> frames;
    auto notification_failed = [&](const std::string& text) { record(with_prefix(kNotificationFailedPrefix, text)); };
    auto build = [&](const OpenProtocolMessage& message) {
      auto frame = encode_open_protocol_message(message);
      if (!frame) {
        notification_failed(frame.error().text());
        return false;
      }
      frames.push_back(std::move(*frame));
      return true;
    };

    std::optional<std::uint16_t> selected_pset;
    // Nothing has been sent at first, so the first known selection goes out; after that only a
    // different one does.
    if (pset_subscribed_ && s.batch_pset_id.has_value() && last_sent_pset_ != s.batch_pset_id) {
      if (!build(PsetSelected{*s.batch_pset_id, time})) return;
      selected_pset = s.batch_pset_id;
    }

    std::optional<std::string> result_frame;
    // A sequence of 0 is not taken as a result. The signed difference decides what is newer and
    // survives the counter's wrap: after 4294967295, sequence 1 gives 2 and is sent, while 3 after
    // 5 gives -2 and is not.
    if (result_revision_.has_value() && s.result_mode == kBatchOperationMode && s.result_pset_id.has_value() &&
        s.batch_pset_id.has_value() && *s.result_pset_id == *s.batch_pset_id && s.result_sequence != 0 &&
        static_cast<std::int32_t>(s.result_sequence - last_sent_result_sequence_) > 0) {
      // Tested before the completeness check below, so a newer sequence ends the session even if
      // its result is not yet ready to send.
      if (pending_result_.has_value()) {
        end();  // a newer result before the last one was acknowledged
        return;
      }
      // An unfinished result is passed over without being marked as sent, so a later step can
      // still send it.
      if (s.cycle_complete && s.result_qc != plc::ControllerSnapshot::kNoQc && s.final_torque_nm.has_value()) {
        auto message = tightening_result_of(s, *result_revision_, time);
        // The sequence stays unsent, so the next step tries again and records the error again
        // while the snapshot still shows the bad field.
        if (!message) {
          notification_failed(open_protocol_client_error_text(
              OpenProtocolClientErrorKind::InvalidControllerSnapshotField, message.error()));
          return;
        }
        if (!build(*message)) return;
        // Copied now because queue_frames moves the frames away; resends repeat exactly these
        // bytes.
        result_frame = frames.back();
      }
    }

    std::optional<AlarmState> alarm;
    std::uint8_t awaited = kAwaitNothing;
    // One alarm message is open at a time. Changes during the wait are not queued: once the
    // acknowledgement comes, the condition then current is compared with the last one reported.
    if (alarm_subscribed_ && awaited_alarm_ack_ == kAwaitNothing) {
      const AlarmState current = alarm_state_of(s);
      if (alarm_status_pending_ || !last_alarm_.has_value() || *last_alarm_ != current) {
        OpenProtocolMessage message;
        if (alarm_status_pending_) {
          message = AlarmStatus{static_cast<std::uint8_t>(current.active ? 1 : 0), alarm_record(current, time)};
          awaited = kAwaitStatus;
        } else if (last_alarm_.has_value() && last_alarm_->active && !current.active) {
          // Carries the code of the alarm that has gone, since the current state no longer has it:
          // after 9001 clears, this message names 9001.
          message = AlarmAcknowledgedOnController{last_alarm_->code};
          awaited = kAwaitAcknowledgedOnController;
        } else if (current.active) {
          // Also covers one alarm replacing another: going from 9002 to 9001 sends the new alarm
          // with no message between them.
          message = Alarm{alarm_record(current, time)};
          awaited = kAwaitAlarm;
        } else {
          // No alarm before or now, but the readiness or the code has changed.
          message = AlarmStatus{0, alarm_record(current, time)};
          awaited = kAwaitStatus;
        }
        if (!build(message)) return;
        alarm = current;
      }
    }

    if (frames.empty()) return;
    // Some frames may have gone in before the refusal; end() clears them from the queue with the
    // rest.
    if (!queue_frames(frames)) {
      end();
      return;
    }
    if (selected_pset.has_value()) {
      last_sent_pset_ = selected_pset;
      pset_ack_pending_ = true;
    }
    if (result_frame.has_value()) {
      last_sent_result_sequence_ = s.result_sequence;
      pending_result_ = std::move(result_frame);
      // The second is counted from queueing, not from when the bytes leave.
      resend_deadline_ = Clock::now() + kResendDelay;
      resend_count_ = 0;
    }
    if (alarm.has_value()) {
      alarm_status_pending_ = false;
      last_alarm_ = alarm;
      awaited_alarm_ack_ = awaited;
    }
  }

  // Sends an unacknowledged result again a second after its last sending, three times at most.
  void resend_step() {
    // A pending command delays a resend; an overdue one goes out on the first tick after the
    // answer.
    if (ended_ || !ticks_enabled_ || command_pending_ || !pending_result_.has_value()) return;
    const auto now = Clock::now();
    if (now < resend_deadline_) return;
    if (resend_count_ >= kMaxResends) {
      end();  // the retry limit: not recorded
      return;
    }
    ++resend_count_;
    resend_deadline_ = now + kResendDelay;
    // Queues a copy, because the stored frame is needed until it is acknowledged.
    if (!queue_frame(*pending_result_)) end();
  }

  // ---- The end ----

  void end() {
    // Several paths can lead here for one session, some from inside one another, so only the first
    // call acts.
    if (ended_) return;
    ended_ = true;
    waiting_frames_.clear();
    writer_cancelled_ = true;
    queue_.clear();
    boost::system::error_code ignored;
    idle_timer_.cancel();
    push_timer_.cancel();
    resend_timer_.cancel();
    // Aborts the outstanding read, and the writer's write if one is under way.
    (void)socket_.cancel(ignored);
    // While a write is under way the socket must stay open until its handler has run; on_written
    // then stops the writer and finishes.
    if (!writer_busy_) stop_writer();
    finish_if_writer_done();
  }

  // Called wherever the session ends or the writer stops, and acts once, when both have happened.
  void finish_if_writer_done() {
    if (!ended_ || writer_busy_ || finished_) return;
    finished_ = true;
    pending_result_.reset();
    reader_ = OpenProtocolFrameReader();
    boost::system::error_code ignored;
    (void)socket_.close(ignored);
    inputs_.shared->current_clients.fetch_sub(1);
    auto& live = inputs_.sessions->registry()->live;
    // Leaving the registry may drop the last other owner; this pointer keeps the object alive for
    // the lines that follow.
    const auto self = shared_from_this();
    live.erase(std::remove(live.begin(), live.end(), self), live.end());
    if (on_end_) {
      // Moved out first, so the callback runs once and what it captured is released on return. It
      // comes last: the session has already left the registry and the count, and an ordinary end
      // passes no failure.
      OpenProtocolSessionEnd on_end = std::move(on_end_);
      on_end(std::move(failure_));
    }
  }

  tcp::socket socket_;
  OpenProtocolSessionInputs inputs_;
  OpenProtocolSessionEnd on_end_;
  std::optional<std::string> failure_;

  // The protocol state.
  bool started_ = false;
  bool ticks_enabled_ = false;
  bool pset_subscribed_ = false;
  // Decides only whether an acknowledgement is expected; an open one does not hold back the next
  // selection.
  bool pset_ack_pending_ = false;
  std::optional<std::uint16_t> last_sent_pset_;
  // Holding a value is itself the mark of a subscription to results.
  std::optional<std::uint16_t> result_revision_;
  std::uint32_t last_sent_result_sequence_ = 0;
  // The encoded frame of the result awaiting acknowledgement; being set is what makes resend_step
  // act and a newer result end the session.
  std::optional<std::string> pending_result_;
  Clock::time_point resend_deadline_{};
  std::uint8_t resend_count_ = 0;
  bool alarm_subscribed_ = false;
  bool alarm_status_pending_ = false;
  std::uint8_t awaited_alarm_ack_ = kAwaitNothing;
  std::optional<AlarmState> last_alarm_;

  // Reading.
  OpenProtocolFrameReader reader_;
  // A member because an outstanding read writes into it after read_next has returned.
  std::array<char, kReadBufferSize> read_buffer_{};
  std::deque<OpenProtocolFrame> waiting_frames_;
  bool reading_ = false;
  bool command_pending_ = false;

  // Timers.
  Clock::time_point idle_deadline_{};
  boost::asio::steady_timer idle_timer_;
  bool idle_armed_ = false;
  boost::asio::steady_timer push_timer_;
  Clock::time_point push_next_{};
  boost::asio::steady_timer resend_timer_;
  Clock::time_point resend_next_{};

  // The outgoing queue and its writer.
  std::deque<std::string> queue_;
  std::string writing_;
  bool writer_busy_ = false;
  // A posted wake-up has not run yet; keeps several frames queued in one step from posting
  // several.
  bool writer_woken_ = false;
  bool writer_cancelled_ = false;
  bool writer_stopped_ = false;

  // `ended_` stops new work; `finished_` means that the socket is closed and the server has been
  // told. Between the two, a last write may still be outstanding.
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace session_internal

using session_internal::Session;

OpenProtocolSessions::OpenProtocolSessions(boost::asio::any_io_executor loop)
    : loop_(std::move(loop)), registry_(std::make_shared<Registry>()) {}

OpenProtocolSessions::~OpenProtocolSessions() = default;

void OpenProtocolSessions::stop_all() {
  // Set before the sessions are stopped, so that one started later ends itself in start().
  registry_->stopped = true;
  // A copy, because a session that finishes removes itself from the registry's list during the
  // loop.
  const std::vector<std::shared_ptr<Session>> live = registry_->live;
  for (const auto& session : live) session->stop();
}

bool OpenProtocolSessions::stopped() const {
  return registry_->stopped;
}

void OpenProtocolSessions::push_all() {
  // Copied for the same reason as in stop_all: a push step can end its session.
  const std::vector<std::shared_ptr<Session>> live = registry_->live;
  for (const auto& session : live) session->push_now();
}

// Includes sessions that have ended but still wait for their last write to return.
std::size_t OpenProtocolSessions::size() const {
  return registry_->live.size();
}

std::unique_ptr<plc::ResultPublicationSignal::Subscription> OpenProtocolSessions::follow_publications(
    plc::ControllerState& controller) {
  // Publications that come while a wake-up is still on its way to the loop join it.
  auto scheduled = std::make_shared<std::atomic<bool>>(false);
  // The callback only sets a flag and posts, so the publisher neither waits for sessions nor
  // touches them. It holds the registry weakly: a wake-up that runs after the registry is gone
  // does nothing.
  return controller.result_published.subscribe(
      [loop = loop_, registry = std::weak_ptr<Registry>(registry_), scheduled] {
        // Three publications before the loop gets to run lead to one post.
        if (scheduled->exchange(true)) return;
        boost::asio::post(loop, [registry, scheduled] {
          // Cleared before the sessions take their snapshots, so a publication during the pushes
          // posts a new wake-up instead of being missed.
          scheduled->store(false);
          const auto held = registry.lock();
          if (!held) return;
          const std::vector<std::shared_ptr<Session>> live = held->live;
          for (const auto& session : live) session->push_now();
        });
      });
}

// The registry keeps the session alive after this returns. If the server has already stopped,
// `on_end` runs within this call.
void run_open_protocol_session(tcp::socket socket, OpenProtocolSessionInputs inputs, OpenProtocolSessionEnd on_end) {
  auto session = std::make_shared<Session>(std::move(socket), std::move(inputs), std::move(on_end));
  session->start();
}

void set_open_protocol_session_value(OpenProtocolServerShared& shared, std::string text) {
  auto held = shared.last_error.lock();
  if (!held) return;
  **held = std::move(text);
}

std::optional<std::string> open_protocol_last_error(OpenProtocolServerShared& shared) {
  auto held = shared.last_error.lock();
  if (!held) return std::string(kOpenProtocolStatusPoisonedText);
  // Copied while the lock is held, so a later record cannot change the caller's text.
  return **held;
}

}  // namespace kestrane::open_protocol
