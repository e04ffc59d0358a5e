// The Chinese words the records page keeps as data, never as shown text: every shown text comes from the text
// tables through recordVocabulary.

// The column and field names of the records. They are exported values: a zh-TW CSV or workbook carries them as its
// header row byte for byte, and the dropped columns of an export are matched by them. They are also the ids under
// which the label tables find a column's shown name in each language.
export const COLUMN = {
  time: "時間",
  measuredAtUtc: "量測時間 UTC",
  result: "結果",
  qc: "QC",
  qcStatus: "QC 狀態",
  workMode: "工作模式",
  initialTorque: "初始扭矩",
  targetTorque: "目標扭矩",
  finalTorque: "最終扭矩",
  actualTorque: "實際扭矩",
  condition: "公差標準",
  precision: "公差範圍",
  multiplierRatio: "倍力器扭矩比",
  gearRatio: "倍力器齒輪比",
  workstation: "工作站",
  workpiece: "工件編號",
  workstationAndWorkpiece: "工作站 / 工件編號",
  operator: "操作員",
  sensorModel: "扭矩感測器型號",
  sensorToolForm: "扭矩感測器工具形式",
  sensorSerial: "扭矩感測器序號",
  sensorSpec: "扭矩感測器規格",
  sensorChannel: "扭矩感測器頻道",
  workTime: "工作時間",
  targetWorkTime: "目標工作時間",
  detectedWorkTime: "偵測工作時間",
  pulse: "脈衝數",
  toolForm: "工具形式",
  toolType: "工具型式",
  detectionMode: "偵測模式",
  batchCount: "批次作業數量",
  targetAngle: "目標角度",
  angleRange: "角度範圍",
  finalAngle: "最終角度",
  releaseAngle: "鬆開角度",
  releaseTorque: "鬆開扭矩",
  targetAngleTorque: "目標角度扭矩",
  combinationNo: "組合編號",
  testSensorModel: "傳感器型號",
  testSensorSerial: "傳感器序號",
  category: "類別",
  group: "群組",
  batchNumber: "批次號碼",
  batchName: "批次名稱",
  completionAction: "完成動作",
  completedSteps: "完成步驟",
  cycleCount: "循環次數",
  workStep: "工作步驟",
  stepResults: "工作步驟結果",
  sourceRecord: "來源紀錄",
  upperLimit: "上限",
  lowerLimit: "下限",
  toolModel: "工具型號",
  targetSamples: "目標樣本數",
  sampleSequence: "樣本序號",
  cp: "CP",
  cpk: "CPK",
  cm: "CM",
  cmk: "CMK",
  torqueFactor: "扭矩係數",
  residualTorque: "殘餘扭矩",
  promptSeconds: "工作提示時間 (秒)",
  tensionMeterModel: "扭矩張力計型號",
  tensionMeterSerial: "扭矩張力計序號",
  tensionMeterFactor: "扭矩張力計係數",
  torqueSensor: "扭矩傳感器",
  torqueSensorModel: "扭矩傳感器型號",
  torqueSensorSerial: "扭矩傳感器序號",
  torqueSensorFactor: "扭矩傳感器係數",
  okCount: "OK數",
  nokCount: "NOK數",
  recordId: "紀錄 ID",
  localSequence: "本機序號",
  sequence: "序號",
  inspectionMode: "檢測模式",
  sourceMode: "來源模式",
  status: "狀態",
  // The export's own columns: a blank header's stand-in and the curve sample columns.
  field: "欄位",
  value: "值",
  curveSamples: "曲線樣本",
  sample: "樣本",
  timeSeconds: "時間秒",
  torque: "扭矩",
  angle: "角度",
} as const;

export type ColumnName = (typeof COLUMN)[keyof typeof COLUMN];

// The sensor columns' common start, and the older word for sensor that zh-TW headers show in its newer form.
export const SENSOR_COLUMN_PREFIX = "扭矩感測器";
export const OLDER_SENSOR_WORD = "傳感器";
export const SENSOR_WORD = "感測器";

// The words that stored rows (older records, peers) may carry in place of a code, read as the code they stand for.
// The QC words are also the values of a table row's `data-result` attribute.
export const STORED_QC_WORDS = { WAITING: "等待中", REHIT: "重複鎖緊" } as const;

export const STORED_TOOL_TYPE_WORDS: Readonly<Record<string, string>> = {
  衝擊工具: "Impact",
  脈衝工具: "Pulse",
  離合器: "Clutch",
  扭矩扳手: "Wrench",
  油壓工具: "Hydraulic",
};

export const STORED_WORK_MODE_WORDS: Readonly<Record<string, string>> = {
  峰值追蹤: "peak",
  動態跟隨: "follow",
  扭矩扳手: "torque_wrench",
  動力工具: "power_tool",
  "扭矩 & 角度": "torque_angle",
  扭矩量測: "torque_inspection",
  批次作業: "batch_job",
  工具能力檢測: "tool_inspection",
};

export const STORED_INSPECTION_MODE_WORDS: Readonly<Record<string, string>> = {
  殘餘扭矩模式: "residual_torque",
  能力檢測: "torque_sensor",
  "殘餘扭矩 + 能力檢測模式": "residual_and_torque_sensor",
};

export const STORED_SOURCE_MODE_WORDS: Readonly<Record<string, string>> = {
  殘餘扭矩: "residual_torque",
  能力檢測: "torque_sensor",
  "殘餘扭矩 + 能力檢測": "residual_and_torque_sensor",
  扭矩扳手: "static_torque",
  手動參考: "manual_reference",
};
