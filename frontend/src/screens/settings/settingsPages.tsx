// The pages of the settings panel, one entry each, in the order the navigation lists them. A page whose screen has
// been delivered names it in `render`; the others show a placeholder until their subsystem delivers theirs.

import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { Cable, FileDown, Gauge, Layers, Lightbulb, Radio, RefreshCw, RotateCcwClock } from "lucide-react";
import { RfPairingPage } from "./RfPairingPage";
import { SensorFaultHistoryPage } from "./SensorFaultHistoryPage";
import { TorqueFactorPage } from "../factors/TorqueFactorPage";
import { TorqueMultiplierPage } from "../factors/TorqueMultiplierPage";
import { RecordsTable } from "../records/RecordsTable";

export type SettingsGroup = "devices" | "communication" | "data";

export const SETTINGS_GROUPS: ReadonlyArray<{ key: SettingsGroup; headingKey: string }> = [
  { key: "devices", headingKey: "settingsHome.devices" },
  { key: "communication", headingKey: "settingsHome.communication" },
  { key: "data", headingKey: "settingsHome.data" },
];

// What the panel hands to a page.
export interface SettingsPageContext {
  sessionToken: string;
  currentPermission: string;
  // True when the panel found the shell's top rail and shows the page's title there.
  embeddedInSettings: boolean;
  goHome: () => void;
  onPendingOutboxCount: (count: number) => void;
}

export interface SettingsPageEntry {
  key: string;
  group: SettingsGroup;
  icon: LucideIcon;
  label: { zhTW: string; key: string };
  description: { zhTW: string; key: string };
  // The title the panel puts into the top rail; none for a page that shows its own.
  railTitle: { zhTW: string; key: string } | null;
  render?: (context: SettingsPageContext) => ReactNode;
}

export const SETTINGS_PAGES: readonly SettingsPageEntry[] = [
  {
    key: "Sensor_pairing",
    group: "devices",
    icon: Radio,
    label: { zhTW: "感測器配對", key: "page0.sensorPairing" },
    description: { zhTW: "RF 2.4G 接收器 COM 偵測、頻道選擇與配對封包紀錄。", key: "settingsHome.pairingDescription" },
    railTitle: null,
    render: ({ sessionToken, currentPermission, goHome }) => (
      <RfPairingPage sessionToken={sessionToken} currentPermission={currentPermission} onBack={goHome} />
    ),
  },
  {
    key: "Torque_Factor",
    group: "devices",
    icon: Gauge,
    label: { zhTW: "扭矩係數設定", key: "page0.replaceValue" },
    description: { zhTW: "工具型式、螺栓規格、接合類型與量測扭矩值。", key: "settingsHome.torqueFactorDescription" },
    railTitle: { zhTW: "扭矩係數 設定", key: "replace.title" },
    render: ({ sessionToken, currentPermission, embeddedInSettings, goHome }) => (
      <TorqueFactorPage
        sessionToken={sessionToken}
        currentPermission={currentPermission}
        embeddedInSettings={embeddedInSettings}
        onBack={goHome}
      />
    ),
  },
  {
    key: "Torque_multiplier",
    group: "devices",
    icon: Layers,
    label: { zhTW: "扭矩倍力器設定", key: "page0.multiplier" },
    description: { zhTW: "倍力器疊加與各階段倍率參數。", key: "settingsHome.multiplierDescription" },
    railTitle: { zhTW: "倍力器參數", key: "multiplier.title" },
    render: ({ sessionToken, currentPermission, embeddedInSettings, goHome }) => (
      <TorqueMultiplierPage
        sessionToken={sessionToken}
        currentPermission={currentPermission}
        embeddedInSettings={embeddedInSettings}
        onBack={goHome}
      />
    ),
  },
  {
    key: "Indicator_light_settings",
    group: "communication",
    icon: Lightbulb,
    label: { zhTW: "指示燈設定", key: "page0.triLight" },
    description: { zhTW: "指示燈、蜂鳴器與測試指令紀錄。", key: "settingsHome.indicatorDescription" },
    railTitle: { zhTW: "指示燈設定", key: "light.title" },
  },
  {
    key: "Communication_settings",
    group: "communication",
    icon: Cable,
    label: { zhTW: "通訊設定", key: "page0.modbus" },
    description: { zhTW: "Modbus TCP / RTU 與資料位址對應表。", key: "settingsHome.communicationDescription" },
    railTitle: { zhTW: "通訊設定", key: "modbus.title" },
  },
  {
    key: "Sync_settings",
    group: "data",
    icon: RefreshCw,
    label: { zhTW: "同步設定", key: "settingsHome.syncLabel" },
    description: { zhTW: "MySQL / MS SQL HTTPS API 同步目標設定。", key: "settingsHome.syncDescription" },
    railTitle: { zhTW: "同步設定", key: "pending.https.sync.008" },
  },
  {
    key: "Records_export",
    group: "data",
    icon: FileDown,
    label: { zhTW: "紀錄與匯出", key: "settingsHome.recordsExport" },
    description: { zhTW: "篩選條件", key: "records.filterAria" },
    railTitle: null,
    render: ({ sessionToken, goHome, onPendingOutboxCount }) => (
      <RecordsTable
        sessionToken={sessionToken}
        settingsView
        onBack={goHome}
        onRecordDeleted={(pending) => {
          if (typeof pending === "number") onPendingOutboxCount(pending);
        }}
      />
    ),
  },
  {
    key: "Sensor_fault_history",
    group: "data",
    icon: RotateCcwClock,
    label: { zhTW: "感測器錯誤歷程", key: "pending.tool.fault.012" },
    description: { zhTW: "查看感測器具名故障、發生時間與清除狀態。", key: "settingsHome.faultHistoryDescription" },
    railTitle: { zhTW: "感測器錯誤歷程", key: "pending.tool.fault.012" },
    render: ({ sessionToken, embeddedInSettings }) => (
      <SensorFaultHistoryPage sessionToken={sessionToken} embeddedInSettings={embeddedInSettings} />
    ),
  },
];

export function settingsPageEntry(key: string): SettingsPageEntry | undefined {
  return SETTINGS_PAGES.find((entry) => entry.key === key);
}
