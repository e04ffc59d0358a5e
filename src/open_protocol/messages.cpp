/*
 * Turns line controller frames into requests and server messages into frames, both driven by
 * constant tables. A request is decoded by finding its MID's row, then checking the revision range
 * and the payload form that the row states. A message is encoded by choosing the table of its
 * type, writing the rows in order into a buffer behind room for the header, and finishing the
 * header last. Static assertions tie the tables to the enum order, the fixed payload lengths and
 * the number of message types. Nothing here keeps state between calls; each failure comes back as
 * an error value.
 */
#include "open_protocol/messages.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kestrane::open_protocol {
namespace {

using enum OpenProtocolErrorKind;
using Kind = OpenProtocolRequestKind;

// ---- Requests ----

enum class RequestPayload : std::uint8_t { Empty, PsetId };

// One accepted request: what a frame must look like for decode_open_protocol_request to turn it
// into this kind.
struct RequestRow {
  Kind kind;
  std::uint16_t mid;
  // Both bounds are inclusive. Equal bounds accept a single revision: 2 and 2 refuse a frame whose
  // revision field is blank, because that decodes as 1, while 1 and 2 accept it.
  std::uint16_t lowest_revision;
  std::uint16_t highest_revision;
  // Empty demands a payload of no characters at all, so even one blank is refused; PsetId demands
  // exactly three digits.
  RequestPayload payload;
};

// The requests a client may send, in the order of their kinds. A frame's blank or zero revision counts as 1, so the
// result subscription's three MIDs must carry their revision 002 explicitly.
constexpr std::array<RequestRow, 20> kRequests{{
    {Kind::CommunicationStart, 1, 1, 1, RequestPayload::Empty},
    {Kind::CommunicationStop, 3, 1, 1, RequestPayload::Empty},
    {Kind::KeepAlive, 9999, 1, 1, RequestPayload::Empty},
    {Kind::PsetIdUploadRequest, 10, 1, 1, RequestPayload::Empty},
    {Kind::PsetSelectedSubscribe, 14, 1, 1, RequestPayload::Empty},
    {Kind::PsetSelectedAcknowledge, 16, 1, 1, RequestPayload::Empty},
    {Kind::PsetSelectedUnsubscribe, 17, 1, 1, RequestPayload::Empty},
    {Kind::SelectPset, 18, 1, 1, RequestPayload::PsetId},
    {Kind::ResetBatch, 20, 1, 1, RequestPayload::PsetId},
    {Kind::ToolDataUploadRequest, 40, 1, 1, RequestPayload::Empty},
    {Kind::DisableTool, 42, 1, 1, RequestPayload::Empty},
    {Kind::EnableTool, 43, 1, 1, RequestPayload::Empty},
    {Kind::LastResultSubscribe, 60, 2, 2, RequestPayload::Empty},
    {Kind::LastResultAcknowledge, 62, 2, 2, RequestPayload::Empty},
    {Kind::LastResultUnsubscribe, 63, 2, 2, RequestPayload::Empty},
    {Kind::AlarmSubscribe, 70, 1, 2, RequestPayload::Empty},
    {Kind::AlarmAcknowledge, 72, 1, 2, RequestPayload::Empty},
    {Kind::AlarmUnsubscribe, 73, 1, 2, RequestPayload::Empty},
    {Kind::AlarmAcknowledgedOnControllerAcknowledge, 75, 1, 2, RequestPayload::Empty},
    {Kind::AlarmStatusAcknowledge, 77, 1, 2, RequestPayload::Empty},
}};

// Holds when each row's index equals its kind's number. A row left out at the end of the table
// would be zero-filled, take kind 0 at a higher index and so fail here as well.
constexpr bool requests_in_kind_order() {
  for (std::size_t i = 0; i < kRequests.size(); ++i) {
    if (static_cast<std::size_t>(kRequests[i].kind) != i) return false;
  }
  return true;
}
// open_protocol_request_mid uses a kind's number as the row index. Without this check a row
// inserted in the wrong place would make it return another request's MID.
static_assert(requests_in_kind_order());

// A linear search by MID, since the MIDs are sparse and the table is ordered by kind. No MID
// occurs twice, so the first match is the only one. The pointer refers to the constant table and
// stays valid; null means that the server does not take this MID.
const RequestRow* find_request(std::uint16_t mid) {
  for (const RequestRow& row : kRequests) {
    if (row.mid == mid) return &row;
  }
  return nullptr;
}

// ---- Outgoing messages ----

// How a field is written. Every writer but Status puts the two-digit parameter number first when the row has one;
// a row without one (parameter 0) writes the value bare.
enum class Writer : std::uint8_t { Number, Torque, Angle, Text, Timestamp, Status, PsetId, PsetIds };

// A field's value as its writer reads it: `number` for Number, Status and PsetId, `real` (present or not) for Torque
// and Angle, `text` for Text and Timestamp, `ids` for PsetIds.
struct FieldValue {
  std::uint64_t number = 0;
  double real = 0.0;
  // Read by the Angle writer alone. It is true by default, so a constant or a plain double counts
  // as present; the Torque writer would write 0.0 for an absent value without noticing the
  // difference.
  bool present = true;
  // A view, not a copy: it points into the record being encoded or at a constant, so the record
  // must outlive the writing of the field.
  std::string_view text;
  // Also a view, into the id vector of the message being encoded.
  std::span<const std::uint16_t> ids;
};

constexpr FieldValue number(std::uint64_t value) {
  return FieldValue{.number = value};
}
constexpr FieldValue real(double value) {
  return FieldValue{.real = value};
}
// The overload for optional values. An absent one becomes 0.0 with `present` false, which
// write_field turns back into an empty optional, so an absent angle comes out as 00000.
constexpr FieldValue real(std::optional<double> value) {
  return FieldValue{.real = value.value_or(0.0), .present = value.has_value()};
}
constexpr FieldValue text(std::string_view value) {
  return FieldValue{.text = value};
}

// One row of a message's table: parameter number, the field name its errors carry, width, writer, and the value:
// read from the record by `read`, or the constant `fixed` when `read` is null.
template <class Record>
struct FieldRow {
  // 1 to 99, written as two digits, or 0 for a row without a number. Torque, Angle and Text have
  // no bare form in write_field, so rows with these writers need a number from 1 up.
  std::uint8_t parameter;
  // Reaches the Number, Torque, Angle and Text writers only. The timestamp and parameter-set
  // writers are not given it and name their own field in an error.
  std::string_view name;
  // Sets the output width for Number and Text only. The other writers have their own widths, so
  // for them this value merely feeds payload_length and has to agree: 6 for Torque, 5 for Angle,
  // 19 for Timestamp, 3 for a parameter-set id.
  std::uint8_t width;
  Writer writer;
  // A plain function pointer, so the lambdas in the tables must not capture anything; this is also
  // what lets the tables be compile-time constants.
  FieldValue (*read)(const Record&) = nullptr;
  FieldValue fixed{};
};

// Builds a row whose value does not depend on the record. The null `read` is what makes
// write_fields take `fixed`.
template <class Record>
constexpr FieldRow<Record> constant(std::uint8_t parameter, std::string_view name, std::uint8_t width, Writer writer,
                                    FieldValue value) {
  return FieldRow<Record>{parameter, name, width, writer, nullptr, value};
}

// The characters a table writes (a PsetIds row counts none: it adds three per id).
template <class Record, std::size_t N>
constexpr std::size_t payload_length(const std::array<FieldRow<Record>, N>& rows) {
  std::size_t length = 0;
  for (const FieldRow<Record>& row : rows) {
    if (row.writer == Writer::PsetIds) continue;
    // A numbered row costs two characters more than its value: alarm_code with parameter 1 and
    // width 5 counts 7, while the bare alarm_code of the acknowledgement counts 5.
    length += (row.parameter != 0 ? 2 : 0) + row.width;
  }
  return length;
}

// Used by the communication start reply and by the result, each time in a Text field of 25, where
// its 6 characters are followed by 19 blanks.
constexpr std::string_view kControllerName = "QVX RF";

using Start = CommunicationStartAcknowledge;
constexpr std::array<FieldRow<Start>, 3> kCommunicationStartFields{{
    constant<Start>(1, "cell_id", 4, Writer::Number, number(0)),
    constant<Start>(2, "channel_id", 2, Writer::Number, number(0)),
    constant<Start>(3, "controller_name", 25, Writer::Text, text(kControllerName)),
}};
// Three parameter numbers and the widths 4, 2 and 25: 6 + 31 = 37. A changed width or a lost row
// stops the build here instead of shifting the fields that a peer reads by position.
static_assert(payload_length(kCommunicationStartFields) == 37);

// Peers read the failed MID first, then the code.
constexpr std::array<FieldRow<CommandErrorReply>, 2> kCommandErrorFields{{
    {0, "failed_mid", 4, Writer::Number, [](const CommandErrorReply& m) { return number(m.failed_mid); }},
    {0, "command_error_code", 2, Writer::Number, [](const CommandErrorReply& m) { return number(m.error_code); }},
}};
// The code has two digits, so an error code of 100 or more fails to encode. Error code 4 for MID
// 18 gives the payload "001804".
static_assert(payload_length(kCommandErrorFields) == 6);

constexpr std::array<FieldRow<CommandAccepted>, 1> kCommandAcceptedFields{{
    {0, "accepted_mid", 4, Writer::Number, [](const CommandAccepted& m) { return number(m.accepted_mid); }},
}};
static_assert(payload_length(kCommandAcceptedFields) == 4);

// A keep-alive has no fields, but it still has a table so that it takes the same path as the
// others. Its frame is the header and the NUL, 21 bytes.
constexpr std::array<FieldRow<KeepAliveMessage>, 0> kKeepAliveFields{};
static_assert(payload_length(kKeepAliveFields) == 0);

// The count is taken from the same vector as the ids, so the two cannot disagree. No ids give
// "000"; the ids 1 and 12 give "002001012". With 1000 ids or more the count no longer fits its
// three digits and the message is refused before an id is written.
constexpr std::array<FieldRow<PsetIdUploadReply>, 2> kPsetIdUploadFields{{
    {0, "pset_count", 3, Writer::Number, [](const PsetIdUploadReply& m) { return number(m.pset_ids.size()); }},
    {0, "pset_id", 3, Writer::PsetIds,
     [](const PsetIdUploadReply& m) { return FieldValue{.ids = std::span<const std::uint16_t>(m.pset_ids)}; }},
}};
// Only the count is fixed; the full payload is 3 + 3 × count characters, at most 3 + 3 × 999 =
// 3000, well below the frame limit.
static_assert(payload_length(kPsetIdUploadFields) == 3);

// Both rows are bare. An id of 0, the default of PsetSelected, is refused by the PsetId writer, so
// the message can be sent only with a real parameter set.
constexpr std::array<FieldRow<PsetSelected>, 2> kPsetSelectedFields{{
    {0, "pset_id", 3, Writer::PsetId, [](const PsetSelected& m) { return number(m.pset_id); }},
    {0, "timestamp", 19, Writer::Timestamp, [](const PsetSelected& m) { return text(m.change_time); }},
}};
static_assert(payload_length(kPsetSelectedFields) == 22);

// Parameters 1 to 18 in ascending order. Values that ToolData does not carry are constants that
// keep their places. An absent maximum torque is written as 0.0, that is 000000. The texts are not
// cut: a serial of more than 14 characters or a model of more than 12 fails the whole message.
constexpr std::array<FieldRow<ToolData>, 18> kToolDataFields{{
    {1, "tool_serial", 14, Writer::Text, [](const ToolData& m) { return text(m.tool_serial); }},
    constant<ToolData>(2, "tightening_count", 10, Writer::Number, number(0)),
    {3, "timestamp", 19, Writer::Timestamp, [](const ToolData& m) { return text(m.last_calibration_date); }},
    constant<ToolData>(4, "controller_serial", 10, Writer::Text, text("QVXRF")),
    constant<ToolData>(5, "calibration_value", 6, Writer::Number, number(0)),
    {6, "timestamp", 19, Writer::Timestamp, [](const ToolData& m) { return text(m.last_service_date); }},
    constant<ToolData>(7, "service_count", 10, Writer::Number, number(0)),
    constant<ToolData>(8, "tool_type", 2, Writer::Number, number(1)),
    constant<ToolData>(9, "motor_size", 2, Writer::Number, number(0)),
    constant<ToolData>(10, "open_end_data", 3, Writer::Number, number(0)),
    constant<ToolData>(11, "controller_version", 19, Writer::Text, text("QVXRF 1.0")),
    {12, "tool_max_torque", 6, Writer::Torque, [](const ToolData& m) { return real(m.tool_max_torque.value_or(0.0)); }},
    constant<ToolData>(13, "gear_ratio", 6, Writer::Number, number(100)),  // a ratio of 1.00
    constant<ToolData>(14, "tool_full_speed", 6, Writer::Number, number(0)),
    constant<ToolData>(15, "primary_tool", 2, Writer::Number, number(1)),
    {16, "tool_model", 12, Writer::Text, [](const ToolData& m) { return text(m.tool_model); }},
    constant<ToolData>(17, "tool_number", 4, Writer::Number, number(1)),
    {18, "tool_specification", 30, Writer::Text, [](const ToolData& m) { return text(m.tool_specification); }},
}};
// Eighteen parameter numbers make 36 characters and the widths add up to 180.
static_assert(payload_length(kToolDataFields) == 216);

using Result = TighteningResult;
// Parameters 1 to 46 without a gap; the constants fill the places for which TighteningResult has
// no value, so later fields keep their positions. Row order is output order. Any refused value
// fails the whole result, for example a parameter-set id of 0, a batch size of 10000, a negative
// torque or a tool serial longer than 14 characters.
constexpr std::array<FieldRow<Result>, 46> kTighteningResultFields{{
    constant<Result>(1, "cell_id", 4, Writer::Number, number(0)),
    constant<Result>(2, "channel_id", 2, Writer::Number, number(0)),
    constant<Result>(3, "controller_name", 25, Writer::Text, text(kControllerName)),
    constant<Result>(4, "vin", 25, Writer::Text, text("")),
    constant<Result>(5, "job_id", 4, Writer::Number, number(0)),
    {6, "pset_id", 3, Writer::PsetId, [](const Result& r) { return number(r.pset_id); }},
    constant<Result>(7, "strategy", 2, Writer::Number, number(1)),
    constant<Result>(8, "strategy_options", 5, Writer::Number, number(0)),
    {9, "batch_size", 4, Writer::Number, [](const Result& r) { return number(r.batch_size); }},
    {10, "batch_counter", 4, Writer::Number, [](const Result& r) { return number(r.batch_counter); }},
    // The tightening status: 1 for an OK result.
    {11, "", 1, Writer::Status, [](const Result& r) { return number(r.qc_code == 0 ? 1 : 0); }},
    {12, "batch_status", 1, Writer::Number, [](const Result& r) { return number(open_protocol_batch_status(r)); }},
    {13, "torque_status", 1, Writer::Number, [](const Result& r) { return number(r.torque_status); }},
    // A result without an angle has the angle status 255, which peers read as 0.
    {14, "angle_status", 1, Writer::Number,
     [](const Result& r) { return number(r.angle_status == 255 ? 0 : r.angle_status); }},
    constant<Result>(15, "unused_status", 1, Writer::Number, number(0)),
    constant<Result>(16, "unused_status", 1, Writer::Number, number(0)),
    constant<Result>(17, "unused_status", 1, Writer::Number, number(0)),
    constant<Result>(18, "unused_status", 1, Writer::Number, number(0)),
    constant<Result>(19, "unused_status", 1, Writer::Number, number(0)),
    {20, "tightening_error_status", 10, Writer::Number,
     [](const Result& r) { return number(map_tightening_error_status(r.detail_flags)); }},
    {21, "torque_min", 6, Writer::Torque, [](const Result& r) { return real(r.torque_min); }},
    {22, "torque_max", 6, Writer::Torque, [](const Result& r) { return real(r.torque_max); }},
    {23, "torque_target", 6, Writer::Torque, [](const Result& r) { return real(r.torque_target); }},
    {24, "final_torque", 6, Writer::Torque, [](const Result& r) { return real(r.final_torque); }},
    {25, "angle_min", 5, Writer::Angle, [](const Result& r) { return real(r.angle_min); }},
    {26, "angle_max", 5, Writer::Angle, [](const Result& r) { return real(r.angle_max); }},
    {27, "angle_target", 5, Writer::Angle, [](const Result& r) { return real(r.angle_target); }},
    {28, "final_angle", 5, Writer::Angle, [](const Result& r) { return real(r.final_angle); }},
    constant<Result>(29, "unused_angle", 5, Writer::Number, number(0)),
    constant<Result>(30, "unused_angle", 5, Writer::Number, number(0)),
    constant<Result>(31, "unused_angle", 5, Writer::Number, number(0)),
    constant<Result>(32, "unused_current", 3, Writer::Number, number(0)),
    constant<Result>(33, "unused_current", 3, Writer::Number, number(0)),
    constant<Result>(34, "unused_current", 3, Writer::Number, number(0)),
    constant<Result>(35, "unused_torque", 6, Writer::Number, number(0)),
    constant<Result>(36, "unused_torque", 6, Writer::Number, number(0)),
    constant<Result>(37, "unused_torque", 6, Writer::Number, number(0)),
    constant<Result>(38, "unused_torque", 6, Writer::Number, number(0)),
    constant<Result>(39, "unused_torque", 6, Writer::Number, number(0)),
    constant<Result>(40, "unused_torque", 6, Writer::Number, number(0)),
    {41, "tightening_id", 10, Writer::Number, [](const Result& r) { return number(r.tightening_id); }},
    constant<Result>(42, "job_sequence", 5, Writer::Number, number(0)),
    constant<Result>(43, "sync_tightening_id", 5, Writer::Number, number(0)),
    {44, "tool_serial", 14, Writer::Text, [](const Result& r) { return text(r.tool_serial); }},
    {45, "timestamp", 19, Writer::Timestamp, [](const Result& r) { return text(r.result_time); }},
    {46, "timestamp", 19, Writer::Timestamp, [](const Result& r) { return text(r.pset_change_time); }},
}};
// 46 parameter numbers make 92 characters and the widths add up to 273.
static_assert(payload_length(kTighteningResultFields) == 365);

// Status fields have no name of their own: they cannot fail.
constexpr std::array<FieldRow<AlarmRecord>, 4> kAlarmFields{{
    {1, "alarm_code", 5, Writer::Number, [](const AlarmRecord& a) { return number(a.alarm_code); }},
    {2, "", 1, Writer::Status, [](const AlarmRecord& a) { return number(a.controller_ready); }},
    {3, "", 1, Writer::Status, [](const AlarmRecord& a) { return number(a.tool_ready); }},
    {4, "timestamp", 19, Writer::Timestamp, [](const AlarmRecord& a) { return text(a.time); }},
}};
static_assert(payload_length(kAlarmFields) == 34);

// The one alarm message without parameter numbers: alarm code 42 is the payload "00042".
constexpr std::array<FieldRow<AlarmAcknowledgedOnController>, 1> kAlarmAcknowledgedFields{{
    {0, "alarm_code", 5, Writer::Number, [](const AlarmAcknowledgedOnController& m) { return number(m.alarm_code); }},
}};
static_assert(payload_length(kAlarmAcknowledgedFields) == 5);

// The fields of kAlarmFields moved up by one parameter number, because the alarm status comes
// first. A change to the alarm fields has to be made in both tables.
constexpr std::array<FieldRow<AlarmStatus>, 5> kAlarmStatusFields{{
    {1, "", 1, Writer::Status, [](const AlarmStatus& m) { return number(m.alarm_status); }},
    {2, "alarm_code", 5, Writer::Number, [](const AlarmStatus& m) { return number(m.alarm.alarm_code); }},
    {3, "", 1, Writer::Status, [](const AlarmStatus& m) { return number(m.alarm.controller_ready); }},
    {4, "", 1, Writer::Status, [](const AlarmStatus& m) { return number(m.alarm.tool_ready); }},
    {5, "timestamp", 19, Writer::Timestamp, [](const AlarmStatus& m) { return text(m.alarm.time); }},
}};
static_assert(payload_length(kAlarmStatusFields) == 37);

// The MID and header revision of each message kind, in the order of OpenProtocolMessage's alternatives.
struct MessageHeaderRow {
  // Sent as it stands in the table; the message itself has no say in the revision of its header.
  std::uint16_t mid;
  std::uint16_t revision;
};
constexpr std::array<MessageHeaderRow, 11> kMessageHeaders{{
    {2, 1},     // CommunicationStartAcknowledge
    {4, 1},     // CommandErrorReply
    {5, 1},     // CommandAccepted
    {9999, 1},  // KeepAliveMessage
    {11, 1},    // PsetIdUploadReply
    {15, 1},    // PsetSelected
    {41, 6},    // ToolData
    {61, 2},    // LastTighteningResult
    {71, 2},    // Alarm
    {74, 2},    // AlarmAcknowledgedOnController
    {76, 2},    // AlarmStatus
}};
// Checks the count only. The rows are picked by the variant's index, so a reordering of
// OpenProtocolMessage that is not repeated in kMessageHeaders would send payloads under the wrong
// MID and still compile.
static_assert(kMessageHeaders.size() == std::variant_size_v<OpenProtocolMessage>);

// Repeated from the result's row in kMessageHeaders for the error that refuses another revision.
constexpr std::uint16_t kLastTighteningResultMid = 61;
// Must equal the revision in the result's row of kMessageHeaders: this one decides which results
// are accepted, that one is written into the header.
constexpr std::uint16_t kEncodedResultRevision = 2;

// Hands one value to the writer that its row names and passes the writer's error on. Apart from
// PsetIds, a refused field leaves the payload as it was.
std::expected<void, OpenProtocolMessageError> write_field(std::string& payload, std::uint8_t parameter,
                                                          std::string_view name, std::size_t width, Writer writer,
                                                          const FieldValue& value) {
  const bool bare = parameter == 0;
  switch (writer) {
    case Writer::Number:
      return bare ? format_open_protocol_fixed_number(payload, value.number, width, name)
                  : encode_open_protocol_number_field(payload, parameter, value.number, width, name);
    case Writer::Torque:
      return encode_open_protocol_torque_field(payload, parameter, value.real, name);
    // The flattened value becomes an optional again, because the writer itself decides how an
    // absent angle looks.
    case Writer::Angle:
      return encode_open_protocol_angle_field(payload, parameter,
                                              value.present ? std::optional<double>(value.real) : std::nullopt, name);
    case Writer::Text:
      return encode_open_protocol_text_field(payload, parameter, value.text, width, name);
    case Writer::Timestamp:
      return bare ? append_open_protocol_timestamp(payload, value.text)
                  : encode_open_protocol_timestamp_field(payload, parameter, value.text);
    // This writer gets no width and reports no error. The rows count one character for the value,
    // so it should be a single digit, as the 0 and 1 of the ready flags are.
    case Writer::Status:
      encode_open_protocol_status_field(payload, parameter, static_cast<std::uint8_t>(value.number));
      return {};
    case Writer::PsetId: {
      if (bare) return encode_open_protocol_pset_id(payload, value.number);
      // The parameter number goes first and is taken back when the id is refused, so that a failure writes nothing.
      const std::size_t before = payload.size();
      payload.push_back(static_cast<char>('0' + parameter / 10));
      payload.push_back(static_cast<char>('0' + parameter % 10));
      // For parameter 6 and id 7 the payload gains "06" and then "007".
      auto written = encode_open_protocol_pset_id(payload, value.number);
      if (!written) payload.resize(before);
      return written;
    }
    // The ids follow each other without a separator or number. If a later id is 0 or above 999,
    // those before it stay in the payload; encode_open_protocol_message clears the buffer on that
    // failure.
    case Writer::PsetIds:
      for (const std::uint16_t id : value.ids) {
        if (auto written = encode_open_protocol_pset_id(payload, id); !written) return written;
      }
      return {};
  }
  // No enumerator gets here, since each case above returns; the statement gives the function a
  // result on every path.
  return {};
}

// Writes the rows in table order and stops at the first failure, so the error is that of the
// earliest bad field. The fields before it remain in the payload, and the caller has to discard
// them.
template <class Record, std::size_t N>
std::expected<void, OpenProtocolMessageError> write_fields(std::string& payload,
                                                           const std::array<FieldRow<Record>, N>& rows,
                                                           const Record& record) {
  for (const FieldRow<Record>& row : rows) {
    // The value may be a view into the record, so it is read and written within the same step.
    const FieldValue value = row.read != nullptr ? row.read(record) : row.fixed;
    if (auto written = write_field(payload, row.parameter, row.name, row.width, row.writer, value); !written)
      return written;
  }
  return {};
}

// Picks the field table by the message's type at compile time. A table whose record type does not
// match the message would not compile. The two wrapper messages pass on their inner record, so the
// tables read TighteningResult and AlarmRecord directly.
std::expected<void, OpenProtocolMessageError> write_payload(std::string& payload, const OpenProtocolMessage& message) {
  return std::visit(
      [&payload](const auto& m) -> std::expected<void, OpenProtocolMessageError> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CommunicationStartAcknowledge>) {
          return write_fields(payload, kCommunicationStartFields, m);
        } else if constexpr (std::is_same_v<M, CommandErrorReply>) {
          return write_fields(payload, kCommandErrorFields, m);
        } else if constexpr (std::is_same_v<M, CommandAccepted>) {
          return write_fields(payload, kCommandAcceptedFields, m);
        } else if constexpr (std::is_same_v<M, KeepAliveMessage>) {
          return write_fields(payload, kKeepAliveFields, m);
        } else if constexpr (std::is_same_v<M, PsetIdUploadReply>) {
          return write_fields(payload, kPsetIdUploadFields, m);
        } else if constexpr (std::is_same_v<M, PsetSelected>) {
          return write_fields(payload, kPsetSelectedFields, m);
        } else if constexpr (std::is_same_v<M, ToolData>) {
          return write_fields(payload, kToolDataFields, m);
        } else if constexpr (std::is_same_v<M, LastTighteningResult>) {
          // Only the second revision of the result is written; another is refused before any field.
          if (m.result.revision != kEncodedResultRevision)
            return std::unexpected(
                OpenProtocolMessageError::unsupported_revision(kLastTighteningResultMid, m.result.revision));
          return write_fields(payload, kTighteningResultFields, m.result);
        } else if constexpr (std::is_same_v<M, Alarm>) {
          return write_fields(payload, kAlarmFields, m.alarm);
        } else if constexpr (std::is_same_v<M, AlarmAcknowledgedOnController>) {
          return write_fields(payload, kAlarmAcknowledgedFields, m);
        } else {
          // The last branch takes whatever is left, so a type newly added to the variant stops the
          // build here until it has a branch of its own.
          static_assert(std::is_same_v<M, AlarmStatus>);
          return write_fields(payload, kAlarmStatusFields, m);
        }
      },
      message);
}

}  // namespace

