import { Suspense } from "react";
import { translate, type LanguageCode } from "../../i18n";
import type { LoginResponse } from "../../shell/session";
import type { AppFrameProps, FrameNavigation } from "./AppFrame";
import type { FrameRights } from "./pages";
import { tabId } from "./NavigationRail";
import { PlaceholderPage } from "./PlaceholderPage";
import { lazyScreen } from "./lazyScreen";
import { PROFILE_SETTINGS_PAGES } from "../work-settings/settingsPages";
import { WORK_DASHBOARDS } from "../work/workDashboards";
import type { EffectiveState, PageId } from "./pages";

// The pages' screens, each loaded the first time it shows.
const UserManagementPanel = lazyScreen(() => import("../users/UserManagementPanel").then((m) => m.UserManagementPanel));
const SettingsPanel = lazyScreen(() => import("../settings/SettingsPanel").then((m) => m.SettingsPanel));
const RecordsTable = lazyScreen(() => import("../records/RecordsTable").then((m) => m.RecordsTable));
const BatchOperationProfileForm = lazyScreen(() =>
  import("../batch/BatchOperationProfileForm").then((m) => m.BatchOperationProfileForm),
);
const BatchOperationDashboard = lazyScreen(() =>
  import("../batch/BatchOperationDashboard").then((m) => m.BatchOperationDashboard),
);
const ToolInspectionProfileForm = lazyScreen(() =>
  import("../inspection/ToolInspectionProfileForm").then((m) => m.ToolInspectionProfileForm),
);
const ToolInspectionDashboard = lazyScreen(() =>
  import("../inspection/ToolInspectionDashboard").then((m) => m.ToolInspectionDashboard),
);

export interface PagePanelProps {
  page: PageId;
  state: EffectiveState | undefined;
  title: string;
  tabVisible: boolean;
  language: LanguageCode;
  session: LoginResponse;
  frame: AppFrameProps["frame"];
  rights: FrameRights;
  navigation: FrameNavigation;
  // A tool fault that stops work is active: the held work screen offers no Work button.
  stopWorkFault: boolean;
  onReleaseHold: () => void;
}

// The screen each page shows in each state. The screens belong to the subsystems they serve and join the frame as
// they are delivered; until then the page shows its title.
const SCREENS: Readonly<Record<PageId, { setup?: string; work?: string; page?: string }>> = {
  Torque_wrench: { setup: "StaticTorqueProfileForm", work: "StaticTorqueDashboard" },
  Torque_Angle: { setup: "TorqueAngleProfileForm", work: "TorqueAngleDashboard" },
  Torque_Inspection: { setup: "TorqueTestProfileForm", work: "TorqueTestDashboard" },
  Dynamic_Torque: { setup: "DynamicTorqueProfileForm", work: "DynamicTorqueDashboard" },
  Batch_Job: { setup: "BatchOperationProfileForm", work: "BatchOperationDashboard" },
  Tool_Inspection: { setup: "ToolInspectionProfileForm", work: "ToolInspectionDashboard" },
  System_Settings: { page: "SettingsPanel" },
  Work_Records: { page: "RecordsTable" },
  Users_Management: { page: "UserManagementPanel" },
};

