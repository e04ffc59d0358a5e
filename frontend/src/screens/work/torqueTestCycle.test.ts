import { describe, expect, it } from "vitest";
import type { StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import {
  feedTorqueTestSamples,
  initialTorqueTestState,
  resetTorqueTestDisplay,
  torqueTestCycleOpen,
  torqueTestLegacySample,
  torqueTestRealtimeSample,
  type TorqueTestContext,
  type TorqueTestSample,
} from "./torqueTestCycle";
import type { TelemetrySample } from "./workSamples";

function context(extra: Partial<TorqueTestContext> = {}): TorqueTestContext {
  return {
    torqueScale: 1,
    startTorqueNm: 0,
    gearRatio: 1,
    targetAngle: 15,
    workpieceNumber: "W-3",
    workpieceRevision: 6,
    ...extra,
  };
}

function rt(raw: number, angle: number | null, timeMs: number): TorqueTestSample {
  const point: StreamPoint = { time_ms: timeMs, torque: raw / 100, angle, battery_percent: 70, raw_torque: raw };
  return torqueTestRealtimeSample(point);
}

function telemetry(staticRaw: number, instantaneousRaw: number, angle: number): TelemetrySample {
  return {
    static_torque_raw: staticRaw,
    dynamic_hydraulic_raw: 0,
    dynamic_impact_raw: 0,
    seating_angle_degrees: angle,
    instantaneous_torque_raw: instantaneousRaw,
    angular_velocity_dps: 0,
    pulse: 0,
    battery_percent: 70,
  };
}

function angleTorqueOf(samples: TorqueTestSample[], extra: Partial<TorqueTestContext> = {}): number | null {
  const step = feedTorqueTestSamples(initialTorqueTestState(), samples, context(extra));
  return step.closed[0]?.input?.angle_torque ?? null;
}

describe("torque inspection angle torque", () => {
  it("is taken where the output angle passes the target angle", () => {
    const table: Array<[string, TorqueTestSample[], Partial<TorqueTestContext>, number | null]> = [
      ["interpolated", [rt(100, 10, 0), rt(200, 20, 10), rt(0, 20, 20)], {}, 1.5],
      ["exact hit", [rt(100, 10, 0), rt(200, 15, 10), rt(300, 20, 20), rt(0, 20, 30)], {}, 2],
      ["first sample at the target", [rt(180, 15, 0), rt(0, 15, 10)], {}, 1.8],
      // Gear ratio 2: the target of 15 at the output is 30 at the sensor.
      ["gear ratio 2", [rt(100, 20, 0), rt(300, 40, 10), rt(0, 40, 20)], { gearRatio: 2 }, 2],
      // The start torque of 2 N·m is reached at 12°: the angle counts from there.
      ["after start torque", [rt(100, 5, 0), rt(200, 12, 10), rt(300, 22, 20), rt(400, 32, 30), rt(0, 32, 40)], { startTorqueNm: 2 }, 3.5],
      ["never reached", [rt(100, 5, 0), rt(900, 14, 10), rt(0, 14, 20)], {}, null],
    ];
    for (const [name, samples, extra, torque] of table) {
      const found = angleTorqueOf(samples, extra);
      if (torque === null) expect(found, name).toBeNull();
      else expect(found, name).toBeCloseTo(torque, 12);
    }
  });

  it("gives the capture at the sensor: let-go torque and angle, unscaled chart torques", () => {
    const step = feedTorqueTestSamples(
      initialTorqueTestState(),
      [rt(100, 20, 500), rt(300, 40, 520), rt(250, 80, 540), rt(0, 80, 560)],
      context({ gearRatio: 2, targetAngle: 30, torqueScale: 3 }),
    );
    expect(step.closed).toEqual([
      {
        workpieceRevision: 6,
        input: {
          workpiece_number: "W-3",
          let_go_torque_raw: 300,
          let_go_angle_degrees: 80,
          angle_torque: 2.75,
          chart_samples: [
            { sample_index: 0, time_seconds: 0, torque: 1, angle: 20 },
            { sample_index: 1, time_seconds: 0.02, torque: 3, angle: 40 },
            { sample_index: 2, time_seconds: 0.04, torque: 2.5, angle: 80 },
            { sample_index: 3, time_seconds: 0.06, torque: 0, angle: 80 },
          ],
        },
      },
    ]);
    // The display keeps the angle torque and the angles after the cycle; the page scales the torque for showing.
    expect(step.state.display).toEqual({ currentAngle: 80, largestAngle: 80, chartStartAngle: null, angleTorqueRaw: 275 });
  });

  it("captures nothing for a cycle let go short of the target angle, and the next cycle starts afresh", () => {
    const short = feedTorqueTestSamples(
      initialTorqueTestState(),
      [rt(500, 10, 0), rt(800, 14, 10), rt(0, 14, 20)],
      context(),
    );
    expect(short.closed).toEqual([{ input: null, workpieceRevision: 6 }]);
    expect(torqueTestCycleOpen(short.state)).toBe(false);
    // The point at 14° belonged to the earlier cycle: a first sample at 16° has nothing to interpolate from.
    const next = feedTorqueTestSamples(short.state, [rt(100, 16, 30), rt(0, 16, 40)], context());
    expect(next.closed).toEqual([{ input: null, workpieceRevision: 6 }]);
  });

  it("keeps the cycle through a statistics reset", () => {
    const open = feedTorqueTestSamples(initialTorqueTestState(), [rt(100, 10, 0)], context());
    const reset = resetTorqueTestDisplay(open.state);
    expect(reset.display.currentAngle).toBeNull();
    const closed = feedTorqueTestSamples(reset, [rt(200, 20, 10), rt(0, 20, 20)], context()).closed;
    expect(closed[0].input?.angle_torque).toBe(1.5);
    expect(closed[0].input?.chart_samples).toHaveLength(3);
  });

  it("takes the sample events' torque as the larger channel and the angle torque from the instantaneous one", () => {
    const samples = [telemetry(400, 100, 10), telemetry(0, 200, 20), telemetry(0, 0, 20)].map(torqueTestLegacySample);
    expect(samples.map((sample) => [sample.raw, sample.angleTorqueRaw, sample.closesWithZero])).toEqual([
      [400, 100, false],
      [200, 200, false],
      [0, 0, true],
    ]);
    const input = feedTorqueTestSamples(initialTorqueTestState(), samples, context()).closed[0].input;
    expect([input?.angle_torque, input?.let_go_torque_raw]).toEqual([1.5, 400]);
    expect(input?.chart_samples.map((sample) => sample.time_seconds)).toEqual([0, 0.025, 0.05]);
  });

  it("ignores samples of the other source while a cycle is open", () => {
    const samples = [rt(100, 10, 0), torqueTestLegacySample(telemetry(900, 900, 50)), torqueTestLegacySample(telemetry(0, 0, 50))];
    const step = feedTorqueTestSamples(initialTorqueTestState(), samples, context());
    expect([step.closed.length, torqueTestCycleOpen(step.state), step.state.cycle.letGoRaw]).toEqual([0, true, 100]);
  });
});
