import { describe, expect, it } from "vitest";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  feedPowerToolDisplay,
  feedPowerToolSampleEvent,
  feedPowerToolSamples,
  initialPowerToolDisplay,
  initialPowerToolState,
  powerToolCycleOpen,
  powerToolLegacySample,
  powerToolRealtimeSample,
  toolTypeRule,
  type PowerToolContext,
  type PowerToolSample,
  type PowerToolState,
} from "./powerToolCycle";
import type { TelemetrySample } from "./workSamples";

function context(toolType: string, extra: Partial<PowerToolContext> = {}): PowerToolContext {
  return { toolType, torqueScale: 1, workpieceNumber: " WP-1 ", workpieceRevision: 4, reminderSeconds: null, ...extra };
}

function rt(raw: number, timeMs: number, pulse: number | null = 1, angle: number | null = 0): StreamPoint {
  return { time_ms: timeMs, torque: raw / 100, angle, battery_percent: 90, raw_torque: raw, pulse };
}

function telemetry(raw: number, pulse = 1, angle = 0): TelemetrySample {
  return {
    static_torque_raw: 0,
    dynamic_hydraulic_raw: raw,
    dynamic_impact_raw: raw,
    seating_angle_degrees: angle,
    instantaneous_torque_raw: 0,
    angular_velocity_dps: 0,
    pulse,
    battery_percent: 90,
  };
}

function realtime(points: StreamPoint[]): PowerToolSample[] {
  return points.map(powerToolRealtimeSample).filter((sample): sample is PowerToolSample => sample !== null);
}

function legacy(raws: number[], toolType: string): PowerToolSample[] {
  return raws.map((raw) => powerToolLegacySample(telemetry(raw), toolTypeRule(toolType)));
}

describe("power tool types", () => {
  it("pick the torque source, the binary event, the sample channel and the closing zeros", () => {
    const sample = { ...telemetry(0), dynamic_hydraulic_raw: 11, dynamic_impact_raw: 22 };
    const table: Array<[string | undefined, string, string, number, number]> = [
      ["Impact", "dynamic_impact", "kestrane://sample-binary-batch-dynamic-impact", 22, 2],
      ["Clutch", "dynamic_hydraulic", "kestrane://sample-binary-batch-dynamic-hydraulic", 11, 1],
      ["Hydraulic", "dynamic_hydraulic", "kestrane://sample-binary-batch-dynamic-hydraulic", 11, 2],
      ["Pulse", "dynamic_hydraulic", "kestrane://sample-binary-batch-dynamic-hydraulic", 11, 2],
      [undefined, "dynamic_hydraulic", "kestrane://sample-binary-batch-dynamic-hydraulic", 11, 2],
    ];
    for (const [type, source, event, raw, zeros] of table) {
      const rule = toolTypeRule(type);
      expect([rule.torqueSource, rule.binaryEvent, rule.rawOf(sample), rule.closingZeros], String(type)).toEqual([
        source,
        event,
        raw,
        zeros,
      ]);
    }
  });
});

