import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppCommandError } from "../../shell/commandClient";
import {
  feedStaticSample,
  idleStaticCycle,
  provisionalStatus,
  staticStreamStatus,
  type StaticCapture,
  type StaticCaptureContext,
  type StaticCycleState,
  type StaticPageContext,
  type StaticSample,
} from "./staticTorqueCycle";

const sent: Array<{ input: unknown; settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } }> = [];
vi.mock("../../shell/commands", () => ({
  confirmStaticTorqueCapture: (_token: string, input: unknown) =>
    new Promise((resolve, reject) => sent.push({ input, settle: { resolve, reject } })),
}));
const captures = await import("./staticTorqueCaptures");

const page: StaticPageContext = {
  profile: { torque_unit: "Nm", target_torque: 10, condition: "plus_minus", precision_percent: 5 },
  torqueFactor: 1,
  workpiece: "  W-7 ",
  revision: 3,
};

const rt = (raw: number, timeSeconds: number, closesWithZero = true): StaticSample => ({
  raw,
  source: "realtime",
  timeSeconds,
  closesWithZero,
});
const legacy = (raw: number): StaticSample => ({ raw, source: "legacy", closesWithZero: raw === 0 });

function run(samples: StaticSample[], start: StaticCycleState = idleStaticCycle(), context: StaticPageContext | null = page) {
  let state = start;
  const statuses: string[] = [];
  const found: StaticCapture[] = [];
  for (const sample of samples) {
    const result = feedStaticSample(state, sample, context);
    state = result.state;
    if (result.status) statuses.push(result.status);
    if (result.capture) found.push(result.capture);
  }
  return { state, statuses, captures: found };
}

describe("the torque wrench cycle detector", () => {
  it("cuts a realtime cycle: equal torques give one chart sample, times from the first sample, the closing zero", () => {
    const { captures: [capture], statuses, state } = run([rt(0, 0.9), rt(500, 1), rt(500, 1.02), rt(1000, 1.04), rt(1000, 1.05), rt(0, 1.0666)]);
    expect(capture.input).toEqual({
      workpiece_number: "W-7",
      start_torque_raw: 500,
      peak_torque_raw: 1000,
      chart_samples: [
        { sample_index: 0, time_seconds: 0, torque: 5 },
        { sample_index: 1, time_seconds: 0.04, torque: 10 },
        { sample_index: 2, time_seconds: 0.067, torque: 0 },
      ],
    });
    expect(capture.revision).toBe(3);
    expect(statuses.at(-1)).toBe("OK");
    expect(state).toMatchObject({ source: "realtime", peakRaw: 0, displayedPeak: 10 });
  });

  it("clocks sample events at 0.025 s, rounds torques to 4 decimals and scales them by the profile", () => {
    const scaledPage = { ...page, profile: { ...page.profile, multiplier_enabled: true, multiplier_ratio: 3 }, torqueFactor: 1.00001 };
    const { captures: [capture] } = run([legacy(333), legacy(334), legacy(0)], idleStaticCycle(), scaledPage);
    expect(capture.input.chart_samples).toEqual([
      { sample_index: 0, time_seconds: 0, torque: 9.9901 },
      { sample_index: 1, time_seconds: 0.025, torque: 10.0201 },
      { sample_index: 2, time_seconds: 0.05, torque: 0 },
    ]);
  });

  it("locks a cycle to its source and, once the stream connected, ignores sample events while no cycle is open", () => {
    const mixed = run([rt(500, 1), legacy(900), legacy(0), rt(0, 1.1)]);
    expect(mixed.captures.map((c) => c.input.peak_torque_raw)).toEqual([500]);

    const connected = staticStreamStatus(idleStaticCycle(), true).state;
    expect(run([legacy(900), legacy(0)], connected).captures).toEqual([]);

    const before = run([legacy(900)]).state;
    const after = staticStreamStatus(before, true);
    expect(after.waiting).toBe(true);
    expect(after.state).toMatchObject({ source: null, peakRaw: 0, streamConnected: true });
  });

  it("ignores everything while the profile is not loaded", () => {
    expect(run([rt(500, 1), rt(0, 2)], idleStaticCycle(), null).captures).toEqual([]);
  });

  it("a stream that goes away drops a realtime cycle but keeps a legacy one", () => {
    const open = run([rt(500, 1)]).state;
    expect(staticStreamStatus(open, false)).toMatchObject({ waiting: true, state: { source: null, peakRaw: 0 } });
    const legacyOpen = run([legacy(500)]).state;
    expect(staticStreamStatus(legacyOpen, false)).toEqual({ state: legacyOpen, waiting: false });
  });

  it("judges provisionally by the condition with the back end's margin", () => {
    const context = (condition: string, extra: Partial<StaticCaptureContext> = {}): StaticCaptureContext => ({
      workpiece_number: "",
      revision: 0,
      target_torque: 10,
      torque_unit: "Nm",
      condition,
      precision_percent: 5,
      work_mode: null,
      multiplier_enabled: false,
      multiplier_ratio: 1,
      torque_factor: 1,
      ...extra,
    });
    const table: Array<[number, StaticCaptureContext, string]> = [
      [1050, context("plus_minus"), "OK"],
      [1051, context("plus_minus"), "NOK"],
      [950, context("plus_minus"), "OK"],
      [949, context("plus_minus"), "NOK"],
      [1000, context("greater_than"), "OK"],
      [999, context("greater_than"), "NOK"],
      [1051, context("greater_than"), "NOK"],
      [999, context("less_than"), "OK"],
      [1000, context("less_than"), "NOK"],
      [1001, context("strict_greater_than"), "OK"],
      [1000, context("strict_greater_than"), "NOK"],
      [1000, context("+ -"), "NOK"],
      [500, context("plus_minus", { multiplier_enabled: true, multiplier_ratio: 2 }), "OK"],
      [1000, context("plus_minus", { torque_unit: "Kgf-m", target_torque: 1.0197 }), "OK"],
    ];
    for (const [peak, ctx, status] of table) expect(provisionalStatus(peak, ctx), `${peak} ${String(ctx.condition)}`).toBe(status);
  });
});

