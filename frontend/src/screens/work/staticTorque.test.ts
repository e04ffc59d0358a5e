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
// The records page as the back end answers it (a function that throws is a failed read), and the queries it got.
const records = vi.hoisted(() => ({
  answer: (): unknown => ({ records: [], total_count: 0 }),
  queries: [] as unknown[],
}));
vi.mock("../../shell/commands", () => ({
  confirmStaticTorqueCapture: (_token: string, input: unknown) =>
    new Promise((resolve, reject) => sent.push({ input, settle: { resolve, reject } })),
  listStaticTorqueRecordsPage: async (_token: string, query: unknown) => {
    records.queries.push(query);
    return records.answer();
  },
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

  // A capture whose first send failed, and what the next cycle's push does with it: the records are read only when
  // the failure was not the back end's answer, and a record that is the capture's stands as its answer.
  const capture = { workpiece_number: "W", start_torque_raw: 200, peak_torque_raw: 1000, chart_samples: [{}, {}] };
  const storedRow = (fields: Record<string, unknown> = {}) => ({
    id: "rec-1",
    measured_at_utc: new Date().toISOString(),
    chart_sample_count: 2,
    start_torque: 2,
    actual_torque: 10,
    qc_status: "NOK",
    ...fields,
  });
  const lostAnswer = new Error("the shell bridge answered 502");
  it.each<[string, unknown, () => unknown, number, string[], string[]]>([
    [
      "a lost answer whose record is stored: taken as the answer, not sent again",
      lostAnswer,
      () => ({ records: [storedRow()] }),
      1,
      ["c", "next"],
      ["answer 1 NOK true"],
    ],
    [
      "a lost answer with no such record: sent again",
      lostAnswer,
      () => ({ records: [storedRow({ chart_sample_count: 3 })] }),
      1,
      ["c", "c", "next"],
      ["answer 1 OK true"],
    ],
    [
      "a lost answer and the records cannot be read: sent again",
      lostAnswer,
      () => {
        throw new AppCommandError({ code: "forbidden", message: "無權限", retryable: false });
      },
      1,
      ["c", "c", "next"],
      ["answer 1 OK true"],
    ],
    [
      "a retryable answer of the back end: sent again without a read",
      retryable,
      () => ({ records: [storedRow()] }),
      0,
      ["c", "c", "next"],
      ["answer 1 OK true"],
    ],
  ])("%s", async (_name, failure, answer, reads, sends, answers) => {
    records.answer = answer;
    records.queries.length = 0;
    captures.queueStaticCapture({ sessionToken: "t", input: { ...capture, tag: "c" }, revision: 1 });
    sent[0].settle.reject(failure);
    await flush();
    captures.queueStaticCapture({ sessionToken: "t", input: { ...capture, tag: "next" }, revision: 2 });
    await flush();
    for (let i = 1; i < sends.length; i += 1) {
      sent[i].settle.resolve({ record_id: `rec-${i + 1}`, qc_status: "OK" });
      await flush();
    }
    expect(sent.map((s) => (s.input as { tag: string }).tag)).toEqual(sends);
    expect(records.queries).toHaveLength(reads);
    if (reads > 0) {
      expect(records.queries[0]).toEqual({ sort_field: "sequence", sort_direction: "desc", page: 1, page_size: 20 });
    }
    expect(seen.filter((line) => line.startsWith("answer 1"))).toEqual(answers);
    expect(captures.queuedStaticCaptures()).toBe(0);
    records.answer = () => ({ records: [], total_count: 0 });
  });
});

describe("the record a torque wrench capture stored", () => {
  const input = { workpiece_number: "W-1", start_torque_raw: 250, peak_torque_raw: 1000, chart_samples: [{}, {}, {}] };
  const sentAt = Date.parse("2026-05-01T08:00:00.000Z");
  // Stored by the back end with its own torque factor 1.25 and multiplier ratio 2: 2.5 × 2.5 = 6.25 and 10 × 2.5.
  const row = (fields: Record<string, unknown> = {}) => ({
    id: "r-9",
    measured_at_utc: "2026-05-01T08:00:00.412Z",
    chart_sample_count: 3,
    start_torque: 6.25,
    actual_torque: 25,
    qc_status: "OK",
    workpiece_number: "from the back end's profile",
    ...fields,
  });
  const found = { record_id: "r-9", actual_torque: 25, qc_status: "OK" };
  it.each<[string, unknown, ReadonlySet<string>, unknown]>([
    ["the capture's record, scaled by other factors", [row()], new Set(), found],
    [
      "the newest that fits, past records that do not",
      [row({ id: "r-10", chart_sample_count: 4 }), row()],
      new Set(),
      found,
    ],
    [
      "stored a moment before the page's clock read the send",
      [row({ measured_at_utc: "2026-05-01T07:59:58.500Z" })],
      new Set(),
      found,
    ],
    ["stored well before the send", [row({ measured_at_utc: "2026-05-01T07:59:57.000Z" })], new Set(), null],
    ["already the answer of another capture", [row()], new Set(["r-9"]), null],
    ["another number of chart samples", [row({ chart_sample_count: 2 })], new Set(), null],
    ["another peak for the same start", [row({ actual_torque: 25.01 })], new Set(), null],
    ["no start torque", [row({ start_torque: null })], new Set(), null],
    ["an unreadable time", [row({ measured_at_utc: "later" })], new Set(), null],
    ["no rows", [], new Set(), null],
    ["not a list", { records: [row()] }, new Set(), null],
  ])("%s", (_name, rows, claimed, expected) => {
    expect(captures.arrivedStaticRecord(rows, input, sentAt, claimed)).toEqual(expected);
  });
});