describe("power tool cycle end", () => {
  it("comes at the tool type's number of zeros in a row; a sample above 0 in between starts the count again", () => {
    const table: Array<[string, number[], number[]]> = [
      // tool type, legacy raws, peaks of the cycles they closed
      ["Clutch", [100, 200, 0], [200]],
      ["Clutch", [100, 0, 150, 0], [100, 150]],
      ["Hydraulic", [100, 200, 0], []],
      ["Hydraulic", [100, 200, 0, 0], [200]],
      ["Hydraulic", [100, 0, 150, 0, 0], [150]],
      ["Impact", [100, 0, 150, 0, 120, 0, 0], [150]],
      ["Impact", [0, 0, 0], []],
    ];
    for (const [type, raws, peaks] of table) {
      const step = feedPowerToolSamples(initialPowerToolState(), legacy(raws, type), context(type));
      expect(
        step.closed.map((cycle) => cycle.input.peak_torque_raw),
        `${type} ${raws.join(",")}`,
      ).toEqual(peaks);
    }
  });

  it("counts a sample above 0 of the other source as a restart, though it does not feed the cycle", () => {
    let state = feedPowerToolSamples(initialPowerToolState(), realtime([rt(300, 0), rt(0, 10)]), context("Hydraulic"))
      .state;
    const interrupted = feedPowerToolSamples(state, legacy([500], "Hydraulic"), context("Hydraulic"));
    expect(interrupted.closed).toEqual([]);
    state = interrupted.state;
    const notYet = feedPowerToolSamples(state, realtime([rt(0, 20)]), context("Hydraulic"));
    expect(notYet.closed).toEqual([]);
    const done = feedPowerToolSamples(notYet.state, realtime([rt(0, 30)]), context("Hydraulic"));
    expect(done.closed.map((cycle) => cycle.input.peak_torque_raw)).toEqual([300]);
  });

  it("builds the capture: workpiece, highest pulse, peak time, scaled chart from the cycle's first time", () => {
    const points = [rt(0, 900, 0), rt(100, 1000, 1), rt(300, 1010, 2), rt(300, 1020, 3), rt(200, 1030, 3), rt(0, 1040, 3)];
    const step = feedPowerToolSamples(
      initialPowerToolState(),
      realtime(points),
      context("Clutch", { torqueScale: 2, workpieceRevision: 9 }),
    );
    expect(step.closed).toEqual([
      {
        workpieceRevision: 9,
        input: {
          workpiece_number: "WP-1",
          peak_torque_raw: 300,
          pulse: 3,
          maximum_torque_time_seconds: 0.05,
          first_positive_seating_angle_degrees: 0,
          chart_samples: [
            { sample_index: 0, time_seconds: 0, torque: 2 },
            { sample_index: 1, time_seconds: 0.01, torque: 6 },
            { sample_index: 2, time_seconds: 0.03, torque: 4 },
            { sample_index: 3, time_seconds: 0.04, torque: 0 },
          ],
        },
      },
    ]);
    expect(powerToolCycleOpen(step.state)).toBe(false);
  });

  it("times the sample events by a synthetic clock of 25 ms per sample", () => {
    const step = feedPowerToolSamples(initialPowerToolState(), legacy([100, 200, 300, 0], "Clutch"), context("Clutch"));
    expect(step.closed[0].input.chart_samples.map((sample) => sample.time_seconds)).toEqual([0, 0.025, 0.05, 0.075]);
    expect(step.closed[0].input.maximum_torque_time_seconds).toBe(0.075);
  });

  it("keeps the first 599 chart samples and the most recent one of a long cycle", () => {
    const raws = Array.from({ length: 700 }, (_, i) => i + 1);
    const open = feedPowerToolSamples(initialPowerToolState(), legacy(raws, "Hydraulic"), context("Hydraulic"));
    const chart = open.state.cycle.chartSamples;
    expect(chart).toHaveLength(600);
    expect(chart[598]).toEqual({ sample_index: 598, time_seconds: 14.95, torque: 5.99 });
    expect(chart[599]).toEqual({ sample_index: 599, time_seconds: 17.475, torque: 7 });
    const closed = feedPowerToolSamples(open.state, legacy([0, 0], "Hydraulic"), context("Hydraulic")).closed;
    const samples = closed[0].input.chart_samples;
    expect(samples).toHaveLength(600);
    expect(samples[599]).toEqual({ sample_index: 599, time_seconds: 17.5, torque: 0 });
    expect(samples.slice(0, 599).map((sample) => sample.torque)).toEqual(raws.slice(0, 599).map((raw) => raw / 100));
  });

  it("drops a chart sample of the same torque as the one before", () => {
    const step = feedPowerToolSamples(initialPowerToolState(), legacy([100, 100, 100, 0], "Clutch"), context("Clutch"));
    expect(step.closed[0].input.chart_samples).toEqual([
      { sample_index: 0, time_seconds: 0, torque: 1 },
      { sample_index: 1, time_seconds: 0.075, torque: 0 },
    ]);
  });
});

