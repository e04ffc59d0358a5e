#include "rf/rf_errors.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/error_table.h"
#include "sensors/sensor_registry.h"

namespace kestrane::rf {

namespace {

using base::CommandErrorKind;
using enum RfErrorKind;

constexpr CommandErrorKind kInvalid = CommandErrorKind::DeviceInvalid;
constexpr CommandErrorKind kNotConnected = CommandErrorKind::DeviceNotConnected;
constexpr CommandErrorKind kIndicatorFailed = CommandErrorKind::IndicatorCommandFailed;
// The receivers' and the work start's own refusals: the answer's fixed message hides them, the diagnostics show them.
constexpr CommandErrorKind kHidden = CommandErrorKind::DeviceUnavailable;

// The family's texts, byte for byte. The kinds whose answer has a fixed message (a write failure, a timeout, an
// indicator failure, an unavailable service) keep their text as the answer's internal detail.
constexpr base::KindTable<RfErrorKind, kRfErrorKindCount> kRfErrors{{{
    {WorkSensorNotFound, CommandErrorKind::DeviceNotFound, "找不到目前工作設定使用的感測器。"},
    {ConnectReceiverFirst, kNotConnected, "請先連線 RF 接收器。"},
    {SensorIdRequired, kInvalid, "傳感器 ID 不可為空。"},
    {ReceiverGone, kNotConnected, "RF 接收器連線已不存在。"},
    {SensorChannelInvalid, kInvalid, "目前感測器頻道無效。"},
    {IndicatorPortRequired, kInvalid, "請先選擇指示燈 COM 通訊埠。"},
    {HostIdInvalid, kInvalid, "主機 ID 必須包含四個十六進位位元組。"},
    {SensorSerialInvalid, kInvalid, "目前感測器序號無效，請重新配對後再開始工作。"},
    {TargetAngleOutOfRange, CommandErrorKind::WorkSettingsInvalid, "目標角度必須在 1 到 360 度之間。"},
    {ConnectReceiverBeforeLink, kNotConnected, "請先連線 RF 接收器，再送出 LINK。"},
    {ActiveReceiverGone, kNotConnected, "作用中的 RF 接收器連線已不存在。"},
    {ConnectReceiverBeforePairing, kNotConnected, "請先連線 RF 接收器，再送出配對。"},
    {ConnectReceiverBeforeStart, kNotConnected, "請先連線 RF 接收器，再開始工作。"},
    {ConnectReceiverBeforeStop, kNotConnected, "請先連線 RF 接收器，再停止工作。"},
    {NoCandidatePorts, CommandErrorKind::DeviceNotFound, "找不到可用的 RF 接收器 COM 通訊埠。"},
    {ReceiverNotFound, CommandErrorKind::DeviceNotFound, "找不到 RF 接收器，請確認已連接並保持通電。"},
    {RfDisconnected, kNotConnected, "RF 接收器已中斷，請重新偵測後再開始工作。"},
    {TargetTorqueOutOfRange, CommandErrorKind::WorkSettingsInvalid,
     "目標扭矩必須在傳感器 {} ({}) 規格的 10% 到 100% 範圍內（{} 到 {} Nm）。"},
    {PairingChannelOutOfRange, kInvalid, "配對頻道必須介於 03 到 62。"},
    {IndicatorActionUnsupported, kInvalid, "不支援的指示燈指令：{}。"},
    {IndicatorPortNotFound, CommandErrorKind::DeviceNotFound, "找不到指示燈通訊埠 {}，請確認裝置已連接。"},
    {ReceiverNotDetected, CommandErrorKind::DeviceBusy, "RF 接收器 {} 尚未偵測或已被占用。"},
    {ReceiverAlreadyRetained, CommandErrorKind::DeviceAlreadyRetained, "RF 接收器 {} 已經保留連線。"},
    {IndicatorOpenFailed, kIndicatorFailed, "無法開啟指示燈通訊埠 {}：{}"},
    {IndicatorWriteFailed, kIndicatorFailed, "指示燈指令寫入失敗：{}"},
    {IndicatorFlushFailed, kIndicatorFailed, "指示燈指令送出失敗：{}"},
    {ActivationChanged, kHidden, "RF 接收器連線已變更，已取消啟用。"},
    {LinkProbeChanged, kHidden, "RF 接收器連線已變更，已取消 LINK。"},
    {PairingPendingLink, kHidden, "RF 配對尚未完成，不可插入 LINK。"},
    {BoundReceiverGone, kHidden, "原 RF 接收器連線已不存在，已取消工作啟動。"},
    {ReceiverSwitched, kHidden, "RF 接收器已切換，已取消原工作啟動。"},
    {StopReceiverGone, kHidden, "原 RF 接收器連線已不存在，無法確認工作已停止。"},
    {StartStoppedOrReplaced, kHidden, "RF 工作啟動已被停止或取代。"},
    {ContextCounterExhausted, kHidden, "RF work context counter is exhausted"},
    {ScanBusy, kHidden, "RF scan is already in progress or unavailable."},
    {ScanChanged, kHidden, "RF scan was cancelled or the receiver changed."},
    {ScanCancelled, kHidden, "RF scan was cancelled."},
    {TorqueUnitUnsupported, kHidden, "不支援的扭矩單位：{}。"},
    {TargetSensorNotFound, kHidden, "找不到傳感器：{}。"},
    {SensorCapacityInvalid, kHidden, "傳感器 {} ({}) 的規格無效。"},
    {PlcTorqueUnitUnsupported, kHidden, "PLC 不支援扭矩單位：{}。"},
    {BatchIdRequired, kHidden, "請選擇批次 ID。"},
    {BatchSetupIncomplete, kHidden, "批次作業設定尚未完成。"},
    {BatchFinished, kHidden, "批次作業已完成，沒有可啟動的步驟。"},
    {BatchUnsupportedMode, kHidden, "批次作業包含不支援的工作模式。"},
    {TorqueSensorRequired, kHidden, "請選擇扭矩感測器。"},
    {TargetTorqueRequired, kHidden, "請輸入目標扭矩。"},
    {TorqueUnitRequired, kHidden, "請選擇扭矩單位。"},
    {TargetAngleRequired, kHidden, "請輸入目標角度。"},
    {StepRatioNotPositive, kHidden, "扭矩比必須大於 0。"},
    {EndWorkFirst, kHidden, "請先結束工作階段並連線 RF 接收器，再切換感測器。"},
    {LinkReceiverInactive, kHidden, "Sensor LINK receiver is no longer active."},
    {LinkSessionChanged, kHidden, "Sensor LINK receiver session changed or PAIR is pending."},
    {LinkCancelled, kHidden, "Sensor LINK was cancelled."},
    {SavedSensorGone, kHidden, "Saved sensor no longer exists."},
    {SavedSensorChannelInvalid, kHidden, "Saved sensor channel is invalid."},
    {SavedSensorIncomplete, kHidden, "Saved sensor identity is incomplete; pair the sensor first."},
    {SavedSensorChanged, kHidden, "Saved sensor identity changed during LINK."},
    {LinkBindingChanged, kHidden, "Sensor LINK binding changed or was cancelled."},
    {LinkStopRejected, kHidden, "Sensor LINK background STOP rejected: 0x{}."},
    {LinkAckRejected, kHidden, "Sensor LINK ACK rejected: 0x{}."},
    {LinkProbePending, kHidden, "RF LINK probe is already pending."},
    {LinkCommandBusy, kHidden, "RF command is busy; sensor LINK was not sent."},
    // The two waits that run out were always answered as timeouts; they keep that answer.
    {LinkResponseTimedOut, CommandErrorKind::DeviceTimeout, "Sensor LINK response timeout."},
    {LinkStopTimedOut, CommandErrorKind::DeviceTimeout, "Sensor LINK background STOP response timeout."},
    {ToolInfoWhileDisconnected, kHidden, "RF connection is disconnected; ignoring ToolInfo."},
    {ToolInfoInactiveReceiver, kHidden, "ToolInfo belongs to an inactive RF receiver."},
    {ToolInfoExpiredSession, kHidden, "ToolInfo belongs to an expired RF session."},
    {PairingChannelMismatch, kHidden, "PAIRING_CHANNEL_MISMATCH expected={} tool_info={}"},
    {SamplingBeforeBinding, kHidden, "Background sampling must stop before accepting a new sensor binding."},
    // A pairing request that runs out was always answered as a timeout, at whichever step it ran out.
    {LateToolInfo, CommandErrorKind::DeviceTimeout,
     "RF pairing response timeout or request failed; ignoring late ToolInfo."},
    {CompletionNotSent, CommandErrorKind::DeviceTimeout, "RF pairing response timeout; completion was not sent."},
    {CompletionAckTimedOut, CommandErrorKind::DeviceTimeout, "RF pairing response timeout during completion ACK."},
    {CompletionNotPersisted, CommandErrorKind::DeviceTimeout,
     "RF pairing response timeout; completion was not persisted."},
    {PersistenceRolledBack, CommandErrorKind::DeviceTimeout,
     "RF pairing response timeout; persistence was rolled back."},
    {PairingTimedOut, CommandErrorKind::DeviceTimeout, "RF pairing response timeout."},
    {PairingPending, kHidden, "RF PAIR is already pending."},
    {PairWriteTimedOut, CommandErrorKind::DeviceTimeout, "RF pairing response timeout during PAIR write."},
    {PairingCancelled, kHidden, "RF pairing request was canceled."},
    {LinkAlreadyPending, kHidden, "Sensor LINK is already pending."},
    {NoPendingLink, kHidden, "No pending sensor LINK."},
    // A ToolInfo after the deadline was always answered as a timeout.
    {LinkToolInfoTimedOut, CommandErrorKind::DeviceTimeout, "Sensor LINK ToolInfo timeout."},
    {LinkIdentityMismatch, kHidden, "Sensor LINK ToolInfo identity mismatch."},
    {ProbeCancelled, kHidden, "RF LINK probe was cancelled."},
    {ProbeInProgress, kHidden, "RF LINK probe is already in progress for {}."},
    {StartWorkRejected, kHidden, "RF command 0x{} was rejected with error 0x{}."},
    {StartWorkUnanswered, kHidden, "RF command 0x{} was sent {} times without an ACK."},
    {ShortWrite, CommandErrorKind::DeviceWriteFailed, "failed to write whole buffer"},
    {LinkResponseTimeout, CommandErrorKind::DeviceTimeout, "RF LINK response timeout on {}."},
    {WorkProfileUnsupported, kHidden, "Unsupported work profile."},
    {WorkModeCodeUnsupported, kHidden, "Unsupported work mode code: 0x{}."},
    {PortListingUnavailable, kHidden, "serial port listing is not available"},
    {BatchTransactionFailed, kHidden, "SQLite: {}"},
    {BatchActivationRefused, kHidden, "{}"},
    {FaultWorkerDisconnected, kHidden, "Tool fault persistence worker is disconnected"},
    {FaultWorkerGoneWhileWaiting, kHidden, "Tool fault persistence worker disconnected while waiting for capacity"},
    {MultiplierGlobalSegment, kHidden, "全域倍力器開啟時段數必須為 1 到 3。"},
    {MultiplierGlobalTorqueRatio, kHidden, "全域倍力器總扭矩比必須大於 0。"},
    {MultiplierGlobalGearRatio, kHidden, "全域倍力器總齒輪比必須大於 0。"},
    {MultiplierOverrideTorqueRatio, kHidden, "倍力器扭矩比必須是大於 0 的有限數值"},
    {MultiplierOverrideGearRatio, kHidden, "倍力器齒輪比必須是大於 0 的有限數值"},
    {SampleGapUnrefreshed, kHidden,
     "距離上一筆 TorqueSample 抵達已過 {}ms（本次處理耗時 {}ms，本次連線尚未重新斷言過 DTR/RTS）"},
    {SampleGapRefreshed, kHidden,
     "距離上一筆 TorqueSample 抵達已過 {}ms（本次處理耗時 {}ms，距離上次 DTR/RTS 重新斷言已過 {}ms）"},
    {FlushGap, kHidden, "距離上次即時樣本 flush 已過 {}ms（本次樣本數：{}）"},
    {RxRateDetail, kHidden,
     "RX_RATE bytes/s={} frames_ok/s={} frames_err/s={}（視窗 {}ms，bytes={} frames_ok={} frames_err={}）"},
    {LockPoisoned, kHidden, "{} lock was poisoned"},
    // A text from outside the program (the operating system's, libserialport's or SQLite's message, a worker's
    // failure), shown as it came; `outside_text_kind` chooses among the three.
    {WriteFailed, CommandErrorKind::DeviceWriteFailed, "{}"},
    {TimedOut, CommandErrorKind::DeviceTimeout, "{}"},
    {Unavailable, CommandErrorKind::DeviceUnavailable, "{}"},
}}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the text, lower-cased, contains "timed out" or "timeout". Only ASCII letters are lower-cased: of the
// characters outside ASCII, only KELVIN SIGN lower-cases to an ASCII letter ('k', in neither word) and CAPITAL I
// WITH DOT ABOVE to 'i' followed by a combining dot, which keeps the 'i' from being followed by 'm' or 'e'; so the
// full Unicode lower-casing finds exactly the same texts.
bool speaks_of_timeout(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return contains(lower, "timed out") || contains(lower, "timeout");
}

// The kinds whose text holds an outside text (SQLite's message, in the first value or inside the controller's text
// there): answered as that text alone would be, so that a database that timed out is still a timeout behind the
// wording around it.
bool wraps_outside_text(RfErrorKind kind) {
  return kind == BatchTransactionFailed || kind == BatchActivationRefused;
}

base::CommandError map_failure(const RfFailure& failure) {
  static const std::string kNone;
  const auto value = [&failure](std::size_t i) -> const std::string& {
    return i < failure.values.size() ? failure.values[i] : kNone;
  };
  if (wraps_outside_text(failure.kind)) {
    return base::CommandError(kRfErrors.row(outside_text_kind(value(0))).answer,
                              kRfErrors.text(failure.kind, value(0)));
  }
  return kRfErrors.map(failure.kind, value(0), value(1), value(2), value(3), value(4), value(5), value(6));
}

template <class... F>
struct FaultVisitor : F... {
  using F::operator()...;
};

bool found_no_row(const db::Error& database) {
  constexpr int kSqliteDone = 101;  // SQLITE_DONE: the statement found no row
  return database.code == kSqliteDone;
}

}  // namespace

RfFault::RfFault(sensors::RqlIdRefusal refused) {
  RfFailure failure = rf_failure(SensorSerialInvalid);
  failure.cause = std::string(sensors::rql_id_refusal_text(refused));
  error = std::move(failure);
}

RfFault work_sensor_fault(db::Error database) {
  if (!found_no_row(database)) return database;
  RfFailure missing = rf_failure(WorkSensorNotFound);
  missing.cause = std::move(database.message);
  return missing;
}

RfErrorKind outside_text_kind(std::string_view text) {
  if (contains(text, "failed to write") || contains(text, "write failed")) return WriteFailed;
  if (speaks_of_timeout(text)) return TimedOut;
  return Unavailable;
}

std::string rf_fault_text(const RfFault& fault) {
  return std::visit(FaultVisitor{
                        [](const db::Error& database) { return database.message; },
                        [](const RfFailure& failure) {
                          return failure.cause.empty() ? map_failure(failure).detail() : failure.cause;
                        },
                        [](const std::string& text) { return text; },
                    },
                    fault.error);
}

base::CommandError map_rf_fault(const RfFault& fault) {
  return std::visit(FaultVisitor{
                        [](const db::Error& database) {
                          if (found_no_row(database)) return map_failure(rf_failure(WorkSensorNotFound));
                          return kRfErrors.map(outside_text_kind(database.message), database.message);
                        },
                        [](const RfFailure& failure) { return map_failure(failure); },
                        [](const std::string& text) { return localize_rf_error_text(text); },
                    },
                    fault.error);
}

base::CommandError localize_rf_error_text(const std::string& text) {
  return kRfErrors.map(outside_text_kind(text), text);
}

}  // namespace kestrane::rf
