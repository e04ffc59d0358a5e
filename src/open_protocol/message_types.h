#pragma once

// The Open Protocol messages as values: the requests a line controller sends (decoded from its frames) and the
// messages the server sends (encoded into frames by the message layer). Only the data lives here, so the
// controller and the session can build and read messages without the codec.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrane::open_protocol {

// The request kinds, numbered as the server's request table lists them; the numbers are what the controller's
// forwarded commands carry.
enum class OpenProtocolRequestKind : std::uint16_t {
  CommunicationStart = 0,
  CommunicationStop = 1,
  KeepAlive = 2,
  PsetIdUploadRequest = 3,
  PsetSelectedSubscribe = 4,
  PsetSelectedAcknowledge = 5,
  PsetSelectedUnsubscribe = 6,
  SelectPset = 7,
  ResetBatch = 8,
  ToolDataUploadRequest = 9,
  DisableTool = 10,
  EnableTool = 11,
  LastResultSubscribe = 12,
  LastResultAcknowledge = 13,
  LastResultUnsubscribe = 14,
  AlarmSubscribe = 15,
  AlarmAcknowledge = 16,
  AlarmUnsubscribe = 17,
  AlarmAcknowledgedOnControllerAcknowledge = 18,
  AlarmStatusAcknowledge = 19,
};

// One decoded request: its kind, the parameter-set id of SelectPset and ResetBatch (1 to 999, else 0) and the
// frame's revision for LastResultSubscribe (the revision of the results sent under it; else 1).
struct OpenProtocolRequest {
  OpenProtocolRequestKind kind = OpenProtocolRequestKind::KeepAlive;
  std::uint16_t pset_id = 0;
  std::uint16_t revision = 1;

  bool operator==(const OpenProtocolRequest&) const = default;
};

// The outgoing messages, one type each.
struct CommunicationStartAcknowledge {
  bool operator==(const CommunicationStartAcknowledge&) const = default;
};

struct CommandErrorReply {
  std::uint16_t error_code = 0;
  std::uint16_t failed_mid = 0;

  bool operator==(const CommandErrorReply&) const = default;
};

struct CommandAccepted {
  std::uint16_t accepted_mid = 0;

  bool operator==(const CommandAccepted&) const = default;
};

struct KeepAliveMessage {
  bool operator==(const KeepAliveMessage&) const = default;
};

struct PsetIdUploadReply {
  std::vector<std::uint16_t> pset_ids;

  bool operator==(const PsetIdUploadReply&) const = default;
};

struct PsetSelected {
  std::uint16_t pset_id = 0;
  std::string change_time;  // 19 characters, as format_open_protocol_timestamp writes them

  bool operator==(const PsetSelected&) const = default;
};

struct ToolData {
  std::optional<double> tool_max_torque;  // newton metres
  std::string tool_serial;
  std::string tool_model;
  std::string tool_specification;
  std::string last_calibration_date;  // 19 characters
  std::string last_service_date;      // 19 characters

  bool operator==(const ToolData&) const = default;
};

struct TighteningResult {
  std::uint16_t revision = 2;  // the subscription's revision; only 2 is encoded
  std::uint16_t pset_id = 0;
  std::uint16_t batch_size = 0;  // 0 while no batch is active
  std::uint16_t batch_counter = 0;
  std::uint8_t qc_code = 0;        // 0 OK, 1 NOK, 2 REHIT
  std::uint8_t torque_status = 0;  // 0 below, 1 within, 2 above the limits
  std::uint8_t angle_status = 0;   // as torque_status; 255 without an angle
  std::uint8_t detail_flags = 0;   // bit 0 torque low .. bit 6 data invalid
  double torque_min = 0.0;
  double torque_max = 0.0;
  double torque_target = 0.0;
  double final_torque = 0.0;
  std::optional<double> angle_min;
  std::optional<double> angle_max;
  std::optional<double> angle_target;
  std::optional<double> final_angle;
  std::uint64_t tightening_id = 0;
  std::string tool_serial;
  std::string result_time;       // 19 characters
  std::string pset_change_time;  // 19 characters

  bool operator==(const TighteningResult&) const = default;
};

struct LastTighteningResult {
  TighteningResult result;

  bool operator==(const LastTighteningResult&) const = default;
};

struct AlarmRecord {
  std::uint32_t alarm_code = 0;
  std::uint8_t controller_ready = 0;  // 0 or 1
  std::uint8_t tool_ready = 0;        // 0 or 1
  std::string time;                   // 19 characters

  bool operator==(const AlarmRecord&) const = default;
};

struct Alarm {
  AlarmRecord alarm;

  bool operator==(const Alarm&) const = default;
};

struct AlarmAcknowledgedOnController {
  std::uint32_t alarm_code = 0;

  bool operator==(const AlarmAcknowledgedOnController&) const = default;
};

struct AlarmStatus {
  std::uint8_t alarm_status = 0;  // 0 no alarm active, 1 an alarm active
  AlarmRecord alarm;

  bool operator==(const AlarmStatus&) const = default;
};

using OpenProtocolMessage =
    std::variant<CommunicationStartAcknowledge, CommandErrorReply, CommandAccepted, KeepAliveMessage, PsetIdUploadReply,
                 PsetSelected, ToolData, LastTighteningResult, Alarm, AlarmAcknowledgedOnController, AlarmStatus>;

}  // namespace kestrane::open_protocol
