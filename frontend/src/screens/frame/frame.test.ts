import { describe, expect, it } from "vitest";
import { frameReducer, initialFrameState, type FrameAction, type FrameState } from "./frameState";
import {
  arrowTarget,
  effectiveState,
  frameRights,
  isPageAllowed,
  pageLabel,
  pageTitle,
  PAGE_IDS,
  RAIL_GROUPS,
  toolInspectionRecordsFilter,
  visibleTabs,
  workPageOfRecordsFilter,
  type FrameRights,
  type PageId,
} from "./pages";
import { translate } from "../../i18n";

const rightsOf = (role: string, overrides: Record<string, unknown> = {}, token = true) =>
  frameRights(role, overrides, token);

describe("which pages a user may open", () => {
  const cases: { what: string; rights: FrameRights; allowed: PageId[] }[] = [
    { what: "[C] with the defaults", rights: rightsOf("[C]"), allowed: PAGE_IDS.filter((p) => p !== "Users_Management") },
    { what: "[A] with the defaults", rights: rightsOf("[A]"), allowed: [...PAGE_IDS] },
    { what: "[A] without a token", rights: rightsOf("[A]", {}, false), allowed: PAGE_IDS.filter((p) => p !== "Users_Management") },
    {
      what: "no run_work and no view_work_settings",
      rights: rightsOf("[B]", { run_work: false, view_work_settings: false }),
      allowed: ["System_Settings", "Work_Records", "Users_Management"],
    },
    {
      what: "run_work without run_capability_inspection or view_work_settings",
      rights: rightsOf("[B]", { run_capability_inspection: false, view_work_settings: false }),
      allowed: PAGE_IDS.filter((p) => p !== "Tool_Inspection"),
    },
    {
      what: "settings right only",
      rights: rightsOf("[C]", { run_work: false, view_records: false, view_system_settings: false }),
      allowed: ["Torque_wrench", "Torque_Angle", "Torque_Inspection", "Dynamic_Torque", "Batch_Job", "Tool_Inspection"],
    },
    { what: "an unknown role", rights: rightsOf("[X]"), allowed: [] },
  ];
  for (const c of cases) {
    it(c.what, () => {
      expect(PAGE_IDS.filter((page) => isPageAllowed(page, c.rights))).toEqual(c.allowed);
    });
  }
});

describe("keyboard movement between tabs", () => {
  const all = rightsOf("[A]");
  const open = { "rotary-primary": true, capability: true } as const;

  it("wraps at both ends and ignores other keys", () => {
    const tabs = visibleTabs(open, all);
    expect(tabs).toEqual([
      "Torque_wrench", "Torque_Angle", "Torque_Inspection", "Dynamic_Torque", "Batch_Job", "System_Settings",
      "Tool_Inspection",
    ]);
    expect(arrowTarget(tabs, "Tool_Inspection", "ArrowRight")).toBe("Torque_wrench");
    expect(arrowTarget(tabs, "Tool_Inspection", "ArrowDown")).toBe("Torque_wrench");
    expect(arrowTarget(tabs, "Torque_wrench", "ArrowLeft")).toBe("Tool_Inspection");
    expect(arrowTarget(tabs, "Torque_wrench", "ArrowUp")).toBe("Tool_Inspection");
    expect(arrowTarget(tabs, "Torque_Angle", "Enter")).toBeUndefined();
    expect(arrowTarget(tabs, "Torque_Angle", "Home")).toBeUndefined();
  });

  it("skips disabled pages and the pages of a folded group", () => {
    const noInspection = rightsOf("[B]", { run_capability_inspection: false, view_work_settings: false });
    const tabs = visibleTabs(open, noInspection);
    expect(arrowTarget(tabs, "System_Settings", "ArrowRight")).toBe("Torque_wrench");
    const folded = visibleTabs({ "rotary-primary": false, capability: true }, all);
    expect(folded).toEqual(["Tool_Inspection"]);
    expect(arrowTarget(folded, "Tool_Inspection", "ArrowRight")).toBe("Tool_Inspection");
    expect(arrowTarget(folded, "Torque_Angle", "ArrowRight")).toBe("Tool_Inspection");
  });
});

