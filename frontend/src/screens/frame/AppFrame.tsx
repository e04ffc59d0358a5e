import { useEffect, useMemo, useRef, type Dispatch } from "react";
import { Menu, PanelLeftClose, RefreshCw } from "lucide-react";
import { translate, useLanguage } from "../../i18n";
import { readWorkRuntime } from "../../shell/commandClient";
import { getSyncStatus } from "../../shell/commands";
import { playAlarm } from "../../shell/alarm";
import type { LoginResponse } from "../../shell/session";
import { CapabilityContext } from "../../shell/sessionCapabilities";
import { useActiveWorkModeAnnouncement } from "../../shell/workModeQueue";
import { useReadApiDisplayUnitSync } from "../../shell/unitsReadApiSync";
import { ThemeToggle } from "../../shell/controls/ThemeToggle";
import { storedLoadState, type FrameAction, type FrameState } from "./frameState";
import {
  effectiveState,
  frameRights,
  groupOfPage,
  isWorkPage,
  PAGES,
  pageTitle,
  runRuleHolds,
  toolInspectionRecordsFilter,
  type PageId,
  type RecordsFilter,
} from "./pages";
import { NavigationRail } from "./NavigationRail";
import { PagePanel } from "./PagePanel";
import { AudioAlarmBanner } from "./AudioAlarmBanner";
import { ToolFaultBanner, WorkBlocker } from "./ToolFaultNotices";
import { stopWorkFaultActive, type ToolFault } from "../../shell/toolFaults";
import { startHeadingFit } from "../login/fitHeadingWords";

export interface AppFrameProps {
  session: LoginResponse;
  frame: FrameState;
  dispatch: Dispatch<FrameAction>;
  onSignOut: () => Promise<void>;
  // User management reports a user whose access it changed.
  onAccessChanged: (userId: string) => void;
  // The tool faults active now, and the work blocker's sign-out (which reports its own failure).
  activeFaults: readonly ToolFault[];
  onBlockerSignOut: () => void;
}

// The callbacks the frame hands to the screens of its pages.
export interface FrameNavigation {
  enterWork(page: PageId): void;
  editWorkSettings(page: PageId): void;
  openRecords(filter?: RecordsFilter): void;
  openToolInspectionRecords(kind: string): void;
  openWorkFromRecords(filter: string): void;
  navigateTo(page: PageId, remember?: boolean): void;
  setPendingOutboxCount(count: number): void;
  setBatchCombination(id: string | null): void;
  accessChanged(userId: string): void;
}

type StopFailedDetail = { sessionToken?: unknown; contextId?: unknown };

