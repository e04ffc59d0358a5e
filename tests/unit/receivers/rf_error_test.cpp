// The RF family's error mapping: every kind of the family's table, every text rule in its order with the near misses
// that fall through to a later rule, the database failures, the session errors, and the open command's own mapping.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/rf_pairing.h"
#include "rf/frame_codec.h"
#include "rf/rf_errors.h"
#include "sensors/sensor_registry.h"
#include "work/work_start.h"

namespace kestrane::commands {
namespace {

struct Case {
  std::string text;
  std::string code;
  std::string message;
};

constexpr const char* kWriteFailed = "寫入裝置失敗，請確認接收器連線是否穩定。";
constexpr const char* kTimeout = "裝置回應逾時，請確認接收器連線是否穩定。";
constexpr const char* kIndicatorFailed = "指示燈控制失敗，請檢查 COM 通訊埠與控制器連線。";
constexpr const char* kUnavailable = "裝置服務暫時無法使用。";
constexpr const char* kInvalidSerial = "目前感測器序號無效，請重新配對後再開始工作。";

struct KindCase {
  rf::RfFailure failure;
  std::string code;
  std::string message;
  std::optional<std::string> detail;  // none: the message itself
};

TEST(RfErrorTest, KindsMapThroughTheFamilysTable) {
  using enum rf::RfErrorKind;
  using rf::rf_failure;
  const std::vector<KindCase> cases{
      {rf_failure(WorkSensorNotFound), "device_not_found", "找不到目前工作設定使用的感測器。", std::nullopt},
      {rf_failure(ConnectReceiverFirst), "device_not_connected", "請先連線 RF 接收器。", std::nullopt},
      {rf_failure(SensorIdRequired), "device_invalid", "傳感器 ID 不可為空。", std::nullopt},
      {rf_failure(ReceiverGone), "device_not_connected", "RF 接收器連線已不存在。", std::nullopt},
      {rf_failure(SensorChannelInvalid), "device_invalid", "目前感測器頻道無效。", std::nullopt},
      {rf_failure(IndicatorPortRequired), "device_invalid", "請先選擇指示燈 COM 通訊埠。", std::nullopt},
      {rf_failure(HostIdInvalid), "device_invalid", "主機 ID 必須包含四個十六進位位元組。", std::nullopt},
      {rf_failure(SensorSerialInvalid), "device_invalid", kInvalidSerial, std::nullopt},
      {rf_failure(TargetAngleOutOfRange), "work_settings_invalid", "目標角度必須在 1 到 360 度之間。", std::nullopt},
      {rf_failure(ConnectReceiverBeforeLink), "device_not_connected", "請先連線 RF 接收器，再送出 LINK。",
       std::nullopt},
      {rf_failure(ActiveReceiverGone), "device_not_connected", "作用中的 RF 接收器連線已不存在。", std::nullopt},
      {rf_failure(ConnectReceiverBeforePairing), "device_not_connected", "請先連線 RF 接收器，再送出配對。",
       std::nullopt},
      {rf_failure(ConnectReceiverBeforeStart), "device_not_connected", "請先連線 RF 接收器，再開始工作。",
       std::nullopt},
      {rf_failure(ConnectReceiverBeforeStop), "device_not_connected", "請先連線 RF 接收器，再停止工作。", std::nullopt},
      {rf_failure(NoCandidatePorts), "device_not_found", "找不到可用的 RF 接收器 COM 通訊埠。", std::nullopt},
      {rf_failure(ReceiverNotFound), "device_not_found", "找不到 RF 接收器，請確認已連接並保持通電。", std::nullopt},
      {rf_failure(RfDisconnected), "device_not_connected", "RF 接收器已中斷，請重新偵測後再開始工作。", std::nullopt},
      {rf_failure(TargetTorqueOutOfRange, "RQLA", "1", "1.00", "10.00"), "work_settings_invalid",
       "目標扭矩必須在傳感器 RQLA (1) 規格的 10% 到 100% 範圍內（1.00 到 10.00 Nm）。", std::nullopt},
      {rf_failure(PairingChannelOutOfRange), "device_invalid", "配對頻道必須介於 03 到 62。", std::nullopt},
      {rf_failure(IndicatorActionUnsupported, "BLINK"), "device_invalid", "不支援的指示燈指令：BLINK。", std::nullopt},
      {rf_failure(IndicatorPortNotFound, "COM9"), "device_not_found", "找不到指示燈通訊埠 COM9，請確認裝置已連接。",
       std::nullopt},
      {rf_failure(ReceiverNotDetected, "COM5"), "device_busy", "RF 接收器 COM5 尚未偵測或已被占用。", std::nullopt},
      {rf_failure(ReceiverAlreadyRetained, "COM5"), "device_already_retained", "RF 接收器 COM5 已經保留連線。",
       std::nullopt},
      // The kind decides, whatever words its values hold.
      {rf_failure(ReceiverAlreadyRetained, "COM5 timeout"), "device_already_retained",
       "RF 接收器 COM5 timeout 已經保留連線。", std::nullopt},
      {rf_failure(IndicatorOpenFailed, "COM7", "Permission denied"), "indicator_command_failed", kIndicatorFailed,
       "無法開啟指示燈通訊埠 COM7：Permission denied"},
      {rf_failure(IndicatorWriteFailed, "write failed"), "indicator_command_failed", kIndicatorFailed,
       "指示燈指令寫入失敗：write failed"},
      {rf_failure(IndicatorFlushFailed, "Operation timed out"), "indicator_command_failed", kIndicatorFailed,
       "指示燈指令送出失敗：Operation timed out"},
      {rf_failure(ActivationChanged), "device_unavailable", kUnavailable, "RF 接收器連線已變更，已取消啟用。"},
      {rf_failure(LinkProbeChanged), "device_unavailable", kUnavailable, "RF 接收器連線已變更，已取消 LINK。"},
      {rf_failure(PairingPendingLink), "device_unavailable", kUnavailable, "RF 配對尚未完成，不可插入 LINK。"},
      {rf_failure(BoundReceiverGone), "device_unavailable", kUnavailable, "原 RF 接收器連線已不存在，已取消工作啟動。"},
      {rf_failure(ReceiverSwitched), "device_unavailable", kUnavailable, "RF 接收器已切換，已取消原工作啟動。"},
      {rf_failure(StopReceiverGone), "device_unavailable", kUnavailable,
       "原 RF 接收器連線已不存在，無法確認工作已停止。"},
      {rf_failure(StartStoppedOrReplaced), "device_unavailable", kUnavailable, "RF 工作啟動已被停止或取代。"},
      {rf_failure(ContextCounterExhausted), "device_unavailable", kUnavailable, "RF work context counter is exhausted"},
      {rf_failure(ScanBusy), "device_unavailable", kUnavailable, "RF scan is already in progress or unavailable."},
      {rf_failure(ScanChanged), "device_unavailable", kUnavailable, "RF scan was cancelled or the receiver changed."},
      {rf_failure(ScanCancelled), "device_unavailable", kUnavailable, "RF scan was cancelled."},
      {rf_failure(TorqueUnitUnsupported, "kgf"), "device_unavailable", kUnavailable, "不支援的扭矩單位：kgf。"},
      {rf_failure(TargetSensorNotFound, "s-1"), "device_unavailable", kUnavailable, "找不到傳感器：s-1。"},
      {rf_failure(SensorCapacityInvalid, "RQLA", "1"), "device_unavailable", kUnavailable,
       "傳感器 RQLA (1) 的規格無效。"},
      {rf_failure(PlcTorqueUnitUnsupported, "kgf"), "device_unavailable", kUnavailable, "PLC 不支援扭矩單位：kgf。"},
      {rf_failure(BatchIdRequired), "device_unavailable", kUnavailable, "請選擇批次 ID。"},
      {rf_failure(BatchSetupIncomplete), "device_unavailable", kUnavailable, "批次作業設定尚未完成。"},
      {rf_failure(BatchFinished), "device_unavailable", kUnavailable, "批次作業已完成，沒有可啟動的步驟。"},
      {rf_failure(BatchUnsupportedMode), "device_unavailable", kUnavailable, "批次作業包含不支援的工作模式。"},
      {rf_failure(TorqueSensorRequired), "device_unavailable", kUnavailable, "請選擇扭矩感測器。"},
      {rf_failure(TargetTorqueRequired), "device_unavailable", kUnavailable, "請輸入目標扭矩。"},
      {rf_failure(TorqueUnitRequired), "device_unavailable", kUnavailable, "請選擇扭矩單位。"},
      {rf_failure(TargetAngleRequired), "device_unavailable", kUnavailable, "請輸入目標角度。"},
      {rf_failure(StepRatioNotPositive), "device_unavailable", kUnavailable, "扭矩比必須大於 0。"},
      {rf_failure(EndWorkFirst), "device_unavailable", kUnavailable,
       "請先結束工作階段並連線 RF 接收器，再切換感測器。"},
      {rf_failure(LinkReceiverInactive), "device_unavailable", kUnavailable,
       "Sensor LINK receiver is no longer active."},
      {rf_failure(LinkSessionChanged), "device_unavailable", kUnavailable,
       "Sensor LINK receiver session changed or PAIR is pending."},
      {rf_failure(LinkCancelled), "device_unavailable", kUnavailable, "Sensor LINK was cancelled."},
      {rf_failure(SavedSensorGone), "device_unavailable", kUnavailable, "Saved sensor no longer exists."},
      {rf_failure(SavedSensorChannelInvalid), "device_unavailable", kUnavailable, "Saved sensor channel is invalid."},
      {rf_failure(SavedSensorIncomplete), "device_unavailable", kUnavailable,
       "Saved sensor identity is incomplete; pair the sensor first."},
      {rf_failure(SavedSensorChanged), "device_unavailable", kUnavailable,
       "Saved sensor identity changed during LINK."},
      {rf_failure(LinkBindingChanged), "device_unavailable", kUnavailable,
       "Sensor LINK binding changed or was cancelled."},
      {rf_failure(LinkStopRejected, "02"), "device_unavailable", kUnavailable,
       "Sensor LINK background STOP rejected: 0x02."},
      {rf_failure(LinkAckRejected, "AB"), "device_unavailable", kUnavailable, "Sensor LINK ACK rejected: 0xAB."},
      {rf_failure(LinkProbePending), "device_unavailable", kUnavailable, "RF LINK probe is already pending."},
      {rf_failure(LinkCommandBusy), "device_unavailable", kUnavailable,
       "RF command is busy; sensor LINK was not sent."},
      {rf_failure(LinkResponseTimedOut), "device_timeout", kTimeout, "Sensor LINK response timeout."},
      {rf_failure(LinkStopTimedOut), "device_timeout", kTimeout, "Sensor LINK background STOP response timeout."},
      {rf_failure(ToolInfoWhileDisconnected), "device_unavailable", kUnavailable,
       "RF connection is disconnected; ignoring ToolInfo."},
      {rf_failure(ToolInfoInactiveReceiver), "device_unavailable", kUnavailable,
       "ToolInfo belongs to an inactive RF receiver."},
      {rf_failure(ToolInfoExpiredSession), "device_unavailable", kUnavailable,
       "ToolInfo belongs to an expired RF session."},
      {rf_failure(PairingChannelMismatch, "Some(16)", "17"), "device_unavailable", kUnavailable,
       "PAIRING_CHANNEL_MISMATCH expected=Some(16) tool_info=17"},
      {rf_failure(SamplingBeforeBinding), "device_unavailable", kUnavailable,
       "Background sampling must stop before accepting a new sensor binding."},
      {rf_failure(LateToolInfo), "device_timeout", kTimeout,
       "RF pairing response timeout or request failed; ignoring late ToolInfo."},
      {rf_failure(CompletionNotSent), "device_timeout", kTimeout,
       "RF pairing response timeout; completion was not sent."},
      {rf_failure(CompletionAckTimedOut), "device_timeout", kTimeout,
       "RF pairing response timeout during completion ACK."},
      {rf_failure(CompletionNotPersisted), "device_timeout", kTimeout,
       "RF pairing response timeout; completion was not persisted."},
      {rf_failure(PersistenceRolledBack), "device_timeout", kTimeout,
       "RF pairing response timeout; persistence was rolled back."},
      {rf_failure(PairingTimedOut), "device_timeout", kTimeout, "RF pairing response timeout."},
      {rf_failure(PairingPending), "device_unavailable", kUnavailable, "RF PAIR is already pending."},
      {rf_failure(PairWriteTimedOut), "device_timeout", kTimeout, "RF pairing response timeout during PAIR write."},
      {rf_failure(PairingCancelled), "device_unavailable", kUnavailable, "RF pairing request was canceled."},
      {rf_failure(LinkAlreadyPending), "device_unavailable", kUnavailable, "Sensor LINK is already pending."},
      {rf_failure(NoPendingLink), "device_unavailable", kUnavailable, "No pending sensor LINK."},
      {rf_failure(LinkToolInfoTimedOut), "device_timeout", kTimeout, "Sensor LINK ToolInfo timeout."},
      {rf_failure(LinkIdentityMismatch), "device_unavailable", kUnavailable, "Sensor LINK ToolInfo identity mismatch."},
      {rf_failure(ProbeCancelled), "device_unavailable", kUnavailable, "RF LINK probe was cancelled."},
      {rf_failure(ProbeInProgress, "COM5"), "device_unavailable", kUnavailable,
       "RF LINK probe is already in progress for COM5."},
      {rf_failure(StartWorkRejected, "04", "1A"), "device_unavailable", kUnavailable,
       "RF command 0x04 was rejected with error 0x1A."},
      {rf_failure(StartWorkUnanswered, "04", "3"), "device_unavailable", kUnavailable,
       "RF command 0x04 was sent 3 times without an ACK."},
      {rf_failure(ShortWrite), "device_write_failed", kWriteFailed, "failed to write whole buffer"},
      {rf_failure(LinkResponseTimeout, "COM5"), "device_timeout", kTimeout, "RF LINK response timeout on COM5."},
      {rf_failure(WorkProfileUnsupported), "device_unavailable", kUnavailable, "Unsupported work profile."},
      {rf_failure(WorkModeCodeUnsupported, "04"), "device_unavailable", kUnavailable,
       "Unsupported work mode code: 0x04."},
      {rf_failure(PortListingUnavailable), "device_unavailable", kUnavailable, "serial port listing is not available"},
      // SQLite's message inside the activation's label is answered as that message alone would be.
      {rf_failure(BatchTransactionFailed, "database is locked"), "device_unavailable", kUnavailable,
       "SQLite: database is locked"},
      {rf_failure(BatchTransactionFailed, "busy timeout expired"), "device_timeout", kTimeout,
       "SQLite: busy timeout expired"},
      {rf_failure(BatchTransactionFailed, "disk write failed"), "device_write_failed", kWriteFailed,
       "SQLite: disk write failed"},
      // The controller's refusal of the activation as its table words it; SQLite's message inside it classified.
      {rf_failure(BatchActivationRefused, "批次 ID 不存在"), "device_unavailable", kUnavailable, "批次 ID 不存在"},
      {rf_failure(BatchActivationRefused, "SQLite: busy timeout expired"), "device_timeout", kTimeout,
       "SQLite: busy timeout expired"},
      {rf_failure(FaultWorkerDisconnected), "device_unavailable", kUnavailable,
       "Tool fault persistence worker is disconnected"},
      {rf_failure(FaultWorkerGoneWhileWaiting), "device_unavailable", kUnavailable,
       "Tool fault persistence worker disconnected while waiting for capacity"},
      {rf_failure(MultiplierGlobalSegment), "device_unavailable", kUnavailable, "全域倍力器開啟時段數必須為 1 到 3。"},
      {rf_failure(MultiplierGlobalTorqueRatio), "device_unavailable", kUnavailable, "全域倍力器總扭矩比必須大於 0。"},
      {rf_failure(MultiplierGlobalGearRatio), "device_unavailable", kUnavailable, "全域倍力器總齒輪比必須大於 0。"},
      {rf_failure(MultiplierOverrideTorqueRatio), "device_unavailable", kUnavailable,
       "倍力器扭矩比必須是大於 0 的有限數值"},
      {rf_failure(MultiplierOverrideGearRatio), "device_unavailable", kUnavailable,
       "倍力器齒輪比必須是大於 0 的有限數值"},
      {rf_failure(SampleGapUnrefreshed, "150", "0"), "device_unavailable", kUnavailable,
       "距離上一筆 TorqueSample 抵達已過 150ms（本次處理耗時 0ms，本次連線尚未重新斷言過 DTR/RTS）"},
      {rf_failure(SampleGapRefreshed, "151", "2", "40"), "device_unavailable", kUnavailable,
       "距離上一筆 TorqueSample 抵達已過 151ms（本次處理耗時 2ms，距離上次 DTR/RTS 重新斷言已過 40ms）"},
      {rf_failure(FlushGap, "150", "2"), "device_unavailable", kUnavailable,
       "距離上次即時樣本 flush 已過 150ms（本次樣本數：2）"},
      {rf_failure(RxRateDetail, "2200", "100.0", "1.0", "1000", "2200", "100", "1"), "device_unavailable", kUnavailable,
       "RX_RATE bytes/s=2200 frames_ok/s=100.0 frames_err/s=1.0（視窗 1000ms，bytes=2200 frames_ok=100 frames_err=1）"},
      {rf_failure(LockPoisoned, "Serial connection"), "device_unavailable", kUnavailable,
       "Serial connection lock was poisoned"},
      {rf_failure(WriteFailed, "port write failed: EIO"), "device_write_failed", kWriteFailed,
       "port write failed: EIO"},
      {rf_failure(TimedOut, "Operation timed out"), "device_timeout", kTimeout, "Operation timed out"},
      // A text that reads like one of the family's texts is still what its kind says.
      {rf_failure(Unavailable, "請先連線 RF 接收器。"), "device_unavailable", kUnavailable, "請先連線 RF 接收器。"},
      {rf_failure(Unavailable, ""), "device_unavailable", kUnavailable, ""},
  };
  ASSERT_EQ(cases.size(), rf::kRfErrorKindCount + 5);
  for (const KindCase& c : cases) {
    const auto kind = static_cast<int>(c.failure.kind);
    const base::CommandError error = localize_rf_error(RfError(c.failure));
    EXPECT_EQ(error.code(), c.code) << kind;
    EXPECT_EQ(error.message(), c.message) << kind;
    EXPECT_EQ(error.detail(), c.detail.value_or(c.message)) << kind;
  }
}

// An outside text (the operating system's, libserialport's, SQLite's) is classified by the words it contains.
TEST(RfErrorTest, OutsideTextsAreClassifiedByTheirWords) {
  using enum rf::RfErrorKind;
  const std::vector<std::pair<std::string, rf::RfErrorKind>> cases{
      {"failed to write whole buffer", WriteFailed},
      {"port write failed: EIO", WriteFailed},
      {"failed to write: timed out", WriteFailed},
      {"Failed to write", Unavailable},
      {"Operation TIMED OUT", TimedOut},
      {"TimeOut", TimedOut},
      {"T\u0130MEOUT", Unavailable},
      {"time out", Unavailable},
      {"", Unavailable},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(rf::outside_text_kind(text), kind) << text;
}

// A database failure stays SQLite's until the family maps it: one that found no row (SQLITE_DONE) is the missing
// sensor whatever its message says, any other is its message classified like an outside text. The diagnostics say
// SQLite's message, and so does the read of the work's sensor that names the kind itself.
TEST(RfErrorTest, DatabaseFailuresMapByTheirCode) {
  const std::vector<std::pair<db::Error, Case>> cases{
      {{101, "Query returned no rows"}, {"", "device_not_found", "找不到目前工作設定使用的感測器。"}},
      {{101, "query returned no row"}, {"", "device_not_found", "找不到目前工作設定使用的感測器。"}},
      {{5, "database is locked"}, {"", "device_unavailable", kUnavailable}},
      {{5, "busy timeout expired"}, {"", "device_timeout", kTimeout}},
      // The no-row message under another code is no missing row.
      {{1, "Query returned no rows"}, {"", "device_unavailable", kUnavailable}},
      {{1, "Query returned no rows: write failed"}, {"", "device_write_failed", kWriteFailed}},
  };
  for (const auto& [database, c] : cases) {
    const base::CommandError error = localize_rf_error(RfError(database));
    EXPECT_EQ(error.code(), c.code) << database.message;
    EXPECT_EQ(error.message(), c.message) << database.message;
    EXPECT_EQ(rf::rf_fault_text(rf::RfFault(database)), database.message);
    const rf::RfFault read = rf::work_sensor_fault(database);
    EXPECT_EQ(rf::map_rf_fault(read).code(), c.code) << database.message;
    EXPECT_EQ(rf::rf_fault_text(read), database.message);
  }
}

TEST(RfErrorTest, TextsMapByWordingToTheirKinds) {
  const std::vector<Case> cases{
      // Whole texts, with their replacement message or the text itself.
      // The database's no-row failure reaches the family as the database failure it is: its message is no longer
      // known by its wording.
      {"Query returned no rows", "device_unavailable", kUnavailable},
      {"Query returned no rows ", "device_unavailable", kUnavailable},
      // The work context reports its refusals as kinds: its texts are no longer known by their wording.
      {"Current sensor channel is invalid.", "device_unavailable", kUnavailable},
      // The frame codec reports a refused host id as its kind: its diagnostic text is no longer known by its wording.
      {"Host ID must contain four hexadecimal bytes.", "device_unavailable", kUnavailable},
      {"Host ID must contain four hexadecimal bytes. ", "device_unavailable", kUnavailable},
      // The serial check reports its refusals as kinds, also where the sensor LINK meets them: its texts are no
      // longer known by their wording.
      {"Current sensor serial is not a valid RQL ID.", "device_unavailable", kUnavailable},
      // The work and batch starts take the angle check's refusal as its kind: the check's text is no longer known.
      {"目標角度必須在 1 到 360 度之間。", "device_unavailable", kUnavailable},
      // The work context reports a gone active receiver and a missing receiver as kinds.
      {"作用中的 RF 接收器連線已不存在。", "device_unavailable", kUnavailable},
      {"請先連線 RF 接收器，再開始工作。", "device_unavailable", kUnavailable},
      {"Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work.",
       "device_unavailable", kUnavailable},
      {"rf dongle was not found on any rf candidate serial port.", "device_unavailable", kUnavailable},
      // Texts known by their beginning, kept whole unless a message replaces them.
      // The work start reports a target outside the sensor's range as its kind: the sensor check's text is no longer
      // known by its beginning.
      {"目標扭矩必須在傳感器 RQL-01 的 5 到 100 N·m 之間。", "device_unavailable", kUnavailable},
      {"目標扭矩必須在傳感器 ", "device_unavailable", kUnavailable},
      {"目標扭矩必須在傳感器", "device_unavailable", kUnavailable},
      // The sensor LINK reports a stored channel no PAIR could carry as the codec's kind (see below): the codec's
      // description is no longer known by its beginning, and one that speaks of a timeout is an outside timeout.
      {"PairingChannelOutOfRange(timeout", "device_timeout", kTimeout},
      // The texts of the kinds that their makers report (the receiver's, the indicator's, the auto-detect's, the
      // stop's) are never recognised by their wording; near misses of them neither.
      {"RF 接收器 COM5 尚未偵測或已被占用。", "device_unavailable", kUnavailable},
      {"RF 接收器 COM5 timeout 已經保留連線。", "device_timeout", kTimeout},
      {"RF 接收器 COM5 已經保留連線。 ", "device_unavailable", kUnavailable},
      {"RF 接收器COM5 尚未偵測或已被占用。", "device_unavailable", kUnavailable},
      {"指示燈指令寫入失敗：write failed", "device_write_failed", kWriteFailed},
      {"No serial ports are available for RF dongle auto-detect.", "device_unavailable", kUnavailable},
      // The word rules: writing is case-sensitive and decides before the timeout words, which ignore case.
      {"failed to write whole buffer", "device_write_failed", kWriteFailed},
      {"port write failed: EIO", "device_write_failed", kWriteFailed},
      {"failed to write: timed out", "device_write_failed", kWriteFailed},
      {"Failed to write", "device_unavailable", kUnavailable},
      {"Write Failed", "device_unavailable", kUnavailable},
      {"RF LINK response timeout on COM5.", "device_timeout", kTimeout},
      {"Operation TIMED OUT", "device_timeout", kTimeout},
      {"TimeOut", "device_timeout", kTimeout},
      {"Background worker join failed: timed out", "device_timeout", kTimeout},
      // U+0130 lower-cases to "i" and a combining dot, so it never spells the word.
      {"T\u0130MEOUT", "device_unavailable", kUnavailable},
      {"time out", "device_unavailable", kUnavailable},
      // Everything else hides its text.
      {"Serial connection lock was poisoned", "device_unavailable", kUnavailable},
      {"Background worker join failed: worker panicked", "device_unavailable", kUnavailable},
      {"", "device_unavailable", kUnavailable},
  };
  for (const Case& c : cases) {
    const base::CommandError error = localize_rf_error(RfError(c.text));
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
  }
}

TEST(RfErrorTest, FixedMessageKindsKeepTheIncomingTextAsTheirDetail) {
  for (const char* text : {"port write failed: EIO", "Operation timed out", "Serial connection lock was poisoned"}) {
    const base::CommandError error = localize_rf_error(RfError(std::string(text)));
    EXPECT_EQ(error.detail(), text);
    EXPECT_TRUE(error.retryable()) << text;
  }
  const base::CommandError indicator =
      localize_rf_error(RfError(rf::rf_failure(rf::RfErrorKind::IndicatorWriteFailed, "EIO")));
  EXPECT_EQ(indicator.detail(), "指示燈指令寫入失敗：EIO");
  EXPECT_TRUE(indicator.retryable());
  const base::CommandError channel =
      localize_rf_error(RfError(rf::protocol_failure(rf::PairingChannelOutOfRange{.channel = 2})));
  EXPECT_EQ(channel.kind(), base::CommandErrorKind::DeviceInvalid);
  EXPECT_EQ(channel.detail(), "配對頻道必須介於 03 到 62。");
  const base::CommandError poisoned = localize_rf_error(RfError(rf::lock_poisoned("Serial connection")));
  EXPECT_EQ(poisoned.detail(), "Serial connection lock was poisoned");
  EXPECT_TRUE(poisoned.retryable());
}

// The receivers' refusals that reached the mapping as texts are their kinds now: each kind answers what its text
// was answered with and the diagnostics show what they showed, while the text alone is an outside text like any
// other.
TEST(RfErrorTest, TheReceiversRefusalsAnswerAsTheirFormerTextsDid) {
  struct FormerText {
    std::string text;  // as the maker reported it
    rf::RfFailure failure;
    std::string code;
    std::string message;
    std::string shown;  // what the diagnostics say of the kind
    Case alone;         // the text arriving as a text now
  };
  using enum rf::RfErrorKind;
  using rf::rf_failure;
  const std::string disconnected = "RF connection is disconnected; re-detect the RF dongle before starting work.";
  const std::vector<FormerText> cases{
      {"請先連線 RF 接收器。",
       rf_failure(ConnectReceiverFirst),
       "device_not_connected",
       "請先連線 RF 接收器。",
       "請先連線 RF 接收器。",
       {"", "device_unavailable", kUnavailable}},
      {"RF 接收器連線已不存在。",
       rf_failure(ReceiverGone),
       "device_not_connected",
       "RF 接收器連線已不存在。",
       "RF 接收器連線已不存在。",
       {"", "device_unavailable", kUnavailable}},
      {"請先連線 RF 接收器，再送出 LINK。",
       rf_failure(ConnectReceiverBeforeLink),
       "device_not_connected",
       "請先連線 RF 接收器，再送出 LINK。",
       "請先連線 RF 接收器，再送出 LINK。",
       {"", "device_unavailable", kUnavailable}},
      {"作用中的 RF 接收器連線已不存在。",
       rf_failure(ActiveReceiverGone),
       "device_not_connected",
       "作用中的 RF 接收器連線已不存在。",
       "作用中的 RF 接收器連線已不存在。",
       {"", "device_unavailable", kUnavailable}},
      {"請先連線 RF 接收器，再送出配對。",
       rf_failure(ConnectReceiverBeforePairing),
       "device_not_connected",
       "請先連線 RF 接收器，再送出配對。",
       "請先連線 RF 接收器，再送出配對。",
       {"", "device_unavailable", kUnavailable}},
      {disconnected,
       rf_failure(RfDisconnected),
       "device_not_connected",
       "RF 接收器已中斷，請重新偵測後再開始工作。",
       "RF 接收器已中斷，請重新偵測後再開始工作。",
       {"", "device_unavailable", kUnavailable}},
      {"PairingChannelOutOfRange(70)",
       rf::protocol_failure(rf::PairingChannelOutOfRange{.channel = 70}),
       "device_invalid",
       "配對頻道必須介於 03 到 62。",
       "PairingChannelOutOfRange(70)",
       {"", "device_unavailable", kUnavailable}},
      {"Unsupported work mode code: 0x04.",
       rf_failure(WorkModeCodeUnsupported, "04"),
       "device_unavailable",
       kUnavailable,
       "Unsupported work mode code: 0x04.",
       {"", "device_unavailable", kUnavailable}},
      // A poisoned lock: the answer hides it either way, the detail is the lock's text.
      {"Serial connection lock was poisoned",
       rf::lock_poisoned("Serial connection"),
       "device_unavailable",
       kUnavailable,
       "Serial connection lock was poisoned",
       {"", "device_unavailable", kUnavailable}},
      {"RF receiver state lock was poisoned",
       rf::lock_poisoned("RF receiver state"),
       "device_unavailable",
       kUnavailable,
       "RF receiver state lock was poisoned",
       {"", "device_unavailable", kUnavailable}},
      {"RF receiver registry lock was poisoned",
       rf::lock_poisoned("RF receiver registry"),
       "device_unavailable",
       kUnavailable,
       "RF receiver registry lock was poisoned",
       {"", "device_unavailable", kUnavailable}},
  };
  for (const FormerText& c : cases) {
    const base::CommandError error = localize_rf_error(RfError(c.failure));
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
    EXPECT_EQ(rf::rf_fault_text(rf::RfFault(c.failure)), c.shown) << c.text;
    const base::CommandError alone = localize_rf_error(RfError(c.text));
    EXPECT_EQ(alone.code(), c.alone.code) << c.text;
    EXPECT_EQ(alone.message(), c.alone.message) << c.text;
    EXPECT_EQ(alone.detail(), alone.code() == "device_unavailable" ? c.text : alone.message()) << c.text;
  }
}

// The sensor LINK's, the ACK tracker's, the LINK probe's and the pairing's refusals that reached the mapping as texts
// are their kinds now: each kind answers exactly what its text, classified as an outside text, was answered with
// (code, message, detail, whether to retry), and the diagnostics show the text itself. The timeouts stay timeouts.
TEST(RfErrorTest, TheSensorLinksAndThePairingsRefusalsAnswerAsTheirFormerTextsDid) {
  struct FormerText {
    std::string text;  // as the flow reported it
    rf::RfFailure failure;
    std::string code;
  };
  using enum rf::RfErrorKind;
  using rf::rf_failure;
  const std::vector<FormerText> cases{
      {"請先結束工作階段並連線 RF 接收器，再切換感測器。", rf_failure(EndWorkFirst), "device_unavailable"},
      {"Sensor LINK receiver is no longer active.", rf_failure(LinkReceiverInactive), "device_unavailable"},
      {"Sensor LINK receiver session changed or PAIR is pending.", rf_failure(LinkSessionChanged),
       "device_unavailable"},
      {"Sensor LINK was cancelled.", rf_failure(LinkCancelled), "device_unavailable"},
      {"Saved sensor no longer exists.", rf_failure(SavedSensorGone), "device_unavailable"},
      {"Saved sensor channel is invalid.", rf_failure(SavedSensorChannelInvalid), "device_unavailable"},
      {"Saved sensor identity is incomplete; pair the sensor first.", rf_failure(SavedSensorIncomplete),
       "device_unavailable"},
      {"Saved sensor identity changed during LINK.", rf_failure(SavedSensorChanged), "device_unavailable"},
      {"Sensor LINK binding changed or was cancelled.", rf_failure(LinkBindingChanged), "device_unavailable"},
      {"Sensor LINK background STOP rejected: 0x02.", rf_failure(LinkStopRejected, "02"), "device_unavailable"},
      {"Sensor LINK background STOP rejected: 0xFF.", rf_failure(LinkStopRejected, "FF"), "device_unavailable"},
      {"Sensor LINK ACK rejected: 0x02.", rf_failure(LinkAckRejected, "02"), "device_unavailable"},
      {"Sensor LINK ACK rejected: 0xAB.", rf_failure(LinkAckRejected, "AB"), "device_unavailable"},
      {"RF LINK probe is already pending.", rf_failure(LinkProbePending), "device_unavailable"},
      {"RF command is busy; sensor LINK was not sent.", rf_failure(LinkCommandBusy), "device_unavailable"},
      {"Sensor LINK response timeout.", rf_failure(LinkResponseTimedOut), "device_timeout"},
      {"Sensor LINK background STOP response timeout.", rf_failure(LinkStopTimedOut), "device_timeout"},
      // The pairing's refusals of a ToolInfo and its timeouts, as the waiting PAIR command and the diagnostics got
      // them.
      {"RF connection is disconnected; ignoring ToolInfo.", rf_failure(ToolInfoWhileDisconnected),
       "device_unavailable"},
      {"ToolInfo belongs to an inactive RF receiver.", rf_failure(ToolInfoInactiveReceiver), "device_unavailable"},
      {"ToolInfo belongs to an expired RF session.", rf_failure(ToolInfoExpiredSession), "device_unavailable"},
      {"PAIRING_CHANNEL_MISMATCH expected=Some(16) tool_info=17", rf_failure(PairingChannelMismatch, "Some(16)", "17"),
       "device_unavailable"},
      {"PAIRING_CHANNEL_MISMATCH expected=None tool_info=3", rf_failure(PairingChannelMismatch, "None", "3"),
       "device_unavailable"},
      {"Background sampling must stop before accepting a new sensor binding.", rf_failure(SamplingBeforeBinding),
       "device_unavailable"},
      {"RF pairing response timeout or request failed; ignoring late ToolInfo.", rf_failure(LateToolInfo),
       "device_timeout"},
      {"RF pairing response timeout; completion was not sent.", rf_failure(CompletionNotSent), "device_timeout"},
      {"RF pairing response timeout during completion ACK.", rf_failure(CompletionAckTimedOut), "device_timeout"},
      {"RF pairing response timeout; completion was not persisted.", rf_failure(CompletionNotPersisted),
       "device_timeout"},
      {"RF pairing response timeout; persistence was rolled back.", rf_failure(PersistenceRolledBack),
       "device_timeout"},
      {"RF pairing response timeout.", rf_failure(PairingTimedOut), "device_timeout"},
      // The pairing command's own refusals.
      {"RF PAIR is already pending.", rf_failure(PairingPending), "device_unavailable"},
      {"RF pairing response timeout during PAIR write.", rf_failure(PairWriteTimedOut), "device_timeout"},
      {"RF pairing request was canceled.", rf_failure(PairingCancelled), "device_unavailable"},
      // The ACK tracker's and the LINK probe's refusals, and the START_WORK exchange's.
      {"Sensor LINK is already pending.", rf_failure(LinkAlreadyPending), "device_unavailable"},
      {"No pending sensor LINK.", rf_failure(NoPendingLink), "device_unavailable"},
      {"Sensor LINK ToolInfo timeout.", rf_failure(LinkToolInfoTimedOut), "device_timeout"},
      {"Sensor LINK ToolInfo identity mismatch.", rf_failure(LinkIdentityMismatch), "device_unavailable"},
      {"RF LINK probe was cancelled.", rf_failure(ProbeCancelled), "device_unavailable"},
      {"RF LINK probe is already in progress for /dev/pts/3.", rf_failure(ProbeInProgress, "/dev/pts/3"),
       "device_unavailable"},
      {"RF command 0x04 was rejected with error 0x02.", rf_failure(StartWorkRejected, "04", "02"),
       "device_unavailable"},
      {"RF command 0x04 was rejected with error 0x1A.", rf_failure(StartWorkRejected, "04", "1A"),
       "device_unavailable"},
      {"RF command 0x04 was sent 3 times without an ACK.", rf_failure(StartWorkUnanswered, "04", "3"),
       "device_unavailable"},
  };
  for (const FormerText& c : cases) {
    const base::CommandError error = localize_rf_error(RfError(c.failure));
    const base::CommandError former = rf::localize_rf_error_text(c.text);
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(former.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), former.message()) << c.text;
    EXPECT_EQ(error.detail(), c.text);
    EXPECT_EQ(former.detail(), c.text);
    EXPECT_EQ(error.retryable(), former.retryable()) << c.text;
    EXPECT_EQ(rf::rf_fault_text(rf::RfFault(c.failure)), c.text);
  }
}

// The frame codec's refusals arrive as kinds with the codec's description as their cause: the answer is the kind's,
// as it was when the description was recognised by its wording, and the diagnostics still say the description.
TEST(RfErrorTest, TheFrameCodecsRefusalsAreKindsCausedByTheirDescription) {
  struct CodecCase {
    rf::RfFailure failure;
    std::string code;
    std::string message;
    std::string text;
  };
  const std::vector<CodecCase> cases{
      {rf::parse_host_id("01:02:03").error(), "device_invalid", "主機 ID 必須包含四個十六進位位元組。",
       "Host ID must contain four hexadecimal bytes."},
      {rf::protocol_failure(rf::PairingChannelOutOfRange{.channel = 70}), "device_invalid",
       "配對頻道必須介於 03 到 62。", "PairingChannelOutOfRange(70)"},
      {rf::protocol_failure(rf::PairingChannelOutOfRange{.channel = 2}), "device_invalid",
       "配對頻道必須介於 03 到 62。", "PairingChannelOutOfRange(2)"},
      // Any other codec error is no refusal of the family's: its description stays hidden behind the message.
      {rf::protocol_failure(rf::UnsupportedCommand{.type = 2}), "device_unavailable", kUnavailable,
       "UnsupportedCommand(2)"},
  };
  for (const CodecCase& c : cases) {
    const base::CommandError error = localize_rf_error(RfError(c.failure));
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
    EXPECT_EQ(rf::rf_fault_text(rf::RfFault(c.failure)), c.text);
  }
}

// The serial check's two refusals are the family's kind caused by the check's text, as the work context, the idle
// START, the batch start and the sensor LINK give them: the answer is the one their texts always had, and the
// diagnostics still say the text.
TEST(RfErrorTest, TheSerialChecksRefusalsAreKindsCausedByTheirText) {
  struct SerialCase {
    const char* serial;
    std::string text;
  };
  const std::vector<SerialCase> cases{
      {"", "Current sensor serial is not a valid RQL ID."},
      {"4294967296", "Current sensor serial is not a valid RQL ID."},
      {"DEFAULT-0001",
       "Current sensor serial is not an 8-digit hexadecimal RQL ID; pair the sensor before starting work."},
  };
  for (const SerialCase& c : cases) {
    const auto parsed = sensors::parse_current_sensor_rql_id(c.serial);
    ASSERT_FALSE(parsed.has_value()) << c.serial;
    const rf::RfFault fault(parsed.error());
    const base::CommandError error = localize_rf_error(RfError(fault));
    EXPECT_EQ(error.code(), "device_invalid") << c.serial;
    EXPECT_EQ(error.message(), kInvalidSerial) << c.serial;
    EXPECT_EQ(rf::rf_fault_text(fault), c.text);
    // The text alone is no longer known by its wording: only the kind gives the answer.
    const base::CommandError as_text = localize_rf_error(RfError(c.text));
    EXPECT_EQ(as_text.code(), "device_unavailable") << c.serial;
    EXPECT_EQ(as_text.message(), kUnavailable) << c.serial;
  }
}

// The sensor check's refusals in the work start: a target outside the range is shown to the operator; the others
// are the start's own refusals, hidden behind the fixed message, whatever words the values the operator chose hold
// (a sensor named "timeout" was once taken for a timeout by the wording of its text).
TEST(RfErrorTest, TheSensorChecksRefusalsAreTheFamilysKinds) {
  using enum sensors::TargetCheckKind;
  const std::string range = "目標扭矩必須在傳感器 RQLA (1) 規格的 10% 到 100% 範圍內（1.00 到 10.00 Nm）。";
  const std::vector<std::pair<sensors::TargetCheckFailure, Case>> cases{
      {{TargetOutOfRange, {"RQLA", "1", "1.00", "10.00"}}, {range, "work_settings_invalid", range}},
      {{CapacityInvalid, {"RQLA", "1"}}, {"傳感器 RQLA (1) 的規格無效。", "device_unavailable", kUnavailable}},
      {{SensorNotFound, {"s-1"}}, {"找不到傳感器：s-1。", "device_unavailable", kUnavailable}},
      {{SensorNotFound, {"timeout"}}, {"找不到傳感器：timeout。", "device_unavailable", kUnavailable}},
      {{UnitUnsupported, {"lbf"}}, {"不支援的扭矩單位：lbf。", "device_unavailable", kUnavailable}},
      // The values the check gives for the sensors of its own test.
      {{TargetOutOfRange, {"RQLA", "169552957", "10.00", "100.00"}},
       {"目標扭矩必須在傳感器 RQLA (169552957) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。",
        "work_settings_invalid",
        "目標扭矩必須在傳感器 RQLA (169552957) 規格的 10% 到 100% 範圍內（10.00 到 100.00 Nm）。"}},
      {{CapacityInvalid, {"RQLA", "1193046"}},
       {"傳感器 RQLA (1193046) 的規格無效。", "device_unavailable", kUnavailable}},
      {{SensorNotFound, {"ghost"}}, {"找不到傳感器：ghost。", "device_unavailable", kUnavailable}},
      {{UnitUnsupported, {" furlong "}}, {"不支援的扭矩單位： furlong 。", "device_unavailable", kUnavailable}},
      // Words of the outside texts in the values decide nothing.
      {{CapacityInvalid, {"write failed", "timed out"}},
       {"傳感器 write failed (timed out) 的規格無效。", "device_unavailable", kUnavailable}},
      {{UnitUnsupported, {"timeout"}}, {"不支援的扭矩單位：timeout。", "device_unavailable", kUnavailable}},
  };
  for (const auto& [refused, c] : cases) {
    const rf::RfFailure failure = work::target_check_failure(refused);
    const base::CommandError error = localize_rf_error(RfError(failure));
    EXPECT_EQ(error.code(), c.code) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
    EXPECT_EQ(error.detail(), c.text);
    EXPECT_EQ(rf::rf_fault_text(rf::RfFault(failure)), c.text);
  }
}

TEST(RfErrorTest, SessionErrorsKeepTheirOwnKinds) {
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::forbidden())).code(), "forbidden");
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::required())).code(), "session_required");
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::expired())).code(), "session_expired");
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::lock_failed())).code(), "authentication_unavailable");
  EXPECT_EQ(localize_rf_error(RfError(auth::SessionError::other("db gone"))).code(), "authentication_unavailable");
  EXPECT_EQ(map_open_serial_port_error(RfError(auth::SessionError::expired())).code(), "session_expired");
}