describe("power tool sources", () => {
  it("locks a cycle to the source that opened it", () => {
    let state: PowerToolState = feedPowerToolSamples(
      initialPowerToolState(),
      realtime([rt(100, 0)]),
      context("Clutch"),
    ).state;
    state = feedPowerToolSamples(state, legacy([900], "Clutch"), context("Clutch")).state;
    const legacyZero = feedPowerToolSamples(state, legacy([0], "Clutch"), context("Clutch"));
    expect(legacyZero.closed).toEqual([]);
    const done = feedPowerToolSamples(legacyZero.state, realtime([rt(0, 10)]), context("Clutch"));
    expect(done.closed.map((cycle) => cycle.input.peak_torque_raw)).toEqual([100]);
  });

  it("never opens a cycle from realtime points without a pulse value", () => {
    expect(powerToolRealtimeSample(rt(500, 0, null))).toBeNull();
    const point = rt(500, 0);
    delete point.pulse;
    expect(powerToolRealtimeSample(point)).toBeNull();
  });

  it("closes with a charted zero only when the point's torque is 0 and its raw torque absent or 0", () => {
    const table: Array<[number, number | null, boolean]> = [
      [0, null, true],
      [0, 0, true],
      [-0.5, null, false],
      [0.5, 50, false],
    ];
    for (const [torque, raw, closes] of table) {
      const point: StreamPoint = { time_ms: 0, torque, angle: 0, battery_percent: 0, raw_torque: raw, pulse: 0 };
      expect(powerToolRealtimeSample(point)?.closesWithZero, `${torque} ${raw}`).toBe(closes);
    }
  });

  it("captures a cycle once when the realtime subscription and a sample event both deliver it", () => {
    const ctx = context("Hydraulic");
    const pulses = [
      [120, 1],
      [0, 1],
      [340, 2],
      [0, 2],
      [0, 2],
    ];
    const first = feedPowerToolSamples(
      initialPowerToolState(),
      realtime(pulses.map(([raw, pulse], i) => rt(raw, i * 10, pulse))),
      ctx,
    );
    expect(first.closed).toHaveLength(1);
    const event = [telemetry(0, 0), ...pulses.map(([raw, pulse]) => telemetry(raw, pulse))];
    const repeat = feedPowerToolSampleEvent(first.state, event, ctx);
    expect([repeat.fedToDetector, repeat.closed.length]).toEqual([false, 0]);
    // The signature was used up: the same event again is a new cycle.
    const again = feedPowerToolSampleEvent(repeat.state, event, ctx);
    expect([again.fedToDetector, again.closed.length]).toEqual([true, 1]);
  });

  it("feeds a sample event that matches no recorded signature and forgets the signatures", () => {
    const ctx = context("Clutch");
    const first = feedPowerToolSamples(initialPowerToolState(), realtime([rt(200, 0), rt(0, 10)]), ctx);
    const other = feedPowerToolSampleEvent(first.state, [telemetry(250), telemetry(0)], ctx);
    expect([other.fedToDetector, other.closed.map((cycle) => cycle.input.peak_torque_raw)]).toEqual([true, [250]]);
    expect(other.state.signatures.recorded).toEqual([]);
  });

  it("gives a clutch capture its first seating angle, null when it was not measured, and other types none", () => {
    const table: Array<[string, number, number | null | undefined]> = [
      ["Clutch", 12.5, 12.5],
      ["Clutch", -3000, null],
      ["Clutch", -4000, null],
      ["Clutch", -2999, -2999],
      ["Impact", 12.5, undefined],
    ];
    for (const [type, angle, expected] of table) {
      const rule = toolTypeRule(type);
      const samples = [telemetry(100, 1, angle), telemetry(150, 1, 40), telemetry(0), telemetry(0)].map((sample) =>
        powerToolLegacySample(sample, rule),
      );
      const input = feedPowerToolSamples(initialPowerToolState(), samples, context(type)).closed[0].input;
      expect(input.first_positive_seating_angle_degrees, `${type} ${angle}`).toBe(expected);
      expect("first_positive_seating_angle_degrees" in input, `${type} key`).toBe(type === "Clutch");
    }
  });

  it("starts the work time reminder when a cycle opens and clears it when the cycle ends", () => {
    const ctx = context("Clutch", { reminderSeconds: 3 });
    const opened = feedPowerToolSamples(initialPowerToolState(), legacy([100, 200], "Clutch"), ctx);
    expect([opened.reminder, opened.measuring]).toEqual([{ start: 3 }, true]);
    expect(feedPowerToolSamples(opened.state, legacy([0], "Clutch"), ctx).reminder).toBe("clear");
    const off = feedPowerToolSamples(initialPowerToolState(), legacy([100], "Clutch"), context("Clutch"));
    expect(off.reminder).toBeNull();
  });
});

describe("power tool display tracker", () => {
  it("holds the peak of the locked source until the tool type's zeros release it", () => {
    const steps: Array<[string, number, string | null, number]> = [
      ["realtime", 100, "realtime", 100],
      ["binary", 900, "realtime", 100],
      ["realtime", 300, "realtime", 300],
      ["realtime", 0, "realtime", 300],
      ["realtime", 0, null, 300],
      ["binary", 50, "binary", 50],
    ];
    let display = initialPowerToolDisplay();
    for (const [source, raw, lockedTo, held] of steps) {
      display = feedPowerToolDisplay(display, source, raw, 2);
      expect([display.source, display.heldPeakRaw], `${source} ${raw}`).toEqual([lockedTo, held]);
    }
  });
});
