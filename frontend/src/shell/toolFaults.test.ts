import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_STORAGE_KEY } from "../i18n";
import { bannerLines, readToolFaultUpdate, startToolFaultAlerts, type ToolFault, type ToolFaultUpdate } from "./toolFaults";

// The back end at the transport. `indicatorPort` is what get_indicator_settings answers; `towerFails` makes
// send_indicator_command fail; `towerGate`, when set, holds each tower command until the test releases it.
const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
let indicatorPort = "/dev/pts/8";
let towerFails = false;
let permissionCommand = true;
let towerGate: Array<() => void> | null = null;
vi.mock("./transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./transport")>()),
  invoke: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "get_indicator_settings") return { port_name: indicatorPort };
    if (name === "plugin:notification|is_permission_granted") return permissionCommand;
    if (name === "send_indicator_command") {
      if (towerGate) await new Promise<void>((release) => towerGate!.push(release));
      if (towerFails) throw { code: "device_unavailable", message: "port gone", retryable: false };
      return { code: "x", frame_hex: "" };
    }
    throw new Error(`unexpected ${name}`);
  },
}));

const audio = vi.hoisted(() => ({ played: [] as string[], stops: 0 }));
vi.mock("./alarm", () => ({
  playAlarm: (name: string) => void audio.played.push(name),
  stopAlarm: () => void (audio.stops += 1),
}));

// The notification interface and the document's visibility, as the page would show them.
const shown: Array<{ title: string; body?: string }> = [];
let permission = "granted";
let requested = 0;
let hidden = false;
class RecordingNotification {
  static get permission() {
    return permission;
  }
  static async requestPermission() {
    requested += 1;
    return permission === "default" ? "granted" : permission;
  }
  constructor(title: string, options?: { body?: string }) {
    shown.push({ title, body: options?.body });
  }
}

