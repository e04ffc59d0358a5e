import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { RealtimeTorqueChart } from "./RealtimeTorqueChart";

// The markup around the plot (uPlot itself draws in the browser; the fixture page shows it).
function legendKeys(html: string): string[] {
  return [...html.matchAll(/data-legend-key="([^"]+)"/g)].map((match) => match[1]);
}

describe("the chart's markup", () => {
  it("names the group, the legend and the plot host after the title", () => {
    const html = renderToStaticMarkup(<RealtimeTorqueChart title="Curve" series={{ timeMs: [], torqueNm: [] }} />);
    expect(html).toContain('class="realtime-torque-chart" role="group" aria-label="Curve Chart"');
    expect(html).toContain('class="realtime-chart-legend" aria-label="Curve Legend"');
    expect(html).toContain('class="realtime-torque-chart-host" role="img" aria-label="Curve"');
  });

  it("without angles has only torque entries and no row break; a non-finite target adds no limit entries", () => {
    const html = renderToStaticMarkup(
      <RealtimeTorqueChart
        title="C"
        series={{ timeMs: [0], torqueNm: [1] }}
        targetTorqueNm={Number.NaN}
        torqueCondition="plus_minus"
        torquePrecisionPercent={5}
        targetAngleDegrees={30}
      />,
    );
    expect(legendKeys(html)).toEqual(["torque-live"]);
    expect(html).not.toContain("realtime-chart-legend-break");
  });

  it("with angles breaks the legend into a torque row and an angle row, in the fixed order", () => {
    const html = renderToStaticMarkup(
      <RealtimeTorqueChart
        title="C"
        series={{ timeMs: [0], torqueNm: [1], angleDeg: [2] }}
        targetTorqueNm={10}
        torqueCondition="plus_minus"
        torquePrecisionPercent={5}
        targetAngleDegrees={30}
        anglePrecisionDegrees={3}
      />,
    );
    expect(legendKeys(html)).toEqual([
      "torque-live",
      "torque-upper",
      "torque-target",
      "torque-lower",
      "angle-live",
      "angle-upper",
      "angle-target",
      "angle-lower",
    ]);
    expect(html.indexOf("realtime-chart-legend-break")).toBeGreaterThan(html.indexOf('data-legend-key="torque-lower"'));
    expect(html).toContain("Torque Upper Limit");
    expect(html).toContain("realtime-chart-legend-swatch--dashed");
  });
});