// The signed-in frame: the top rail, the navigation rail and the main area with the current page.
export function AppFrame(props: AppFrameProps) {
  const { session, frame, dispatch, onSignOut, onAccessChanged, activeFaults, onBlockerSignOut } = props;
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const token = session.session_token;
  const overrides = useMemo(() => session.capability_overrides ?? {}, [session.capability_overrides]);
  const rights = useMemo(
    () => frameRights(session.permission, overrides, token !== ""),
    [session.permission, overrides, token],
  );
  const capabilities = useMemo(() => ({ permission: session.permission, overrides }), [session.permission, overrides]);
  const page = frame.currentPage;
  const runHolds = runRuleHolds(page, rights);

  useWorkPageLoad(token, page, runHolds, rights.setUpWork, frame, dispatch);

  // Users guard.
  useEffect(() => {
    if (page === "Users_Management" && !rights.viewUsers) dispatch({ type: "usersGuard" });
  }, [page, rights.viewUsers, dispatch]);

  useActiveWorkModeAnnouncement(token, PAGES[page].activeWorkMode);
  const readApiUnit = useReadApiDisplayUnitSync(rights.viewSystemSettings ? token : null);

  useSyncBacklog(token, rights.viewSystemSettings, dispatch);

  useStopUnconfirmedAlert(token, dispatch);

  const navigation: FrameNavigation = {
    enterWork(target) {
      if (!runRuleHolds(target, rights)) return;
      playAlarm("NOTICE");
      dispatch({ type: "setLoadState", page: target, state: "work" });
    },
    editWorkSettings(target) {
      if (rights.setUpWork) dispatch({ type: "setLoadState", page: target, state: "setup" });
    },
    openRecords: (filter = "all") => dispatch({ type: "openRecords", filter, rights }),
    openToolInspectionRecords: (kind) =>
      dispatch({ type: "openRecords", filter: toolInspectionRecordsFilter(kind), rights }),
    openWorkFromRecords: (filter) => dispatch({ type: "openWorkFromRecords", filter }),
    navigateTo: (target, remember = true) => dispatch({ type: "navigate", page: target, remember, rights }),
    setPendingOutboxCount: (count) => dispatch({ type: "pendingOutbox", count }),
    setBatchCombination: (id) => dispatch({ type: "batchCombination", id }),
    accessChanged: onAccessChanged,
  };

  const work = isWorkPage(page);
  const state = work ? effectiveState(page, storedLoadState(frame, page), rights, frame.hold) : undefined;
  const title = pageTitle(page, tr);
  // Long words of a settings form's title are shrunk to fit the top rail.
  useEffect(() => (state === "setup" ? startHeadingFit("toprail") : undefined), [page, state, language]);
  const loadFailure = PAGES[page].loadFailureKey ? tr(PAGES[page].loadFailureKey as string) : "";
  const toggleLabel = tr("shell.toggleNavigation");
  const stopWorkFault = stopWorkFaultActive(activeFaults);

  return (
    <CapabilityContext.Provider value={capabilities}>
      <AudioAlarmBanner language={language} />
      <div className="qvx-shell">
        <header className="qvx-toprail">
          <button
            type="button"
            className="qvx-toprail-toggle"
            title={toggleLabel}
            aria-label={toggleLabel}
            aria-controls="qvx-navigation"
            aria-expanded={!frame.railFolded}
            onClick={() => dispatch({ type: "toggleRail" })}
          >
            {frame.railFolded ? <Menu size={22} aria-hidden="true" /> : <PanelLeftClose size={22} aria-hidden="true" />}
          </button>
          <div id="qvx-toprail-page-slot" className="qvx-toprail-page-slot" />
          <ThemeToggle />
        </header>
        <main className="qvx-workbench">
          <NavigationRail
            frame={frame}
            rights={rights}
            language={language}
            dispatch={dispatch}
            onSignOut={() => void onSignOut().catch(() => undefined)}
          />
          {/* The page body's inset is the frame's alone (styles/index.css), the same for every page. */}
          <section className="qvx-main">
            {readApiUnit.failed ? (
              <div className="load-error read-api-unit-warning" role="alert">
                <span>{tr("readApi.unitSyncFailed")}</span>
                <button
                  type="button"
                  className="read-api-unit-warning__refresh"
                  title={tr("bleLogs.refresh")}
                  aria-label={tr("bleLogs.refresh")}
                  onClick={readApiUnit.retry}
                >
                  <RefreshCw size={16} aria-hidden="true" />
                </button>
              </div>
            ) : null}
            {frame.stopUnconfirmedToken === token ? (
              <div className="load-error" role="alert" aria-label={tr("workDashboard.stopWorkUnconfirmed")}>
                {tr("workDashboard.stopWorkUnconfirmed")}
              </div>
            ) : null}
            <ToolFaultBanner active={activeFaults} language={language} />
            {page === "Users_Management" ? (
              <>
                {/* The product line's name reads the same in every language. */}
                <div className="qvx-topbar">RF 2.4G / {title}</div>
                <div className="qvx-view-header">
                  <p>{tr("users.localAccounts")}</p>
                  <h1>{title}</h1>
                </div>
              </>
            ) : null}
            {frame.syncStatusFailed ? (
              <div className="load-error" role="alert">
                {tr("pending.https.sync.001")}
              </div>
            ) : null}
            {state === "error" ? (
              <div className="load-error" role="alert">
                <span>{loadFailure}</span>
                {token ? (
                  <button type="button" onClick={() => dispatch({ type: "reloadRequested", page })}>
                    {tr("workSettings.reload")}
                  </button>
                ) : null}
              </div>
            ) : null}
            {state === "restricted" ? (
              <div className="load-error" role="status">
                {PAGES[page].restrictedKey ? tr(PAGES[page].restrictedKey as string) : ""}
              </div>
            ) : null}
            <PagePanel
              page={page}
              state={state}
              title={title}
              tabVisible={isTabVisible(frame, page)}
              language={language}
              session={session}
              frame={frame}
              rights={rights}
              navigation={navigation}
              stopWorkFault={stopWorkFault}
              onReleaseHold={() => dispatch({ type: "releaseHold" })}
            />
            {stopWorkFault && (state === "work" || state === "held") ? (
              <WorkBlocker
                active={activeFaults}
                language={language}
                canOpenSettings={rights.viewSystemSettings}
                onOpenPairing={() => dispatch({ type: "openSettingsAt", startPage: "Sensor_pairing", rights })}
                onSignOut={onBlockerSignOut}
              />
            ) : null}
          </section>
        </main>
      </div>
    </CapabilityContext.Provider>
  );
}