describe("the torque wrench capture queue", () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const retryable = new AppCommandError({ code: "measurement_not_ready", message: "尚無完成的循環", retryable: true });
  const invalid = new AppCommandError({ code: "measurement_invalid", message: "峰值扭矩必須大於 0。", retryable: false });
  const seen: string[] = [];
  let hide: () => void = () => {};

  beforeEach(async () => {
    hide();
    for (const entry of sent.splice(0)) entry.settle.resolve({ qc_status: "OK" });
    await flush();
    sent.length = 0;
    seen.length = 0;
    hide = captures.showStaticCapturePage({
      answered: (entry, result, display) => void seen.push(`answer ${entry.revision} ${String(result.qc_status)} ${display}`),
      failed: (error) => void seen.push(`failed ${(error as Error).message}`),
      refreshFailed: () => void seen.push("refresh"),
    });
  });

  const queue = (revision: number, confirmed?: () => void) =>
    captures.queueStaticCapture({ sessionToken: "t", input: { revision }, revision, confirmed });

  it("after a retryable failure sends nothing until the next cycle, then both in order", async () => {
    queue(1);
    sent[0].settle.reject(retryable);
    await flush();
    expect(sent).toHaveLength(1);
    expect(seen).toEqual(["failed 尚無完成的循環"]);
    queue(2);
    expect(sent.map((s) => s.input)).toEqual([{ revision: 1 }, { revision: 1 }]);
    sent[1].settle.resolve({ qc_status: "NOK" });
    await flush();
    expect(sent.map((s) => s.input)).toEqual([{ revision: 1 }, { revision: 1 }, { revision: 2 }]);
    sent[2].settle.reject(invalid);
    await flush();
    expect(captures.queuedStaticCaptures()).toBe(0);
    expect(seen).toEqual(["failed 尚無完成的循環", "answer 1 NOK true", "failed 峰值扭矩必須大於 0。"]);
  });

  it("keeps the page's counters when the statistics were reset while a capture was outstanding; the shell still hears", async () => {
    const confirmed = vi.fn();
    queue(1, confirmed);
    captures.raiseStatisticsGeneration();
    sent[0].settle.resolve({ qc_status: "OK", pending_outbox_count: 4 });
    await flush();
    expect(seen).toEqual([]);
    expect(confirmed).toHaveBeenCalledWith({ qc_status: "OK", pending_outbox_count: 4 });
  });

  it("counts an answer after leaving the display but shows it only while the display is current", async () => {
    queue(5, () => {
      throw new Error("refresh");
    });
    captures.raiseDisplayGeneration();
    sent[0].settle.resolve({ qc_status: "OK" });
    await flush();
    expect(seen).toEqual(["answer 5 OK false"]);
    queue(6, () => {
      throw new Error("refresh");
    });
    sent[1].settle.resolve({ qc_status: "OK" });
    await flush();
    expect(seen).toEqual(["answer 5 OK false", "answer 6 OK true", "refresh"]);
  });
});
