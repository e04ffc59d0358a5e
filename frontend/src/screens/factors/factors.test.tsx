import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { renderHook } from "../../shell/renderHook.testing";
import {
  CalibrationWindow,
  multiplierFormOfRow,
  multiplierPreview,
  multiplierSaveFailure,
  multiplierSaveInput,
  torqueFactorOf,
  torqueFactorSaveInput,
  withSavedSetting,
  DEFAULT_TORQUE_FACTOR_FORM,
  type TorqueFactorSetting,
} from "./factorsLogic";
import { pageMessageText } from "./pageMessages";
import { TorqueFactorPage } from "./TorqueFactorPage";
import { TorqueMultiplierPage } from "./TorqueMultiplierPage";
import { useCalibrationSample } from "./useCalibrationSample";

const handlers = new Map<string, (message: { event: string; id: number; payload: unknown }) => void>();
let listenFails = false;
vi.mock("../../shell/transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../shell/transport")>()),
  listen: (event: string, handler: (message: { event: string; id: number; payload: unknown }) => void) => {
    if (listenFails && event === "kestrane://tool-fault") return Promise.reject(new Error("no channel"));
    handlers.set(event, handler);
    return Promise.resolve(() => handlers.delete(event));
  },
  invoke: () => new Promise(() => undefined),
}));

const T0 = Date.parse("2026-12-17T10:00:00.000Z");
const at = (ms: number) => new Date(T0 + ms).toISOString();
const sample = (ms: number, raw: number, sensor = "s1") => ({ sensor_id: sensor, captured_at_utc: at(ms), raw_torque_nm: raw });

describe("the calibration window", () => {
  it("takes only young samples of the selected sensor, in capture order, from the window's start", () => {
    const window = new CalibrationWindow("s1", T0);
    expect(window.offer(sample(-1, 5), T0 + 10)).toBe(false); // before the window
    expect(window.offer(sample(100, 5, "s2"), T0 + 200)).toBe(false); // another sensor
    expect(window.offer(sample(100, 5), T0 + 3100)).toBe(false); // 3000 ms old
    expect(window.offer(sample(100, 5), T0 + 200)).toBe(true);
    expect(window.sample(T0 + 200)?.rawTorqueNm).toBe(5);
    expect(window.offer(sample(50, 9), T0 + 300)).toBe(false); // older than the accepted one
    expect(window.offer(sample(400, 9), T0 + 300)).toBe(false); // from the future
    expect(window.sample(T0 + 3099)?.rawTorqueNm).toBe(5);
    expect(window.sample(T0 + 3100)).toBeNull(); // expires at 3000 ms
  });

  it("clears on a raw torque of 0 and on an interruption, after which only later samples count", () => {
    const window = new CalibrationWindow("s1", T0);
    window.offer(sample(100, 5), T0 + 100);
    expect(window.offer(sample(200, 0), T0 + 200)).toBe(true);
    expect(window.sample(T0 + 200)).toBeNull();
    window.offer(sample(300, 7), T0 + 300);
    window.interrupt(T0 + 400);
    expect(window.sample(T0 + 400)).toBeNull();
    expect(window.offer(sample(350, 7), T0 + 450)).toBe(false);
    expect(window.offer(sample(450, 7), T0 + 460)).toBe(true);
  });
});

describe("the live sample hook", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    handlers.clear();
    listenFails = false;
  });
  afterEach(() => vi.useRealTimers());

  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload });

  it("shows a sample until it is 3000 ms old, and drops it on a disconnect or a stopping fault", async () => {
    const hook = await renderHook((id: string) => useCalibrationSample("t", "k", id, 0), "s1" as string);
    await hook.act(() => emit("kestrane://calibration-sample", sample(0, 12.5)));
    expect(hook.result?.rawTorqueNm).toBe(12.5);
    await hook.act(() => vi.advanceTimersByTime(2999));
    expect(hook.result).not.toBeNull();
    await hook.act(() => vi.advanceTimersByTime(1));
    expect(hook.result).toBeNull();

    await hook.act(() => emit("kestrane://calibration-sample", sample(3000, 4)));
    expect(hook.result?.rawTorqueNm).toBe(4);
    await hook.act(() => emit("kestrane://rf-connection-status", { status: "connected" }));
    expect(hook.result).not.toBeNull();
    await hook.act(() => emit("kestrane://rf-connection-status", { status: "disconnected" }));
    expect(hook.result).toBeNull();
    await hook.act(() => emit("kestrane://calibration-sample", sample(2999, 4))); // before the disconnect
    expect(hook.result).toBeNull();
    await hook.act(() => vi.advanceTimersByTime(5));
    await hook.act(() => emit("kestrane://calibration-sample", sample(3001, 4)));
    await hook.act(() => emit("kestrane://tool-fault", { requires_stop: false }));
    expect(hook.result).not.toBeNull();
    await hook.act(() => emit("kestrane://tool-fault", { requires_stop: true }));
    expect(hook.result).toBeNull();

    // Another sensor starts afresh.
    await hook.rerender("s2");
    await hook.act(() => emit("kestrane://calibration-sample", sample(3001, 4, "s1")));
    expect(hook.result).toBeNull();
    await hook.unmount();
    expect(handlers.size).toBe(0);
  });

  it("listens to nothing when one of the events cannot be listened to", async () => {
    listenFails = true;
    const hook = await renderHook((id: string) => useCalibrationSample("t", "k", id, 0), "s1" as string);
    await hook.act(() => emit("kestrane://calibration-sample", sample(0, 12.5)));
    expect(hook.result).toBeNull();
    expect(handlers.size).toBe(0);
    await hook.unmount();
  });
});

