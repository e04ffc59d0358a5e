import { describe, expect, it } from "vitest";
import { AppCommandError } from "../../shell/commandClient";
import { createCaptureQueue } from "./captureQueue";
import {
  batchProgress,
  canonicalProfile,
  countAnswer,
  errorLineText,
  gearRatioOf,
  initialCounters,
  RECIPE_MISSING_TEXT,
  torqueScaleOf,
  type AnswerContext,
  type ErrorTextRules,
  type WorkCounters,
} from "./workPageModel";

const batchOf3 = (revision: number): AnswerContext => ({
  revision,
  mayEmptyWorkpiece: true,
  display: true,
  batchEnabled: true,
  batchCount: 3,
});

function edit(counters: WorkCounters, text: string): WorkCounters {
  return { ...counters, workpiece: text, revision: counters.revision + 1 };
}

describe("the counters after a capture's answer", () => {
  it("empty the workpiece field after an OK unless it was edited during the cycle", () => {
    let counters = edit(initialCounters(), "W-1");
    const cycleRevision = counters.revision;
    counters = countAnswer(counters, "OK", batchOf3(cycleRevision));
    expect(counters).toMatchObject({ workpiece: "", ok: 1, total: 1, status: "OK", focusRequest: 1 });

    const started = counters.revision;
    counters = edit(counters, "W-2");
    counters = countAnswer(counters, "OK", batchOf3(started));
    expect(counters).toMatchObject({ workpiece: "W-2", ok: 2, focusRequest: 1 });

    counters = countAnswer(counters, "OK", { ...batchOf3(counters.revision), mayEmptyWorkpiece: false });
    expect(counters.workpiece).toBe("W-2");
  });

  it("count a batch of 3: 2 / 3 after two OK, the overlay with the third, then 0 / 3; NOK does not count", () => {
    let counters = initialCounters();
    counters = countAnswer(counters, "NOK", batchOf3(counters.revision));
    expect(batchProgress(counters.batch, true, 3)).toEqual({ done: 0, total: 3 });
    counters = countAnswer(counters, "OK", batchOf3(counters.revision));
    counters = countAnswer(counters, "OK", batchOf3(counters.revision));
    expect(batchProgress(counters.batch, true, 3)).toEqual({ done: 2, total: 3 });
    expect(counters.overlay).toBe(0);
    counters = countAnswer(counters, "OK", batchOf3(counters.revision));
    expect(counters.overlay).toBe(1);
    expect(batchProgress(counters.batch, true, 3)).toEqual({ done: 0, total: 3 });
    expect(counters).toMatchObject({ ok: 3, nok: 1, total: 4 });
  });

  it("leave status, workpiece and overlay alone when the page no longer shows what was measured", () => {
    let counters = { ...edit(initialCounters(), "W"), batch: 2 };
    counters = countAnswer(counters, "OK", { ...batchOf3(counters.revision), display: false });
    expect(counters).toMatchObject({ status: "WAITING", workpiece: "W", overlay: 0, batch: 0, ok: 1 });
    counters = countAnswer(counters, "REHIT", batchOf3(counters.revision));
    expect(counters).toMatchObject({ status: "REHIT", nok: 1, total: 2 });
  });

  it("give a batch total of 1 when the batch is off or has no count", () => {
    expect(batchProgress(5, false, 3)).toEqual({ done: 1, total: 1 });
    expect(batchProgress(0, true, 0)).toEqual({ done: 0, total: 1 });
  });
});

describe("the profile's torque scale and gear ratio", () => {
  it("scale by the multiplier ratio while it is on, times a usable factor", () => {
    const table: Array<[Record<string, unknown> | null, unknown, number]> = [
      [{ multiplier_enabled: true, multiplier_ratio: 4 }, 1.5, 6],
      [{ multiplier_enabled: false, multiplier_ratio: 4 }, 1.5, 1.5],
      [{ multiplier_enabled: true, multiplier_ratio: 0 }, 2, 2],
      [{ multiplier_enabled: true, multiplier_ratio: 4 }, -1, 4],
      [{ multiplier_enabled: true, multiplier_ratio: 4 }, null, 4],
      [null, Number.NaN, 1],
    ];
    for (const [profile, factor, scale] of table) expect(torqueScaleOf(profile, factor)).toBe(scale);
  });

  it("take the gear ratio from the override, else from the global multiplier's segments", () => {
    const global = { status: "On", segment: 2, subtraction_ratio1: 2, subtraction_ratio2: 3, subtraction_ratio3: 5 };
    const on = { multiplier_enabled: true };
    const table: Array<[Record<string, unknown>, unknown, number]> = [
      [{ ...on, multiplier_override: { gear_ratio: 7 } }, global, 7],
      [on, global, 6],
      [on, { ...global, segment: 3 }, 30],
      [on, { ...global, segment: 4 }, 1],
      [on, { ...global, segment: 1.5 }, 1],
      [on, { ...global, status: "Off" }, 1],
      [on, { ...global, subtraction_ratio2: 0 }, 1],
      [{ multiplier_enabled: false, multiplier_override: { gear_ratio: 7 } }, global, 1],
      [on, null, 1],
    ];
    for (const [profile, setting, ratio] of table) expect(gearRatioOf(profile, setting), JSON.stringify(setting)).toBe(ratio);
  });

  it("refuses a missing recipe and makes the unit canonical", () => {
    expect(() => canonicalProfile(null)).toThrow(RECIPE_MISSING_TEXT);
    expect(canonicalProfile({ torque_unit: "n.m", target_torque: 5 })).toEqual({ torque_unit: "Nm", target_torque: 5 });
    expect(() => canonicalProfile({ torque_unit: "furlong" })).toThrow();
  });
});