// The checks run from MID to revision to payload, and the first that fails decides the error: an
// unknown MID with a bad payload is reported as an unsupported MID. Only the frame's MID, revision
// and payload are looked at; sequence number, station and no-ack flag are left to the caller.
std::expected<OpenProtocolRequest, OpenProtocolMessageError> decode_open_protocol_request(
    const OpenProtocolFrame& frame) {
  const std::uint16_t mid = frame.header.mid;
  const RequestRow* row = find_request(mid);
  if (row == nullptr) return std::unexpected(OpenProtocolMessageError::unsupported_mid(mid));
  const std::uint16_t revision = frame.header.revision;
  if (revision < row->lowest_revision || revision > row->highest_revision)
    return std::unexpected(OpenProtocolMessageError::unsupported_revision(mid, revision));
  OpenProtocolRequest request{.kind = row->kind};
  if (row->payload == RequestPayload::PsetId) {
    auto id = parse_open_protocol_pset_payload(frame);
    if (!id) return std::unexpected(id.error());
    request.pset_id = *id;
  } else if (!frame.payload.empty()) {
    return std::unexpected(OpenProtocolMessageError::invalid_payload(mid));
  }
  // Other kinds keep revision 1 even when the frame had a higher one: an alarm subscription with
  // revision 2 is accepted and returned with revision 1.
  if (row->kind == Kind::LastResultSubscribe) request.revision = revision;
  return request;
}

