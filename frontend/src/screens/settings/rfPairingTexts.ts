// The texts of the RF receiver and pairing page. In zh-TW the page shows its own wording, which for some keys is not
// the table's zh-TW text (the title reads "RF 2.4G 頻道配對設定" where the settings menu says "感測器配對"); every
// other language shows the key's text. The log section and the notes marked below come from the tables in every
// language.

import { isCommandErrorObject, describeCommandError } from "../../shell/commandClient";
import { fillText, translate, type LanguageCode, type TextParams } from "../../i18n";

const ZH_TW: Readonly<Record<string, string>> = {
  "page0.sensorPairing": "RF 2.4G 頻道配對設定",
  "pending.rf.pairing.013": "RF 2.4G 頻道配對頁首",
  "pending.rf.pairing.012": "RF 2.4G 頻道配對頁首操作",
  "pending.rf.pairing.014": "感測器資訊",
  "pending.rf.pairing.015": "配對設定",
  "pending.rf.pairing.016": "RF 2.4G 訊號",
  "pending.rf.pairing.017": "頻道設定",
  "pending.rf.pairing.018": "配對頻道",
  "pending.rf.pairing.019": "RF 接收器 COM 設定",
  "pending.rf.pairing.020": "RF 接收器 COM",
  "pending.rf.pairing.021": "尚未偵測到 RF 接收器",
  "pending.rf.pairing.022": "重新偵測",
  "sta.disconnect": "中斷連線",
  "pending.rf.pairing.023": "已連線 ${connectedPort}",
  "pending.rf.pairing.024": "未連線",
  "pending.rf.pairing.025": "偵測 RF 接收器中...",
  "pending.rf.pairing.026": "選擇頻道",
  "pending.rf.pairing.027": "送出配對",
  "pending.rf.pairing.028": "已送出封包",
  "pending.rf.pairing.029": "配對結果",
  "pending.rf.pairing.030": "送出 ${expected}，感測器回報 ${reported}",
  "pending.rf.pairing.032": "頻道一致，扭矩感測器已回報目標配對頻道。",
  "pending.rf.pairing.033": "頻道不一致，請確認工具已進入配對模式後重新送出配對。",
  "pending.rf.pairing.001": "找不到 RF 接收器，請確認接收器已插入且未被其他程式占用。",
  "pending.rf.pairing.002": "寫入 RF 接收器失敗，請確認 COM 未被占用後重新偵測。",
  "pending.rf.pairing.003": "RF 接收器回應逾時，請確認扭矩感測器已開機並進入配對模式。",
  "pending.rf.pairing.004": "無法讀取扭矩感測器資訊。",
  "pending.rf.pairing.005": "RF 接收器偵測失敗。",
  "pending.rf.pairing.006": "無法中斷 RF 接收器連線。",
  "pending.rf.pairing.007": "無法切換到選擇的 RF 接收器 COM。",
  "pending.rf.pairing.008": "請先連線 RF 接收器。",
  "pending.rf.pairing.009": "選擇頻道範圍需為 03 到 62。",
  "pending.rf.pairing.010": "送出配對失敗。",
  "pending.rf.pairing.011": "刪除已儲存感測器失敗。",
  "pairing.savedSensorsSection": "已儲存感測器與頻道清單",
  "pairing.viewAllSensors": "查看全部（${count}）",
  "pairing.allSavedSensors": "全部已儲存感測器",
  "pairing.sensorCount": "共 ${count} 筆",
  "pairing.useSensor": "選用",
  "sta.pair": "配對",
  "communication.close": "關閉",
  "pending.rf.pairing.043": "刪除",
  "pending.rf.pairing.036": "型號",
  "pending.rf.pairing.037": "頻道",
  "pending.rf.pairing.038": "序號",
  "pending.rf.pairing.040": "規格",
};

// The page's text of `key`: its own zh-TW wording in zh-TW, else the table's text; placeholders filled when given.
export function pageText(key: string, language: LanguageCode, params?: TextParams): string {
  const text = language === "zh-TW" && Object.hasOwn(ZH_TW, key) ? ZH_TW[key] : translate(key, language);
  return params ? fillText(text, params) : text;
}

// The error keys of the page and the texts they fall back to.
export const PAGE_ERROR_KEYS = {
  receiverNotFound: "pending.rf.pairing.001",
  receiverWriteFailed: "pending.rf.pairing.002",
  receiverTimeout: "pending.rf.pairing.003",
  sensorInfoUnavailable: "pending.rf.pairing.004",
  receiverDetectionFailed: "pending.rf.pairing.005",
  receiverDisconnectFailed: "pending.rf.pairing.006",
  receiverPortSwitchFailed: "pending.rf.pairing.007",
  receiverNotConnected: "pending.rf.pairing.008",
  invalidPairingChannel: "pending.rf.pairing.009",
  pairingSendFailed: "pending.rf.pairing.010",
  savedSensorDeleteFailed: "pending.rf.pairing.011",
} as const;

export type PageErrorKey = keyof typeof PAGE_ERROR_KEYS;

export interface PageError {
  key: PageErrorKey;
  // The failure itself; without one the line shows the key's text.
  detail?: unknown;
}

const DEVICE_CODES: Readonly<Record<string, PageErrorKey>> = {
  device_not_found: "receiverNotFound",
  device_write_failed: "receiverWriteFailed",
  device_timeout: "receiverTimeout",
};

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

// A failure as text: its message when it carries one.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

// The error line: the receiver's three usual failures by their own texts; a command error by the shell's text for
// its code, or its own message where that may be shown; any other failure by its text in zh-TW when that is
// Chinese, else the key's text.
export function pageErrorText(error: PageError, language: LanguageCode): string {
  const fallback = pageText(PAGE_ERROR_KEYS[error.key], language);
  const { detail } = error;
  if (detail === undefined || detail === null) return fallback;
  if (isCommandErrorObject(detail)) {
    if (Object.hasOwn(DEVICE_CODES, detail.code)) return pageText(PAGE_ERROR_KEYS[DEVICE_CODES[detail.code]], language);
    if (language === "zh-TW" && CJK.test(detail.message)) return describeCommandError(detail, language, detail.message);
    return describeCommandError(detail, language, fallback);
  }
  const text = failureText(detail);
  return language === "zh-TW" && CJK.test(text) ? text : fallback;
}