describe("what a work page shows", () => {
  const cases: [string, FrameRights, Parameters<typeof effectiveState>[1], boolean, string][] = [
    ["setup without the setup right", rightsOf("[A]", { view_work_settings: false }), "setup", false, "restricted"],
    ["work without the run right, with setup", rightsOf("[A]", { run_work: false }), "work", false, "setup"],
    ["work without either right", rightsOf("[A]", { run_work: false, view_work_settings: false }), "work", false, "restricted"],
    ["work while held", rightsOf("[A]"), "work", true, "held"],
    ["work", rightsOf("[A]"), "work", false, "work"],
    ["loading", rightsOf("[A]"), "loading", true, "loading"],
    ["error", rightsOf("[A]"), "error", false, "error"],
  ];
  for (const [what, rights, stored, hold, expected] of cases) {
    it(what, () => expect(effectiveState("Torque_wrench", stored, rights, hold)).toBe(expected));
  }

  it("needs both run rights for the tool inspection work screen", () => {
    const rights = rightsOf("[A]", { run_capability_inspection: false });
    expect(effectiveState("Tool_Inspection", "work", rights, false)).toBe("setup");
    expect(effectiveState("Torque_wrench", "work", rights, false)).toBe("work");
  });
});

function run(state: FrameState, ...actions: FrameAction[]): FrameState {
  return actions.reduce(frameReducer, state);
}

describe("navigation", () => {
  const all = rightsOf("[A]");
  const start = initialFrameState(1280);

  it("starts on the torque wrench page, folded only on a narrow window", () => {
    expect(start.currentPage).toBe("Torque_wrench");
    expect(start.railFolded).toBe(false);
    expect(initialFrameState(759).railFolded).toBe(true);
    expect(initialFrameState(760).railFolded).toBe(false);
  });

  it("returns from users to settings at its home page, then from settings to the page before", () => {
    let state = run(
      start,
      { type: "navigate", page: "Torque_Angle", remember: true, rights: all },
      { type: "openSettingsAt", startPage: "Sensor_pairing", rights: all },
      { type: "navigate", page: "Users_Management", remember: true, rights: all },
    );
    expect(state.usersBackTarget).toBe("System_Settings");
    const instance = state.settingsInstance;
    state = run(state, { type: "navigate", page: state.usersBackTarget, remember: false, rights: all });
    expect(state).toMatchObject({ currentPage: "System_Settings", settingsStartPage: "home" });
    expect(state.settingsInstance).toBe(instance + 1);
    state = run(state, { type: "navigate", page: state.settingsBackTarget, remember: false, rights: all });
    expect(state.currentPage).toBe("Torque_Angle");
  });

  it("folds the rail on a click but not on arrow keys, which still remember the settings back target", () => {
    let state = run(start, { type: "arrowMove", page: "Batch_Job" });
    expect(state).toMatchObject({ currentPage: "Batch_Job", railFolded: false });
    state = run(state, { type: "arrowMove", page: "System_Settings" });
    expect(state).toMatchObject({ currentPage: "System_Settings", settingsBackTarget: "Batch_Job", settingsInstance: 0 });
    state = run(state, { type: "navigate", page: "Torque_Angle", remember: true, rights: all });
    expect(state).toMatchObject({ currentPage: "Torque_Angle", railFolded: true });
  });

  it("does nothing for a page the user may not open", () => {
    const noUsers = rightsOf("[C]");
    expect(run(start, { type: "navigate", page: "Users_Management", remember: true, rights: noUsers })).toBe(start);
    const noSettings = rightsOf("[A]", { view_system_settings: false, view_records: false });
    expect(run(start, { type: "openSettingsAt", startPage: "home", rights: noSettings })).toBe(start);
    expect(run(start, { type: "openRecords", filter: "torque_angle", rights: noSettings })).toBe(start);
  });

  it("unfolds a folded group when one of its pages becomes current again", () => {
    let state = run(start, { type: "arrowMove", page: "Torque_Angle" }, { type: "toggleGroup", group: "rotary-primary" });
    expect(state.groupUnfolded["rotary-primary"]).toBe(false);
    state = run(state, { type: "openRecords", filter: "torque_angle", rights: all });
    expect(state).toMatchObject({ currentPage: "Work_Records", recordsFilter: "torque_angle" });
    expect(state.groupUnfolded["rotary-primary"]).toBe(false);
    state = run(state, { type: "openWorkFromRecords", filter: state.recordsFilter });
    expect(state.currentPage).toBe("Torque_Angle");
    expect(state.groupUnfolded["rotary-primary"]).toBe(true);
  });

  it("holds the work screen after a reload that finds the settings set up, until the Work button", () => {
    let state = run(start, { type: "reloadRequested", page: "Torque_wrench" });
    expect(state).toMatchObject({ reloadRequest: "Torque_wrench", reloadCounter: 1 });
    state = run(
      state,
      { type: "pageLoadStarted", page: "Torque_wrench", state: "loading" },
      { type: "pageLoadAnswered", page: "Torque_wrench", state: "work", holdWork: true },
    );
    expect(state.reloadRequest).toBeNull();
    expect(effectiveState("Torque_wrench", state.loadStates.Torque_wrench!, all, state.hold)).toBe("held");
    state = run(state, { type: "releaseHold" });
    expect(effectiveState("Torque_wrench", state.loadStates.Torque_wrench!, all, state.hold)).toBe("work");
  });

  it("signing out returns to the torque wrench page and keeps the rest", () => {
    const state = run(
      start,
      { type: "toggleRail" },
      { type: "navigate", page: "Batch_Job", remember: true, rights: all },
      { type: "pendingOutbox", count: 7 },
      { type: "batchCombination", id: "c-1" },
      { type: "signedOut", hold: false },
    );
    expect(state).toMatchObject({ currentPage: "Torque_wrench", pendingOutboxCount: 0, batchCombination: "c-1", railFolded: true });
  });
});