// Reads the three-digit id of the SelectPset and ResetBatch requests. The length is tested first,
// so "18" or "0018" is an invalid payload for the frame's MID, whereas "0a8" is a numeric error
// naming the field.
std::expected<std::uint16_t, OpenProtocolMessageError> parse_open_protocol_pset_payload(
    const OpenProtocolFrame& frame) {
  const std::string_view payload = frame.payload;
  if (payload.size() != 3) return std::unexpected(OpenProtocolMessageError::invalid_payload(frame.header.mid));
  std::uint16_t id = 0;
  for (const char c : payload) {
    if (c < '0' || c > '9')
      return std::unexpected(OpenProtocolMessageError::field_error(InvalidNumericField, "pset_id"));
    // "042" goes through 0, 4 and 42. Three digits give at most 999, so the cast loses nothing.
    id = static_cast<std::uint16_t>(id * 10 + (c - '0'));
  }
  // "000" has the right form, but ids start at 1, and 0 in a request means that it carries no id.
  if (id == 0) return std::unexpected(OpenProtocolMessageError::field_error(FieldOutOfRange, "pset_id"));
  return id;
}

// The kind's number is the row index, which the assertion on the table order guarantees. A number
// outside the enum makes at() throw std::out_of_range.
std::uint16_t open_protocol_request_mid(OpenProtocolRequestKind kind) {
  return kRequests.at(static_cast<std::size_t>(kind)).mid;
}

