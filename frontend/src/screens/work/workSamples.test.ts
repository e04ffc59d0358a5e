import { describe, expect, it } from "vitest";
import { rebasedChartSeries, type AngleRebase } from "./workSamples";

describe("rebased chart series", () => {
  const series = { timeMs: [0, 10, 20, 30], torqueNm: [1, 2, 3, 0], angleDeg: [5, Number.NaN, 30, 40] };

  it("scale torques and count angles from the start-torque point, divided by the gear ratio", () => {
    const table: Array<[string, Partial<AngleRebase>, number[]]> = [
      ["no start torque", { startTorqueNm: 0 }, [2.5, Number.NaN, 15, 20]],
      // Scaled by 2 the torque reaches 4 N·m at the third point.
      ["detector's start angle", { startTorqueNm: 4, startAngle: 10 }, [0, Number.NaN, 10, 15]],
      ["start angle not yet known", { startTorqueNm: 4, startAngle: null }, [0, Number.NaN, 0, 0]],
      ["start torque never reached", { startTorqueNm: 100, startAngle: 10 }, [0, Number.NaN, 0, 0]],
      ["the series' own base", { startTorqueNm: 4, startAngle: 10, baseFromSeries: true }, [0, Number.NaN, 0, 5]],
    ];
    for (const [name, rebase, angles] of table) {
      const shown = rebasedChartSeries(series, { torqueScale: 2, startTorqueNm: 0, gearRatio: 2, startAngle: null, ...rebase });
      expect(shown.torqueNm, name).toEqual([2, 4, 6, 0]);
      expect(shown.angleDeg, name).toEqual(angles);
    }
  });
});
