import { describe, expect, it } from "vitest";
import {
  beginWorkStart,
  discardCycle,
  enqueueForSession,
  feedSample,
  initialDetectorState,
  logicalDisconnect,
  pendingSessionQueues,
  workStarted,
  type DetectorEffect,
  type DetectorGate,
  type DetectorState,
} from "./cycleDetector";

const OPEN: DetectorGate = { mayCapture: true, profileReady: true };

function started(): DetectorState {
  const { state, generation } = beginWorkStart(initialDetectorState());
  return workStarted(state, generation);
}

function run(state: DetectorState, raws: number[], gate = OPEN, pulses: number[] = []) {
  const effects: DetectorEffect[] = [];
  let current = state;
  raws.forEach((raw, i) => {
    const step = feedSample(current, { static_torque_raw: raw, instantaneous_torque_raw: 0, pulse: pulses[i] ?? 0 }, gate);
    current = step.state;
    effects.push(...step.effects);
  });
  return { state: current, effects, captures: effects.flatMap((e) => (e.kind === "capture" ? [e.cycle] : [])) };
}

describe("cycle detection", () => {
  it("cuts raw samples into cycles and captures each peak with its time and pulse", () => {
    const table: Array<{ raws: number[]; pulses?: number[]; want: Array<[number, number | null, number | null]> }> = [
      { raws: [0, 150, 420, 380, 0], want: [[4.2, 0.05, null]] },
      { raws: [0], want: [] },
      { raws: [0, 100, 200], want: [] },
      { raws: [300, 0, 100, 0], want: [[3, 0.025, null], [1, 0.025, null]] },
      // An equal later peak moves the peak time on; the largest pulse count is kept.
      { raws: [500, 200, 500, 0], pulses: [2, 7, 3, 0], want: [[5, 0.025 + 0.025 + 0.025, 7]] },
    ];
    for (const { raws, pulses, want } of table) {
      const { captures } = run(started(), raws, OPEN, pulses);
      expect(
        captures.map((c) => [c.actualTorque, c.maximumTorqueTime, c.pulse]),
        raws.join(","),
      ).toEqual(want);
    }
  });

  it("reads the larger of the static and instantaneous raw torque", () => {
    let state = started();
    state = feedSample(state, { static_torque_raw: 100, instantaneous_torque_raw: 640, pulse: 0 }, OPEN).state;
    const { effects } = feedSample(state, { static_torque_raw: 0, instantaneous_torque_raw: Number.NaN, pulse: 0 }, OPEN);
    expect(effects).toEqual([expect.objectContaining({ kind: "capture", cycle: expect.objectContaining({ actualTorque: 6.4 }) })]);
  });

  it("keeps a tool under load blocked until it reads 0 once capture is allowed", () => {
    const closedGates: DetectorGate[] = [
      { mayCapture: false, profileReady: true },
      { mayCapture: true, profileReady: false },
    ];
    for (const gate of closedGates) {
      let state = run(started(), [200, 300], gate).state;
      expect(state.blocked).toBe(true);
      const after = run(state, [400, 0, 250, 0]);
      expect(after.captures.map((c) => c.actualTorque)).toEqual([2.5]);
      state = after.state;
      expect(state.blocked).toBe(false);
    }
    // Without a succeeded start nothing opens either.
    const { state } = beginWorkStart(initialDetectorState());
    expect(run(state, [0, 300, 0]).captures).toEqual([]);
  });

  it("lets only the current generation's start allow capture", () => {
    let { state, generation } = beginWorkStart(initialDetectorState());
    const older = generation;
    ({ state, generation } = beginWorkStart(state));
    state = workStarted(state, older);
    expect(run(state, [0, 300, 0]).captures).toEqual([]);
    state = workStarted(state, generation);
    expect(run(state, [0, 300, 0]).captures).toHaveLength(1);
  });

  it("tracks the live peak from the first sample of each cycle and keeps it after the close", () => {
    let { state } = run(started(), [0, 900, 0]);
    expect(state.livePeakNm).toBe(9);
    state = run(state, [120]).state;
    expect(state.livePeakNm).toBe(1.2);
  });

  it("drops the open cycle at a logical disconnect and never captures afterwards", () => {
    let { state } = run(started(), [0, 300, 500]);
    state = logicalDisconnect(state);
    expect(state).toMatchObject({ token: null, peakRaw: 0, livePeakNm: 0, succeededGeneration: null });
    expect(run(state, [0, 0, 400, 0]).captures).toEqual([]);
  });

  it("at a new round drops the cycle open at confirmation and asks for 0 before the next", () => {
    const opened = run(started(), [0, 300]);
    const token = opened.state.token;
    expect(token).not.toBeNull();
    // The cycle ends while the reset is still under way: its capture is marked discarded once the reset answers.
    const ended = run(opened.state, [0]);
    expect(ended.captures).toHaveLength(1);
    let state = discardCycle(ended.state, token);
    expect(ended.captures[0].token.discarded).toBe(true);
    expect(state.blocked).toBe(false);
    expect(state.livePeakNm).toBe(0);

    // Still open when the reset answers: closed, dropped, and blocked until the tool reads 0.
    const still = run(state, [250]);
    state = discardCycle(still.state, still.state.token);
    expect(state).toMatchObject({ token: null, blocked: true, peakRaw: 0, livePeakNm: 0 });
    const next = run(state, [260, 0, 330, 0]);
    expect(next.captures.map((c) => c.actualTorque)).toEqual([3.3]);

    // No cycle open at confirmation: nothing is dropped.
    expect(discardCycle(started(), null)).toMatchObject({ blocked: false, token: null });
  });
});

describe("session queue", () => {
  it("runs one token's operations in order, a failure not stopping the next, and forgets the drained chain", async () => {
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const first = enqueueForSession("a", async () => {
      await gate;
      log.push("a1");
    });
    const second = enqueueForSession("a", async () => {
      log.push("a2");
      throw new Error("refused");
    });
    const third = enqueueForSession("a", async () => void log.push("a3"));
    const other = enqueueForSession("b", async () => void log.push("b1"));
    await other;
    expect(log).toEqual(["b1"]);
    release();
    await first;
    await expect(second).rejects.toThrow("refused");
    await third;
    expect(log).toEqual(["b1", "a1", "a2", "a3"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(pendingSessionQueues()).toBe(0);
  });
});