// Builds the frame in the caller's buffer, replacing what it held, so a buffer kept between calls
// can reuse its memory. For CommandAccepted with MID 18 the payload is "0018", the declared length
// 24 and the frame 25 bytes with its NUL. On any failure the buffer is left empty.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_message(const OpenProtocolMessage& message,
                                                                           std::string& frame) {
  // The payload is written after 20 placeholder characters, over which the frame's header is then written.
  frame.assign(kOpenProtocolHeaderLength, ' ');
  if (auto written = write_payload(frame, message); !written) {
    // Removes the placeholders and whatever fields were written before the failing one, so that no
    // partial frame can be sent.
    frame.clear();
    return written;
  }
  const MessageHeaderRow& row = kMessageHeaders.at(message.index());
  // The fields not named keep their defaults: no-ack off, and the station, spindle, sequence and
  // message number fields blank. The default length does not matter, since it is written from the
  // payload's size.
  const OpenProtocolHeader header{.mid = row.mid, .revision = row.revision};
  // Comes last because the header holds the length, which is known only once the payload is
  // complete. The codec's error is converted to a message error; the buffer has already been
  // emptied by then.
  if (auto finished = finish_open_protocol_frame(header, frame); !finished) return std::unexpected(finished.error());
  return {};
}

// The same encoding into a new string, for callers that keep no buffer.
std::expected<std::string, OpenProtocolMessageError> encode_open_protocol_message(const OpenProtocolMessage& message) {
  std::string frame;
  if (auto encoded = encode_open_protocol_message(message, frame); !encoded) return std::unexpected(encoded.error());
  return frame;
}

