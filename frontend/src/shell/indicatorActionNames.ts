// The light tower's actions by the names the back end takes as the indicator command's `action`. The back end's
// action table (the coil each writes) is keyed by these Traditional Chinese names, so they are sent byte for byte;
// the hand test's status line reports a press by the same name. What the operator reads goes through the text
// tables (see the indicator settings' labels).
export const INDICATOR_ACTION = {
  redOn: "紅燈亮",
  redOff: "紅燈滅",
  yellowOn: "黃燈亮",
  yellowOff: "黃燈滅",
  greenOn: "綠燈亮",
  greenOff: "綠燈滅",
  redFlash: "紅燈閃爍",
  yellowFlash: "黃燈閃爍",
  greenFlash: "綠燈閃爍",
  allOff: "全部關閉",
  buzzerOn: "蜂鳴器開",
  buzzerOff: "蜂鳴器關",
  buzzerFlash: "蜂鳴器閃爍",
  redFlash2Hz: "紅燈閃爍 2Hz",
  yellowFlash2Hz: "黃燈閃爍 2Hz",
  greenFlash2Hz: "綠燈閃爍 2Hz",
  buzzerFlash2Hz: "蜂鳴器閃爍 2Hz",
  redBuzzerFlash2Hz: "紅燈 + 蜂鳴器 2Hz",
  greenOnYellowFlash2Hz: "綠燈亮 + 黃燈閃爍 2Hz",
  redOnBuzzerFlash2Hz: "紅燈亮 + 蜂鳴器閃爍 2Hz",
} as const;

// The Rehit hand test is two actions in a row, not one of the back end's; the status line and the log name it by
// this label, written beside the action names it is made of.
export const INDICATOR_REHIT_SEQUENCE = "Rehit 指示";

// The indicator page's status words: what its "latest operation" shows besides the action names, kept by these
// names as the actions are, and shown through their own keys.
export const INDICATOR_STATUS = {
  idle: "待命",
  checkPort: "檢查通訊埠",
  saveSettings: "儲存設定",
  refreshPorts: "重新整理通訊埠",
} as const;