describe("the torque factor", () => {
  it("is measured over displayed, and the save sends the form with the live values", () => {
    expect(torqueFactorOf(12.5, 10.0)).toBe(1.25);
    expect(torqueFactorOf(0, 10.0)).toBe(0);
    expect(torqueFactorOf(12.5, 0)).toBeNaN();
    expect(torqueFactorOf(-1, 10)).toBeNaN();
    expect(torqueFactorOf(Number.NaN, 10)).toBeNaN();
    const input = torqueFactorSaveInput({ ...DEFAULT_TORQUE_FACTOR_FORM, name: "A", measured_torque_nm: 12.5 }, 10, 1.25);
    expect(JSON.stringify(input)).toBe(
      '{"id":null,"name":"A","tool_type":"pulse","spec_system":"metric","bolt_spec":"M3.0","bolt_grade":"8.8",' +
        '"joint_type":"hard","ignore_torque_seconds":0.5,"prompt_enabled":true,"measured_torque_nm":12.5,' +
        '"display_torque_nm":10,"torque_factor":1.25}',
    );
  });

  it("puts a saved setting in place of its id or first", () => {
    const setting = (id: string, name: string) => ({ id, name }) as TorqueFactorSetting;
    const list = [setting("a", "A"), setting("b", "B")];
    expect(withSavedSetting(list, setting("b", "B2")).map((s) => s.name)).toEqual(["A", "B2"]);
    expect(withSavedSetting(list, setting("c", "C")).map((s) => s.name)).toEqual(["C", "A", "B"]);
  });

  it("shows the back end's text for a refused save in zh-TW only", () => {
    const refused = { key: "torqueFactor.saveFailed", diagnostic: "扭矩係數設定欄位不可空白。" };
    expect(pageMessageText(refused, "zh-TW")).toBe("扭矩係數設定欄位不可空白。");
    expect(pageMessageText({ ...refused, diagnostic: "" }, "zh-TW")).toBe("儲存扭矩係數設定失敗。");
    expect(pageMessageText(refused, "en")).not.toContain("扭矩");
  });
});

describe("the torque multiplier form", () => {
  const row = {
    id: "global-sensor",
    segment: 0,
    subtraction_ratio1: 1,
    subtraction_ratio2: 1,
    subtraction_ratio3: 1,
    torque_ratio1: 1,
    torque_ratio2: 1,
    torque_ratio3: 1,
    effectiveness_ratio1: 100,
    effectiveness_ratio2: 100,
    effectiveness_ratio3: 100,
    status: "Off",
    updated_at_utc: "2026-12-17T10:00:00.000Z",
  };

  it("opens a stored Off row as segment 1 and saves it as On with the effectiveness ratios as loaded", () => {
    const form = multiplierFormOfRow(row);
    expect(form.segment).toBe(1);
    expect(form).not.toHaveProperty("id");
    expect(form).not.toHaveProperty("updated_at_utc");
    expect(JSON.stringify(multiplierSaveInput(form))).toBe(
      '{"segment":1,"subtraction_ratio1":1,"subtraction_ratio2":1,"subtraction_ratio3":1,"torque_ratio1":1,' +
        '"torque_ratio2":1,"torque_ratio3":1,"effectiveness_ratio1":100,"effectiveness_ratio2":100,' +
        '"effectiveness_ratio3":100,"status":"On"}',
    );
    expect(multiplierFormOfRow({ ...row, segment: 7 }).segment).toBe(3);
  });

  it("previews the stacked products and checks every stage on save", () => {
    const form = { ...multiplierFormOfRow(row), segment: 2, torque_ratio1: 2, torque_ratio2: 1.5, subtraction_ratio1: 4, subtraction_ratio2: 2 };
    expect(multiplierPreview(form)).toEqual({ torque: 3, gear: 8 });
    expect(multiplierSaveFailure(form)).toBeNull();
    const emptyStage2 = { ...form, segment: 1, torque_ratio2: Number.NaN };
    expect(multiplierPreview(emptyStage2)).toEqual({ torque: 2, gear: 4 });
    expect(multiplierSaveFailure(emptyStage2)).toBe("torqueMultiplier.torqueRatioPositive");
    expect(multiplierPreview({ ...form, torque_ratio2: Number.POSITIVE_INFINITY }).torque).toBe(0);
    expect(multiplierSaveFailure({ ...form, subtraction_ratio3: 0 })).toBe("torqueMultiplier.gearRatioPositive");
    expect(multiplierSaveFailure({ ...form, subtraction_ratio3: 0, torque_ratio3: -1 })).toBe(
      "torqueMultiplier.torqueRatioPositive",
    );
  });
});

describe("the pages before their first answer", () => {
  it("disable every input for a user without edit_live_targets", () => {
    const factorHtml = renderToStaticMarkup(<TorqueFactorPage sessionToken="t" currentPermission="[C]" embeddedInSettings />);
    const inputs = [...factorHtml.matchAll(/<(input|select)[^>]*>/g)].map((m) => m[0]);
    expect(inputs.length).toBeGreaterThan(5);
    for (const input of inputs) expect(input).toContain("disabled");
    const multiplierHtml = renderToStaticMarkup(
      <TorqueMultiplierPage sessionToken="t" currentPermission="[C]" embeddedInSettings />,
    );
    for (const input of [...multiplierHtml.matchAll(/<(input|select)(?![^>]*readOnly)[^>]*>/g)].map((m) => m[0])) {
      expect(input).toContain("disabled");
    }
    expect(multiplierHtml).toMatch(/<button type="button" disabled="">[^<]*<\/button><\/div><\/section>$/);
  });
});