// A page's tab is drawn while its group is unfolded; the records and users pages have none.
function isTabVisible(frame: FrameState, page: PageId): boolean {
  const group = groupOfPage(page);
  return group !== undefined && (!group.foldable || frame.groupUnfolded[group.key]);
}

// The load of a work page: its settings decide between the settings form and the work screen.
function useWorkPageLoad(
  token: string,
  page: PageId,
  runHolds: boolean,
  setUpWork: boolean,
  frame: FrameState,
  dispatch: Dispatch<FrameAction>,
) {
  const frameRef = useRef(frame);
  frameRef.current = frame;
  useEffect(() => {
    const settingsMode = PAGES[page].settingsMode;
    if (!settingsMode) return undefined;
    if (!token) {
      dispatch({ type: "setLoadState", page, state: "error" });
      return undefined;
    }
    if (!runHolds) {
      dispatch({ type: "setLoadState", page, state: setUpWork ? "setup" : "restricted" });
      return undefined;
    }
    const fromReload = frameRef.current.reloadRequest === page;
    dispatch({ type: "pageLoadStarted", page, state: "loading" });
    let latest = true;
    readWorkRuntime<Record<string, unknown> | null>(token, { mode: settingsMode }, "recipe").then(
      (answer) => {
        if (!latest) return;
        const settings = page === "Batch_Job" ? ((answer?.combination as Record<string, unknown>) ?? null) : answer;
        const setUp = settings?.setup_completed === true;
        dispatch({
          type: "pageLoadAnswered",
          page,
          state: setUp ? "work" : setUpWork ? "setup" : "restricted",
          holdWork: setUp && fromReload,
        });
      },
      () => {
        if (latest) dispatch({ type: "pageLoadAnswered", page, state: "error", holdWork: false });
      },
    );
    return () => {
      latest = false;
    };
  }, [token, page, runHolds, setUpWork, frame.reloadCounter, dispatch]);
}

// The sync backlog, read at the start of a session that may see the system settings.
function useSyncBacklog(token: string, viewSystemSettings: boolean, dispatch: Dispatch<FrameAction>) {
  useEffect(() => {
    if (!token || !viewSystemSettings) return undefined;
    dispatch({ type: "syncStatusFailed", failed: false });
    let latest = true;
    getSyncStatus<{ pending_outbox_count?: unknown }>(token).then(
      (status) => {
        if (latest && typeof status?.pending_outbox_count === "number") {
          dispatch({ type: "pendingOutbox", count: status.pending_outbox_count });
        }
      },
      () => {
        if (latest) dispatch({ type: "syncStatusFailed", failed: true });
      },
    );
    return () => {
      latest = false;
    };
  }, [token, viewSystemSettings, dispatch]);
}

// A work stop that could not be confirmed stays announced for the rest of this session.
function useStopUnconfirmedAlert(token: string, dispatch: Dispatch<FrameAction>) {
  useEffect(() => {
    const onStopFailed = (event: Event) => {
      const detail = (event as CustomEvent<StopFailedDetail>).detail;
      if (detail?.sessionToken === token && typeof detail.contextId === "string" && detail.contextId !== "") {
        dispatch({ type: "stopUnconfirmed", token });
      }
    };
    window.addEventListener("kestrane:rf-work-stop-failed", onStopFailed);
    return () => window.removeEventListener("kestrane:rf-work-stop-failed", onStopFailed);
  }, [token, dispatch]);
}
