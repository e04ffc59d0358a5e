// The frame's state beside the session: the current page, each work page's load state, the rail and the targets
// the back buttons return to. It lives in the root component, so everything but the current page (and the hold
// flag and backlog count, set afresh) outlasts a sign-out.

import {
  groupOfPage,
  isPageAllowed,
  workPageOfRecordsFilter,
  type FrameRights,
  type GroupKey,
  type LoadState,
  type PageId,
  type RecordsFilter,
} from "./pages";

export type SettingsStartPage = "home" | "Sensor_pairing";

export interface FrameState {
  currentPage: PageId;
  loadStates: Readonly<Partial<Record<PageId, LoadState>>>;
  hold: boolean;
  reloadRequest: PageId | null;
  reloadCounter: number;
  railFolded: boolean;
  groupUnfolded: Readonly<Record<GroupKey, boolean>>;
  settingsBackTarget: PageId;
  usersBackTarget: PageId;
  settingsStartPage: SettingsStartPage;
  settingsInstance: number;
  recordsFilter: RecordsFilter;
  batchCombination: string | null;
  pendingOutboxCount: number;
  syncStatusFailed: boolean;
  stopUnconfirmedToken: string | null;
}

export function initialFrameState(viewportWidth: number): FrameState {
  return {
    currentPage: "Torque_wrench",
    loadStates: {},
    hold: false,
    reloadRequest: null,
    reloadCounter: 0,
    railFolded: viewportWidth <= 759,
    groupUnfolded: { "rotary-primary": true, capability: true },
    settingsBackTarget: "Torque_wrench",
    usersBackTarget: "Torque_wrench",
    settingsStartPage: "home",
    settingsInstance: 0,
    recordsFilter: "all",
    batchCombination: null,
    pendingOutboxCount: 0,
    syncStatusFailed: false,
    stopUnconfirmedToken: null,
  };
}

export function storedLoadState(state: FrameState, page: PageId): LoadState {
  return state.loadStates[page] ?? "loading";
}

export type FrameAction =
  | { type: "navigate"; page: PageId; remember: boolean; rights: FrameRights }
  | { type: "arrowMove"; page: PageId }
  | { type: "openSettingsAt"; startPage: SettingsStartPage; rights: FrameRights }
  | { type: "openRecords"; filter: RecordsFilter; rights: FrameRights }
  | { type: "openWorkFromRecords"; filter: string }
  | { type: "usersGuard" }
  | { type: "toggleRail" }
  | { type: "toggleGroup"; group: GroupKey }
  | { type: "pageLoadStarted"; page: PageId; state: LoadState }
  | { type: "pageLoadAnswered"; page: PageId; state: LoadState; holdWork: boolean }
  | { type: "reloadRequested"; page: PageId }
  | { type: "setLoadState"; page: PageId; state: LoadState }
  | { type: "releaseHold" }
  | { type: "signedOut"; hold: boolean }
  | { type: "pendingOutbox"; count: number }
  | { type: "syncStatusFailed"; failed: boolean }
  | { type: "stopUnconfirmed"; token: string }
  | { type: "batchCombination"; id: string | null };

// Makes `page` current; a page that becomes current unfolds its group (the tool inspection group never folds).
function withCurrentPage(state: FrameState, page: PageId): FrameState {
  if (page === state.currentPage) return state;
  const group = groupOfPage(page);
  const unfold = group && group.foldable && !state.groupUnfolded[group.key];
  return {
    ...state,
    currentPage: page,
    groupUnfolded: unfold ? { ...state.groupUnfolded, [group.key]: true } : state.groupUnfolded,
  };
}

export function frameReducer(state: FrameState, action: FrameAction): FrameState {
  switch (action.type) {
    case "navigate": {
      if (!isPageAllowed(action.page, action.rights)) return state;
      let next = state;
      if (action.page === "Users_Management" && action.remember && state.currentPage !== "Users_Management") {
        next = { ...next, usersBackTarget: state.currentPage };
      }
      if (action.page === "System_Settings") {
        if (action.remember && state.currentPage !== "System_Settings") {
          next = { ...next, settingsBackTarget: state.currentPage };
        }
        next = { ...next, settingsStartPage: "home", settingsInstance: state.settingsInstance + 1 };
      }
      return { ...withCurrentPage(next, action.page), railFolded: true };
    }
    case "arrowMove": {
      let next = state;
      if (action.page === "System_Settings" && action.page !== state.currentPage) {
        next = { ...next, settingsBackTarget: state.currentPage };
      }
      return withCurrentPage(next, action.page);
    }
    case "openSettingsAt": {
      if (!action.rights.viewSystemSettings) return state;
      const next: FrameState = {
        ...state,
        settingsBackTarget: state.currentPage,
        settingsStartPage: action.startPage,
        settingsInstance: state.settingsInstance + 1,
      };
      return { ...withCurrentPage(next, "System_Settings"), railFolded: true };
    }
    case "openRecords":
      if (!action.rights.viewRecords) return state;
      return withCurrentPage({ ...state, recordsFilter: action.filter }, "Work_Records");
    case "openWorkFromRecords":
      return withCurrentPage(state, workPageOfRecordsFilter(action.filter));
    case "usersGuard":
      return withCurrentPage(state, "Torque_wrench");
    case "toggleRail":
      return { ...state, railFolded: !state.railFolded };
    case "toggleGroup":
      return { ...state, groupUnfolded: { ...state.groupUnfolded, [action.group]: !state.groupUnfolded[action.group] } };
    case "pageLoadStarted":
      return { ...state, reloadRequest: null, loadStates: { ...state.loadStates, [action.page]: action.state } };
    case "pageLoadAnswered":
      return {
        ...state,
        hold: action.holdWork ? true : state.hold,
        loadStates: { ...state.loadStates, [action.page]: action.state },
      };
    case "reloadRequested":
      return { ...state, reloadRequest: action.page, reloadCounter: state.reloadCounter + 1 };
    case "setLoadState":
      return { ...state, loadStates: { ...state.loadStates, [action.page]: action.state } };
    case "releaseHold":
      return { ...state, hold: false };
    case "signedOut":
      return { ...withCurrentPage(state, "Torque_wrench"), hold: action.hold, pendingOutboxCount: 0 };
    case "pendingOutbox":
      return { ...state, pendingOutboxCount: action.count };
    case "syncStatusFailed":
      return { ...state, syncStatusFailed: action.failed };
    case "stopUnconfirmed":
      return { ...state, stopUnconfirmedToken: action.token };
    case "batchCombination":
      return { ...state, batchCombination: action.id };
  }
}
