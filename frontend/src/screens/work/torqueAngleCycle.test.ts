import { describe, expect, it } from "vitest";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  feedTorqueAngleSamples,
  initialTorqueAngleState,
  isRepeatedSampleEvent,
  torqueAngleTorqueLimits,
  torqueAngleCycleOpen,
  torqueAngleLegacySample,
  torqueAngleRealtimeSample,
  type TorqueAngleContext,
  type TorqueAngleSample,
  type TorqueAngleState,
} from "./torqueAngleCycle";
import type { TelemetrySample } from "./workSamples";

function context(extra: Partial<TorqueAngleContext> = {}): TorqueAngleContext {
  return { torqueScale: 1, startTorqueNm: 0, gearRatio: 1, workpieceNumber: " A-7 ", workpieceRevision: 2, ...extra };
}

function rt(raw: number, angle: number | null, timeMs: number): TorqueAngleSample {
  const point: StreamPoint = { time_ms: timeMs, torque: raw / 100, angle, battery_percent: 80, raw_torque: raw };
  return torqueAngleRealtimeSample(point);
}

function telemetry(channels: Partial<TelemetrySample>): TelemetrySample {
  return {
    static_torque_raw: 0,
    dynamic_hydraulic_raw: 0,
    dynamic_impact_raw: 0,
    seating_angle_degrees: 0,
    instantaneous_torque_raw: 0,
    angular_velocity_dps: 0,
    pulse: 0,
    battery_percent: 80,
    ...channels,
  };
}

function lg(raw: number, angle: number): TorqueAngleSample {
  return torqueAngleLegacySample(telemetry({ static_torque_raw: raw, seating_angle_degrees: angle }));
}

describe("torque & angle samples of the sample events", () => {
  it("take the first torque channel above 0 and close only when all four are 0", () => {
    const table: Array<[Partial<TelemetrySample>, number, boolean]> = [
      [{ static_torque_raw: 5, instantaneous_torque_raw: 7 }, 5, false],
      [{ instantaneous_torque_raw: 7, dynamic_hydraulic_raw: 9 }, 7, false],
      [{ dynamic_hydraulic_raw: 9, dynamic_impact_raw: 11 }, 9, false],
      [{ dynamic_impact_raw: 11 }, 11, false],
      [{}, 0, true],
    ];
    for (const [channels, raw, closes] of table) {
      const sample = torqueAngleLegacySample(telemetry(channels));
      expect([sample.raw, sample.closesWithZero], JSON.stringify(channels)).toEqual([raw, closes]);
    }
  });
});