beforeEach(() => {
  calls.length = 0;
  shown.length = 0;
  Object.assign(audio, { played: [], stops: 0 });
  indicatorPort = "/dev/pts/8";
  towerFails = false;
  towerGate = null;
  permission = "granted";
  permissionCommand = true;
  requested = 0;
  hidden = false;
  vi.stubGlobal("Notification", RecordingNotification);
  vi.stubGlobal("document", {
    get visibilityState() {
      return hidden ? "hidden" : "visible";
    },
    hasFocus: () => !hidden,
  });
  vi.stubGlobal("navigator", { language: "zh-TW", languages: ["zh-TW"] });
  vi.stubGlobal("window", {
    localStorage: { getItem: (key: string) => (key === LANGUAGE_STORAGE_KEY ? "zh-TW" : null), setItem: () => undefined },
  });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const fault = (code: string, severity: string, stops_work: boolean, message = code): ToolFault => ({
  code,
  message,
  severity,
  stops_work,
});
const overload = fault("torque_overload", "error", true);
const drift = fault("zero_drift", "error", true);
const battery = fault("low_battery", "warning", false);
const update = (activated: ToolFault[], active: ToolFault[], cleared: ToolFault[] = []): ToolFaultUpdate => ({
  activated,
  cleared,
  active,
});
const tower = () => calls.filter((c) => c.name === "send_indicator_command").map((c) => c.args.action);
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("banner lines", () => {
  it("gives the three hardware faults one line and an unknown code its own message", () => {
    const hardware = "硬體毀損";
    const active = [
      fault("strain_gauge_damage", "error", true, hardware),
      fault("gyroscope_damage", "error", true, hardware),
      fault("accelerometer_damage", "error", true, hardware),
      fault("mystery", "warning", false, "未知故障 7"),
    ];
    expect(bannerLines(active, "zh-TW")).toEqual(["硬體毀損 - 請返廠檢修", "未知故障 7"]);
    expect(bannerLines(active, "en")).toEqual(["Hardware damaged - please return to factory for repair", "未知故障 7"]);
  });

  it("reads only well-formed updates", () => {
    expect(readToolFaultUpdate({ activated: [overload], cleared: [], active: [overload] })).not.toBeNull();
    expect(readToolFaultUpdate({ activated: [{ code: 1 }], cleared: [], active: [] })).toBeNull();
    expect(readToolFaultUpdate({ activated: [], active: [] })).toBeNull();
  });
});

describe("tool-fault alerts", () => {
  it("sounds NOK and sends the red light with buzzer for an error, then silences it 2 s later", async () => {
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([overload], [overload]));
    await settle();
    expect(audio.played).toEqual(["NOK"]);
    expect(tower()).toEqual(["紅燈 + 蜂鳴器 2Hz"]);
    expect(calls.find((c) => c.name === "send_indicator_command")?.args).toEqual({
      sessionToken: "tok",
      portName: "/dev/pts/8",
      action: "紅燈 + 蜂鳴器 2Hz",
    });
    await vi.advanceTimersByTimeAsync(1999);
    expect(audio.stops).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(audio.stops).toBe(1);
    expect(tower()).toEqual(["紅燈 + 蜂鳴器 2Hz", "全部關閉"]);
  });

  it.each<[string, ToolFaultUpdate, string, string[]]>([
    ["a warning alone is REHIT", update([battery], [battery]), "REHIT", ["全部關閉", "黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"]],
    ["a warning beside an active error is NOK", update([battery], [drift, battery]), "NOK", ["紅燈 + 蜂鳴器 2Hz"]],
  ])("%s", async (_name, event, tone, actions) => {
    startToolFaultAlerts("tok").onUpdate(event);
    await settle();
    expect(audio.played).toEqual([tone]);
    expect(tower()).toEqual(actions);
  });

  it("lets a newer alert drop the actions an older one still had queued, and its silence timer", async () => {
    const gate: Array<() => void> = [];
    towerGate = gate;
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([battery], [battery]));
    await settle();
    expect(tower()).toEqual(["全部關閉"]); // the first action is on its way, the other two wait
    alerts.onUpdate(update([overload], [battery, overload]));
    towerGate = null;
    for (let i = 0; i < 5; i += 1) {
      gate.splice(0).forEach((release) => release());
      await settle();
    }
    expect(tower()).toEqual(["全部關閉", "紅燈 + 蜂鳴器 2Hz"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(tower()).toEqual(["全部關閉", "紅燈 + 蜂鳴器 2Hz", "全部關閉"]);
    expect(audio.stops).toBe(1);
  });

  it("answers an all-clear with the tones stopped and everything off; a partial clear changes nothing", async () => {
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([], [battery], [overload]));
    await settle();
    expect(audio.stops).toBe(0);
    expect(calls).toEqual([]);
    alerts.onUpdate(update([], [], [battery]));
    await settle();
    expect(audio.stops).toBe(1);
    expect(tower()).toEqual(["全部關閉"]);
  });

  it("sends nothing to the tower without an indicator port, or after a failed action", async () => {
    indicatorPort = "";
    startToolFaultAlerts("tok").onUpdate(update([battery], [battery]));
    await vi.advanceTimersByTimeAsync(3000);
    expect(tower()).toEqual([]);
    expect(audio.stops).toBe(0);
    indicatorPort = "/dev/pts/8";
    towerFails = true;
    startToolFaultAlerts("tok").onUpdate(update([battery], [battery]));
    await vi.advanceTimersByTimeAsync(3000);
    expect(tower()).toEqual(["全部關閉"]);
    expect(audio.stops).toBe(0);
  });
});

describe("tool-fault alerts stopped, at sign-out and in the background", () => {
  it("after stop drops the silence timer and anything queued", async () => {
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([overload], [overload]));
    await settle();
    alerts.stop();
    expect(audio.stops).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(tower()).toEqual(["紅燈 + 蜂鳴器 2Hz"]);
    alerts.onUpdate(update([drift], [drift]));
    await settle();
    expect(audio.played).toEqual(["NOK"]);
  });

  // What the tower last heard from the alerts before the sign-out, and what the sign-out adds to it.
  it.each<[string, (alerts: ReturnType<typeof startToolFaultAlerts>) => Promise<void>, string[], string[]]>([
    [
      "an error alert 1 s old is turned off",
      async (alerts) => {
        alerts.onUpdate(update([overload], [overload]));
        await vi.advanceTimersByTimeAsync(1000);
      },
      ["紅燈 + 蜂鳴器 2Hz"],
      ["全部關閉"],
    ],
    [
      "a warning alert whose lights are on is turned off",
      async (alerts) => {
        alerts.onUpdate(update([battery], [battery]));
        await settle();
      },
      ["全部關閉", "黃燈閃爍 2Hz", "蜂鳴器閃爍 2Hz"],
      ["全部關閉"],
    ],
    [
      "an alert already silenced sends nothing more",
      async (alerts) => {
        alerts.onUpdate(update([overload], [overload]));
        await vi.advanceTimersByTimeAsync(2000);
      },
      ["紅燈 + 蜂鳴器 2Hz", "全部關閉"],
      [],
    ],
    [
      "an all-clear already sent sends nothing more",
      async (alerts) => {
        alerts.onUpdate(update([overload], [overload]));
        await settle();
        alerts.onUpdate(update([], [], [overload]));
        await settle();
      },
      ["紅燈 + 蜂鳴器 2Hz", "全部關閉"],
      [],
    ],
    ["no alert sends nothing", async () => undefined, [], []],
    [
      "an alert still reading the port sends nothing",
      async (alerts) => {
        alerts.onUpdate(update([overload], [overload]));
      },
      [],
      [],
    ],
    [
      "a failed red light is still followed by everything off",
      async (alerts) => {
        towerFails = true;
        alerts.onUpdate(update([overload], [overload]));
        await settle();
        towerFails = false;
      },
      ["紅燈 + 蜂鳴器 2Hz"],
      ["全部關閉"],
    ],
  ])("at sign-out: %s", async (_name, before, sentBefore, sentAtEnd) => {
    const alerts = startToolFaultAlerts("tok");
    await before(alerts);
    expect(tower()).toEqual(sentBefore);
    await alerts.endSession();
    await vi.advanceTimersByTimeAsync(3000);
    expect(tower()).toEqual([...sentBefore, ...sentAtEnd]);
    const towerCalls = calls.filter((c) => c.name === "send_indicator_command");
    expect(towerCalls.every((c) => c.args.sessionToken === "tok")).toBe(true);
    expect(audio.stops).toBeGreaterThan(0);
  });

  it("at sign-out turns the tower off only after the red light under way, and drops what was queued", async () => {
    const gate: Array<() => void> = [];
    towerGate = gate;
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([overload], [overload]));
    await settle();
    alerts.onUpdate(update([battery], [overload, battery]));
    await settle();
    // The first red light is under way; the second alert's red light waits behind it.
    expect(tower()).toEqual(["紅燈 + 蜂鳴器 2Hz"]);
    let ended = false;
    const ending = alerts.endSession().then(() => void (ended = true));
    await settle();
    expect(ended).toBe(false);
    towerGate = null;
    gate.splice(0).forEach((release) => release());
    await ending;
    await vi.advanceTimersByTimeAsync(3000);
    expect(tower()).toEqual(["紅燈 + 蜂鳴器 2Hz", "全部關閉"]);
  });

  it("notifies only in the background, titled by the new faults' severity and naming only those", async () => {
    const alerts = startToolFaultAlerts("tok");
    alerts.onUpdate(update([battery], [battery]));
    await settle();
    expect(shown).toEqual([]);
    hidden = true;
    const hardware = fault("gyroscope_damage", "error", true);
    alerts.onUpdate(update([battery, hardware, overload], [battery, hardware, overload]));
    await settle();
    expect(shown).toEqual([{ title: "感測器錯誤警示", body: "硬體毀損 - 請返廠檢修；扭矩過載 - 自動斷電保護" }]);
    alerts.onUpdate(update([fault("calibration_due_5000", "warning", false)], [drift]));
    await settle();
    expect(shown[1]).toEqual({ title: "感測器警告", body: "已達 5,000 次循環。請先校驗感測器，再繼續使用。" });
  });

  it.each<[string, string, boolean, number, number]>([
    ["asks the shell while undecided and shows when it grants", "default", true, 0, 1],
    ["asks the user when the shell does not grant", "default", false, 1, 1],
    ["shows nothing when refused", "denied", true, 1, 0],
  ])("%s", async (_name, state, shellGrants, asked, count) => {
    hidden = true;
    permission = state;
    permissionCommand = shellGrants;
    startToolFaultAlerts(null).onUpdate(update([battery], [battery]));
    await settle();
    expect(requested).toBe(asked);
    expect(shown).toHaveLength(count);
    expect(tower()).toEqual([]); // no session token: no tower
  });
});