describe("records filters", () => {
  it("maps each filter to its work page, anything else to the torque wrench", () => {
    const cases: [string, PageId][] = [
      ["torque_wrench", "Torque_wrench"],
      ["power_tool", "Dynamic_Torque"],
      ["torque_angle", "Torque_Angle"],
      ["torque_inspection", "Torque_Inspection"],
      ["batch_job", "Batch_Job"],
      ["tool_inspection", "Tool_Inspection"],
      ["tool_inspection_residual_torque", "Tool_Inspection"],
      ["tool_inspection_residual_and_torque_sensor", "Tool_Inspection"],
      ["all", "Torque_wrench"],
      ["", "Torque_wrench"],
    ];
    for (const [filter, page] of cases) expect(workPageOfRecordsFilter(filter), filter).toBe(page);
    expect(toolInspectionRecordsFilter("residual_torque")).toBe("tool_inspection_residual_torque");
    expect(toolInspectionRecordsFilter("residual_and_torque_sensor")).toBe("tool_inspection_residual_and_torque_sensor");
    expect(toolInspectionRecordsFilter("torque_sensor")).toBe("tool_inspection");
  });
});

describe("page labels", () => {
  // The labels and titles the frame shows, every one of them from the text tables.
  const zhTw = (key: string) => translate(key, "zh-TW");
  const en = (key: string) => translate(key, "en");
  const rows: Array<[page: PageId, zhLabel: string, zhTitle: string, englishLabel: string]> = [
    ["Torque_wrench", "扭矩扳手", "扭矩扳手", "Torque Wrench"],
    ["Torque_Angle", "扭矩 & 角度", "扭矩 & 角度", "Torque & Angle"],
    ["Torque_Inspection", "扭矩量測", "扭矩量測", "Torque Inspection"],
    ["Dynamic_Torque", "動力工具", "動力工具", "Power Tool"],
    ["Batch_Job", "批次工作", "批次工作", "Batch Jobs"],
    ["System_Settings", "系統設定", "系統設定", "System Settings"],
    ["Tool_Inspection", "工具能力檢測", "工具能力檢測", "Tool Inspection"],
    ["Work_Records", "紀錄", "量測紀錄", "Work Records"],
    ["Users_Management", "使用者管理", "使用者管理", "User Management"],
  ];
  it.each(rows)("%s reads %s / %s in zh-TW and %s in English", (page, zhLabel, zhTitle, englishLabel) => {
    expect(pageLabel(page, zhTw)).toBe(zhLabel);
    expect(pageTitle(page, zhTw)).toBe(zhTitle);
    expect(pageLabel(page, en)).toBe(englishLabel);
    expect(pageTitle(page, en)).toBe(englishLabel);
  });

  it("titles every other language's page by its label, and heads the rail groups from the tables", () => {
    expect(pageTitle("Work_Records", (k) => translate(k, "de"))).toBe(translate("btn.records", "de"));
    expect(pageLabel("Batch_Job", (k) => translate(k, "ja"))).toBe(translate("menu.workCombination", "ja"));
    expect(RAIL_GROUPS.map((group) => zhTw(group.headingKey))).toEqual(["旋轉式感測器", "工具能力檢測"]);
    expect(RAIL_GROUPS.map((group) => en(group.headingKey))).toEqual(["Rotary Sensor", "Tool Inspection"]);
  });
});