describe("torque & angle cycle", () => {
  it("counts the angle from the sample whose scaled torque reached the start torque", () => {
    const samples = [rt(200, 10, 1000), rt(400, 12, 1020), rt(300, 20, 1040), rt(800, 30, 1060), rt(0, 31, 1080)];
    const step = feedTorqueAngleSamples(
      initialTorqueAngleState(),
      samples,
      context({ startTorqueNm: 5, torqueScale: 2, gearRatio: 2 }),
    );
    expect(step.closed).toEqual([
      {
        workpieceRevision: 2,
        input: {
          workpiece_number: "A-7",
          peak_torque_raw: 800,
          final_angle_degrees: 18,
          chart_samples: [
            { sample_index: 0, time_seconds: 0, torque: 4, angle: 0, raw_angle: 10 },
            { sample_index: 1, time_seconds: 0.02, torque: 8, angle: 0, raw_angle: 12 },
            { sample_index: 2, time_seconds: 0.04, torque: 6, angle: 8, raw_angle: 20 },
            { sample_index: 3, time_seconds: 0.06, torque: 16, angle: 18, raw_angle: 30 },
            { sample_index: 4, time_seconds: 0.08, torque: 0, angle: 19, raw_angle: 31 },
          ],
        },
      },
    ]);
    // Shown: the held torque at the tool, the held angle at the sensor, the start angle for the chart, and the
    // page's own series with angles divided by the gear ratio.
    expect(step.state.display).toEqual({ heldTorqueNm: 16, heldAngle: 18, chartStartAngle: 12, chartSource: "legacy" });
    expect(step.seriesPoints.map(({ point }) => point.angleDeg)).toEqual([0, 0, 4, 9, 9.5]);
    expect(step.seriesPoints.map(({ startsCycle }) => startsCycle)).toEqual([true, false, false, false, false]);
  });

  it("measures the raw angle itself when the profile has no start torque", () => {
    const step = feedTorqueAngleSamples(initialTorqueAngleState(), [rt(100, 5, 0), rt(200, 25, 10), rt(0, 25, 20)], context());
    expect(step.closed[0].input.final_angle_degrees).toBe(25);
  });

  it("replaces an unmeasured angle (-3000 or lower, not a number) with the cycle's last one, 0 at its start", () => {
    const samples = [lg(100, -3000), lg(200, 15), lg(300, -3500), lg(400, Number.NaN), lg(0, -3000)];
    const input = feedTorqueAngleSamples(initialTorqueAngleState(), samples, context()).closed[0].input;
    expect(input.chart_samples.map((sample) => sample.raw_angle)).toEqual([0, 15, 15, 15, 15]);
    expect(input.final_angle_degrees).toBe(15);
  });

  it("times the sample events by a synthetic clock of 25 ms per sample", () => {
    const input = feedTorqueAngleSamples(initialTorqueAngleState(), [lg(100, 1), lg(200, 2), lg(0, 2)], context())
      .closed[0].input;
    expect(input.chart_samples.map((sample) => sample.time_seconds)).toEqual([0, 0.025, 0.05]);
  });

  it("ends at a zero of either source", () => {
    for (const [opener, closer] of [
      [rt(300, 5, 0), lg(0, 5)],
      [lg(300, 5), rt(0, 5, 10)],
    ] as const) {
      const step = feedTorqueAngleSamples(initialTorqueAngleState(), [opener, closer], context());
      expect(step.closed.map((cycle) => cycle.input.peak_torque_raw), `${opener.source} then ${closer.source}`).toEqual([
        300,
      ]);
      expect(torqueAngleCycleOpen(step.state)).toBe(false);
    }
  });

  it("lets the other source take the cycle over only when it goes further", () => {
    let state: TorqueAngleState = feedTorqueAngleSamples(
      initialTorqueAngleState(),
      [rt(500, 20, 0)],
      context(),
    ).state;
    const table: Array<[TorqueAngleSample, "realtime" | "legacy", number]> = [
      [lg(400, 10), "realtime", 1],
      [lg(500, 20), "realtime", 1],
      [lg(400, 25), "legacy", 2],
      [rt(450, 25, 10), "legacy", 2],
      [rt(900, 25, 20), "realtime", 3],
    ];
    for (const [sample, owner, chartLength] of table) {
      state = feedTorqueAngleSamples(state, [sample], context()).state;
      expect([state.cycle.source, state.cycle.chartSamples.length], `${sample.source} ${sample.raw}`).toEqual([
        owner,
        chartLength,
      ]);
    }
  });

  it("writes one chart sample for samples of the same torque and measured angle", () => {
    const input = feedTorqueAngleSamples(
      initialTorqueAngleState(),
      [rt(300, 10, 0), rt(300, 10, 5), rt(300, 11, 10), rt(0, 11, 15)],
      context(),
    ).closed[0].input;
    expect(input.chart_samples.map((sample) => [sample.torque, sample.angle])).toEqual([
      [3, 10],
      [3, 11],
      [0, 11],
    ]);
  });

  it("skips a sample event that only repeats the realtime cycle in progress", () => {
    const state = feedTorqueAngleSamples(initialTorqueAngleState(), [rt(500, 20, 0)], context()).state;
    const table: Array<[TorqueAngleSample[], boolean, boolean]> = [
      [[lg(400, 10), lg(500, 20)], true, true],
      [[lg(400, 10), lg(501, 20)], true, false],
      [[lg(400, 21)], true, false],
      [[lg(0, 0)], true, false],
      [[lg(400, 10)], false, false],
    ];
    for (const [samples, chartHasPoints, repeated] of table) {
      expect(isRepeatedSampleEvent(state, samples, chartHasPoints), JSON.stringify(samples)).toBe(repeated);
    }
    expect(isRepeatedSampleEvent(initialTorqueAngleState(), [lg(400, 10)], true)).toBe(false);
  });
});

describe("torque & angle torque reading limits", () => {
  it("are the start torque alone under angle control and the torque tolerance otherwise", () => {
    const profile = {
      start_torque: 3,
      target_torque: 10,
      torque_condition: "plus_minus",
      torque_precision_percent: 5,
    };
    expect(torqueAngleTorqueLimits({ ...profile, control_mode: "Angle" })).toEqual({ lower: 3 });
    expect(torqueAngleTorqueLimits({ ...profile, control_mode: "Torque" })).toEqual({
      lower: 9.5,
      target: 10,
      upper: 10.5,
    });
  });
});