TEST(RfErrorTest, EveryOpenFailureTextIsDeviceOpenFailed) {
  for (const char* text : {"Serial session counter lock was poisoned", "RF 接收器 COM5 尚未偵測或已被占用。",
                           "write failed", "timed out", ""}) {
    const base::CommandError error = map_open_serial_port_error(RfError(std::string(text)));
    EXPECT_EQ(error.code(), "device_open_failed") << text;
    EXPECT_EQ(error.message(), "無法開啟序列通訊埠，請確認裝置已連接且未被其他程式占用。") << text;
    EXPECT_TRUE(error.retryable());
  }
  const base::CommandError kind =
      map_open_serial_port_error(RfError(rf::rf_failure(rf::RfErrorKind::ReceiverNotDetected, "COM5")));
  EXPECT_EQ(kind.code(), "device_open_failed");
  EXPECT_EQ(kind.detail(), "RF 接收器 COM5 尚未偵測或已被占用。");
  for (const std::string name : {"Serial session counter", "Serial connection"}) {
    const base::CommandError poisoned = map_open_serial_port_error(RfError(rf::lock_poisoned(name)));
    EXPECT_EQ(poisoned.code(), "device_open_failed");
    EXPECT_EQ(poisoned.detail(), name + " lock was poisoned");
    // As the same text arriving as a text.
    EXPECT_EQ(map_open_serial_port_error(RfError(name + " lock was poisoned")).detail(), poisoned.detail());
  }
}

}  // namespace
}  // namespace kestrane::commands