// Spreads the result's flags over the bits of the error status that peers read. Flags 0 and 2
// (0x05) set bits 14 and 1: 16384 + 2 = 16386, sent as "0000016386". No flag gives 0, and with 23
// as the highest bit the number always fits its ten digits.
std::uint32_t map_tightening_error_status(std::uint8_t detail_flags) {
  // Flag bit i of the result → bit kStatusBits[i] of the status; flag bit 7 has no status bit.
  constexpr std::array<std::uint8_t, 7> kStatusBits{14, 2, 1, 3, 17, 23, 18};
  std::uint32_t status = 0;
  for (std::size_t flag = 0; flag < kStatusBits.size(); ++flag) {
    if ((detail_flags >> flag) & 1U) status |= std::uint32_t{1} << kStatusBits[flag];
  }
  return status;
}

// The order of the tests matters: without a batch the answer is 2 even for a failed tightening,
// and a result that is not OK gives 0 whatever the counter says. With a batch size of 5, an OK
// result at counter 3 gives 3, and at counter 5 or above 1.
std::uint8_t open_protocol_batch_status(const TighteningResult& result) {
  if (result.batch_size == 0) return 2;  // no batch
  if (result.qc_code != 0) return 0;
  if (result.batch_counter < result.batch_size) return 3;  // running
  return 1;                                                // complete
}

}  // namespace kestrane::open_protocol