// The page panel: the tab panel of the current page, with what its state shows.
export function PagePanel(props: PagePanelProps) {
  const { page, state, title, tabVisible, language, session, frame, rights, navigation, stopWorkFault, onReleaseHold } =
    props;
  const tr = (key: string) => translate(key, language);
  const screens = SCREENS[page];
  let content = null;
  if (state === undefined) {
    if (page === "Users_Management") {
      if (rights.viewUsers) {
        content = (
          <UserManagementPanel
            currentPermission={session.permission}
            sessionToken={session.session_token}
            onBack={() => navigation.navigateTo(frame.usersBackTarget, false)}
            onAccessChanged={navigation.accessChanged}
          />
        );
      }
    } else if (page === "System_Settings") {
      // Every opening is a new panel: no page state survives a reopening.
      content = (
        <SettingsPanel
          key={frame.settingsInstance}
          sessionToken={session.session_token}
          currentPermission={session.permission}
          initialPage={frame.settingsStartPage}
          onBack={() => navigation.navigateTo(frame.settingsBackTarget, false)}
          pendingOutboxCount={frame.pendingOutboxCount}
          onPendingOutboxCount={navigation.setPendingOutboxCount}
        />
      );
    } else if (page === "Work_Records") {
      content = (
        <RecordsTable
          sessionToken={session.session_token}
          initialMode={frame.recordsFilter}
          onOpenWork={
            frame.recordsFilter === "all" ? undefined : () => navigation.openWorkFromRecords(frame.recordsFilter)
          }
          onRecordDeleted={(pending) => {
            if (typeof pending === "number") navigation.setPendingOutboxCount(pending);
          }}
        />
      );
    } else {
      content = <PlaceholderPage key={page} title={title} screen={screens.page ?? page} />;
    }
  } else if (state === "loading") {
    content = <p role="status">{tr("records.loading")}</p>;
  } else if (state === "setup" && page === "Batch_Job") {
    content = (
      <BatchOperationProfileForm
        key={`${page}-setup`}
        sessionToken={session.session_token}
        initialCombinationId={frame.batchCombination ?? undefined}
        onSaved={(combinationId) => {
          navigation.setBatchCombination(combinationId);
          navigation.enterWork(page);
        }}
        onOpenRecords={() => {
          if (rights.viewRecords) navigation.openRecords("batch_job");
        }}
      />
    );
  } else if (state === "work" && page === "Batch_Job") {
    // A new combination makes a new page.
    content = (
      <BatchOperationDashboard
        key={`${page}-work-${frame.batchCombination ?? ""}`}
        sessionToken={session.session_token}
        combinationId={frame.batchCombination ?? undefined}
        canViewRecords={rights.viewRecords}
        stopUnconfirmed={frame.stopUnconfirmedToken === session.session_token}
        onSelectWorkRecipe={(combinationId) => navigation.setBatchCombination(combinationId)}
        onEditSettings={rights.setUpWork ? () => navigation.editWorkSettings(page) : undefined}
        onOpenRecords={() => {
          if (rights.viewRecords) navigation.openRecords("batch_job");
        }}
      />
    );
  } else if (state === "setup" && page === "Tool_Inspection") {
    content = (
      <ToolInspectionProfileForm
        key={`${page}-setup`}
        sessionToken={session.session_token}
        onSaved={() => navigation.enterWork(page)}
        onOpenRecords={(mode) => {
          if (rights.viewRecords) navigation.openToolInspectionRecords(mode);
        }}
      />
    );
  } else if (state === "work" && page === "Tool_Inspection") {
    // A new session token mounts the page anew.
    content = (
      <ToolInspectionDashboard
        key={`${page}-work-${session.session_token}`}
        sessionToken={session.session_token}
        currentPermission={session.permission}
        onCaptureConfirmed={(answer) => {
          if (typeof answer?.pending_outbox_count === "number") navigation.setPendingOutboxCount(answer.pending_outbox_count);
        }}
        onEditSettings={rights.setUpWork ? () => navigation.editWorkSettings(page) : undefined}
        onOpenRecords={(mode) => {
          if (rights.viewRecords) navigation.openToolInspectionRecords(mode);
        }}
      />
    );
  } else if (state === "setup" && screens.setup) {
    const settings = PROFILE_SETTINGS_PAGES[page];
    content = settings ? (
      <settings.Form
        key={`${page}-setup`}
        sessionToken={session.session_token}
        onSaved={() => navigation.enterWork(page)}
        onOpenRecords={() => {
          if (rights.viewRecords) navigation.openRecords(settings.recordsFilter);
        }}
      />
    ) : (
      <PlaceholderPage key={`${page}-setup`} title={title} screen={screens.setup} />
    );
  } else if (state === "work" && WORK_DASHBOARDS[page]) {
    const Dashboard = WORK_DASHBOARDS[page];
    const recordsFilter = PROFILE_SETTINGS_PAGES[page]?.recordsFilter;
    content = (
      <Dashboard
        key={`${page}-work`}
        sessionToken={session.session_token}
        pendingOutboxCount={frame.pendingOutboxCount}
        onCaptureConfirmed={(result) => {
          if (typeof result?.pending_outbox_count === "number") navigation.setPendingOutboxCount(result.pending_outbox_count);
        }}
        onEditSettings={rights.setUpWork ? () => navigation.editWorkSettings(page) : undefined}
        onOpenRecords={() => {
          if (rights.viewRecords) navigation.openRecords(recordsFilter);
        }}
      />
    );
  } else if (state === "work" && screens.work) {
    content = <PlaceholderPage key={`${page}-work`} title={title} screen={screens.work} />;
  } else if (state === "held" && !stopWorkFault) {
    // The Work button waits until no active tool fault stops work.
    content = (
      <div className="qvx-held-work">
        <button type="button" onClick={onReleaseHold}>
          {tr("btn.work")}
        </button>
      </div>
    );
  }
  return (
    <div
      id="kestrane-panel"
      className="tab-content"
      role="tabpanel"
      data-page-id={page}
      aria-labelledby={tabVisible ? tabId(page) : undefined}
      aria-label={tabVisible ? undefined : title}
    >
      <Suspense fallback={<p role="status">{tr("records.loading")}</p>}>{content}</Suspense>
    </div>
  );
}