describe("the error line", () => {
  const rules: ErrorTextRules = {
    ownKeys: { "workDashboard.saveMeasurementFailed": "workDashboard.staticSaveFailed" },
    startFallbackKey: "workDashboard.startWorkFailed",
    chineseMessageFor: ["workDashboard.saveMeasurementFailed"],
  };
  const commandError = (code: string, message: string) => new AppCommandError({ code, message, retryable: false });

  it("words each entry by the page's rules", () => {
    const save = "workDashboard.saveMeasurementFailed";
    const table: Array<[string, unknown, "zh-TW" | "en", ErrorTextRules, string]> = [
      [save, commandError("measurement_invalid", "扭矩資料無效"), "zh-TW", rules, "扭矩資料無效"],
      [save, commandError("measurement_unavailable", "資料庫錯誤"), "zh-TW", rules, "無法儲存量測結果。"],
      [save, new Error("socket closed"), "zh-TW", rules, "無法儲存扭矩扳手量測結果。"],
      [save, commandError("measurement_invalid", "扭矩資料無效"), "zh-TW", { ...rules, chineseMessageFor: [] }, "無法儲存扭矩扳手量測結果。"],
      ["workDashboard.startWorkFailed", new Error("boom"), "zh-TW", rules, "無法開始工作。"],
      ["workDashboard.startWorkFailed", new Error("Read timeout"), "zh-TW", rules, "無法開始工作。"],
      ["workDashboard.startWorkFailed", commandError("device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"), "zh-TW", rules, "RF 接收器回應逾時，請重新偵測或確認工具已開機。"],
      ["workDashboard.startWorkFailed", commandError("device_timeout", "裝置回應逾時，請確認接收器連線是否穩定。"), "en", rules, "Unable to start work."],
      [save, new Error("x"), "en", rules, "Failed to save the measurement result."],
      ["workDashboard.liveTorqueUnavailable", undefined, "zh-TW", rules, "即時扭矩監聽無法使用。"],
      ["workDashboard.liveTorqueUnavailable", new Error("監聽失敗"), "zh-TW", rules, "即時扭矩監聽無法使用。"],
      ["workDashboard.liveTorqueUnavailable", new Error("監聽失敗"), "zh-TW", { ...rules, chineseMessageFor: "all" }, "監聽失敗"],
    ];
    for (const [key, error, language, pageRules, text] of table) {
      expect(errorLineText({ key, error }, pageRules, language), `${key} ${String(error)} ${language}`).toBe(text);
    }
  });
});

describe("the capture queue", () => {
  function backEnd() {
    const sent: string[] = [];
    const answers: Array<{ resolve: (v: string) => void; reject: (e: unknown) => void }> = [];
    const send = (entry: string) => {
      sent.push(entry);
      return new Promise<string>((resolve, reject) => answers.push({ resolve, reject }));
    };
    return { sent, answers, send };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("sends one at a time in order; a kept failure waits for the next push and goes first", async () => {
    const server = backEnd();
    const answered: string[] = [];
    const failed: string[] = [];
    const queue = createCaptureQueue<string, string>({
      send: server.send,
      keepAfterFailure: (error) => error === "retry",
      answered: (entry) => void answered.push(entry),
      failed: (entry) => void failed.push(entry),
    });
    queue.push("a");
    queue.push("b");
    expect(server.sent).toEqual(["a"]);
    server.answers[0].reject("retry");
    await settle();
    expect(server.sent).toEqual(["a"]);
    expect(queue.size).toBe(2);
    queue.push("c");
    expect(server.sent).toEqual(["a", "a"]);
    server.answers[1].resolve("ok");
    await settle();
    expect(server.sent).toEqual(["a", "a", "b"]);
    server.answers[2].reject("drop");
    await settle();
    server.answers[3].resolve("ok");
    await settle();
    expect(server.sent).toEqual(["a", "a", "b", "c"]);
    expect(answered).toEqual(["a", "c"]);
    expect(failed).toEqual(["a", "b"]);
    expect(queue.size).toBe(0);
  });
});
