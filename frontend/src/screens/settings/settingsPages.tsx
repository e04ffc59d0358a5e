// The pages of the settings panel, one entry each, in the order the navigation lists them. A page whose screen has
// been delivered names it in `render`; the others show a placeholder until their subsystem delivers theirs.

import { lazy, Suspense, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { Cable, FileDown, Gauge, Layers, Lightbulb, Radio, RefreshCw, RotateCcwClock } from "lucide-react";
import { IndicatorSettingsPage } from "./IndicatorSettingsPage";
import { RfPairingPage } from "./RfPairingPage";
import { SensorFaultHistoryPage } from "./SensorFaultHistoryPage";
import { TorqueFactorPage } from "../factors/TorqueFactorPage";
import { TorqueMultiplierPage } from "../factors/TorqueMultiplierPage";
import { CommunicationPage } from "./communication/CommunicationPage";
import { SettingsLoadingText } from "./SettingsPlaceholders";
import { SyncSettingsPage } from "./sync/SyncSettingsPage";

// The records page is loaded the first time it is opened.
const RecordsTable = lazy(() => import("../records/RecordsTable").then((module) => ({ default: module.RecordsTable })));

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
  // The panel's pending sync count and its setter, shared by the records page and the sync page.
  pendingOutboxCount: number;
  onPendingOutboxCount: (count: number) => void;
}

export interface SettingsPageEntry {
  key: string;
  group: SettingsGroup;
  icon: LucideIcon;
  // Text keys.
  label: string;
  description: string;
  // The title the panel puts into the top rail; none for a page that shows its own.
  railTitle: string | null;
  render?: (context: SettingsPageContext) => ReactNode;
}

export const SETTINGS_PAGES: readonly SettingsPageEntry[] = [
  {
    key: "Sensor_pairing",
    group: "devices",
    icon: Radio,
    label: "page0.sensorPairing",
    description: "settingsHome.pairingDescription",
    railTitle: null,
    render: ({ sessionToken, currentPermission, goHome }) => (
      <RfPairingPage sessionToken={sessionToken} currentPermission={currentPermission} onBack={goHome} />
    ),
  },
  {
    key: "Torque_Factor",
    group: "devices",
    icon: Gauge,
    label: "page0.replaceValue",
    description: "settingsHome.torqueFactorDescription",
    railTitle: "replace.pageTitle",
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
    label: "page0.multiplier",
    description: "settingsHome.multiplierDescription",
    railTitle: "multiplier.pageTitle",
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
    label: "page0.triLight",
    description: "settingsHome.indicatorDescription",
    railTitle: "light.title",
    render: ({ sessionToken, currentPermission, embeddedInSettings, goHome }) => (
      <IndicatorSettingsPage
        sessionToken={sessionToken}
        currentPermission={currentPermission}
        embeddedInSettings={embeddedInSettings}
        onBack={goHome}
      />
    ),
  },
  {
    key: "Communication_settings",
    group: "communication",
    icon: Cable,
    label: "page0.modbus",
    description: "settingsHome.communicationDescription",
    railTitle: "modbus.title",
    render: ({ sessionToken, currentPermission, embeddedInSettings, goHome }) => (
      <CommunicationPage
        sessionToken={sessionToken}
        currentPermission={currentPermission}
        embeddedInSettings={embeddedInSettings}
        onBack={goHome}
      />
    ),
  },
  {
    key: "Sync_settings",
    group: "data",
    icon: RefreshCw,
    label: "settingsHome.syncLabel",
    description: "settingsHome.syncDescription",
    railTitle: "pending.https.sync.008",
    render: ({ sessionToken, currentPermission, embeddedInSettings, pendingOutboxCount, onPendingOutboxCount }) => (
      <div className="settings-sync-page-group">
        <SyncSettingsPage
          sessionToken={sessionToken}
          currentPermission={currentPermission}
          pendingOutboxCount={pendingOutboxCount}
          onPendingOutboxCount={onPendingOutboxCount}
          embeddedInSettings={embeddedInSettings}
        />
      </div>
    ),
  },
  {
    key: "Records_export",
    group: "data",
    icon: FileDown,
    label: "settingsHome.recordsExport",
    description: "records.filterAria",
    railTitle: null,
    render: ({ sessionToken, goHome, onPendingOutboxCount }) => (
      <Suspense fallback={<SettingsLoadingText textKey="records.loadingRecords" />}>
        <RecordsTable
          sessionToken={sessionToken}
          settingsView
          onBack={goHome}
          onRecordDeleted={(pending) => {
            if (typeof pending === "number") onPendingOutboxCount(pending);
          }}
        />
      </Suspense>
    ),
  },
  {
    key: "Sensor_fault_history",
    group: "data",
    icon: RotateCcwClock,
    label: "pending.tool.fault.012",
    description: "settingsHome.faultHistoryDescription",
    railTitle: "pending.tool.fault.012",
    render: ({ sessionToken, embeddedInSettings }) => (
      <SensorFaultHistoryPage sessionToken={sessionToken} embeddedInSettings={embeddedInSettings} />
    ),
  },
];

export function settingsPageEntry(key: string): SettingsPageEntry | undefined {
  return SETTINGS_PAGES.find((entry) => entry.key === key);
}
