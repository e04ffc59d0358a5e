import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { WorkResultReading } from "./WorkResultReading";
import { WorkResultWorkbench } from "./WorkResultWorkbench";
import { WorkSettingsBand } from "./WorkSettingsBand";
import { outOfRangeMarker, rangeMeter, type Reading } from "./workResultModel";

// Without a window the language is English.
const torque = (value: string | null, range: Reading["range"], extra: Partial<Reading> = {}): Reading => ({
  label: "Final Torque",
  value,
  unit: "N·m",
  range,
  ...extra,
});

function lefts(html: string, attribute: string): Record<string, number> {
  const found: Record<string, number> = {};
  for (const match of html.matchAll(new RegExp(`${attribute}="([^"]*)" style="left:([0-9.]+)%`, "g"))) {
    found[match[1] || attribute] = Number(match[2]);
  }
  return found;
}

describe("the out-of-range marker", () => {
  it("is left out when the value reads the same as the limit it passed (12.3 over 12.3)", () => {
    const reading = torque("12.30", { value: 12.304, target: 12, upper: 12.3, torqueUnit: "Nm" });
    expect(outOfRangeMarker(reading, false, "en")).toBeNull();
    const html = renderToStaticMarkup(<WorkResultReading reading={reading} />);
    expect(html).toContain('<strong class="work-result-number">12.30</strong>');
  });

  it("is written right before the value, with its limit in the title; a long text gets the long class", () => {
    const reading = torque("1234.56", { value: 1234.56, target: 1000, upper: 1100, torqueUnit: "Nm" });
    expect(outOfRangeMarker(reading, false, "en")).toEqual({ symbol: ">", title: "> Torque Upper Limit 1,100 N·m" });
    const html = renderToStaticMarkup(<WorkResultReading reading={reading} />);
    expect(html).toContain(
      '<strong class="work-result-number work-result-number--long" title="&gt; Torque Upper Limit 1,100 N·m">&gt;1234.56</strong>',
    );
  });

  it("below the lower limit uses the lower caption or the range's own; none for a reference reading or a missing value", () => {
    const low = torque("8.00", { value: 8, target: 10, lower: 9, upper: 11, torqueUnit: "Nm" });
    expect(outOfRangeMarker(low, false, "en")?.title).toBe("< Torque Lower Limit 9.00 N·m");
    const started = torque("8.00", { value: 8, target: 10, lower: 9, lowerLabel: "Start Torque", torqueUnit: "Nm" });
    expect(outOfRangeMarker(started, false, "en")?.title).toBe("< Start Torque 9.00 N·m");
    const angle: Reading = { label: "Angle", value: "95.5", range: { value: 95.5, target: 90, upper: 95 } };
    expect(outOfRangeMarker(angle, true, "en")).toEqual({ symbol: ">", title: "> Angle Upper Limit 95°" });
    expect(outOfRangeMarker({ ...angle, reference: true }, true, "en")).toBeNull();
    expect(outOfRangeMarker({ ...low, value: null }, false, "en")).toBeNull();
    expect(outOfRangeMarker(torque("8", { target: 10, lower: 9 }), false, "en")).toBeNull();
    // The judgement margin: a value a billionth over the limit is within it.
    expect(outOfRangeMarker(torque("11.00", { value: 11 + 1e-9, target: 10, upper: 11, torqueUnit: "Nm" }), false, "en")).toBeNull();
  });
});

describe("the range meter", () => {
  it("places target 10, lower 9, upper 11 and the value 11.5 on a scale from 0 to 12.1", () => {
    const reading = torque("11.50", { value: 11.5, target: 10, lower: 9, upper: 11, torqueUnit: "Nm" });
    const meter = rangeMeter(reading, false, "en")!;
    expect(meter.minimum).toBe(0);
    expect(meter.maximum).toBeCloseTo(12.1, 6);
    expect(meter.marks.map((mark) => Number(mark.percent.toFixed(1)))).toEqual([74.4, 82.6, 90.9]);
    expect(Number(meter.pointer!.percent.toFixed(1))).toBe(95.0);
    expect(meter.zones.map((zone) => zone.zone)).toEqual(["below", "ok", "over"]);

    const html = renderToStaticMarkup(<WorkResultReading reading={reading} />);
    const marks = lefts(html, "data-limit");
    expect(marks.lower).toBeCloseTo(74.38, 1);
    expect(marks.target).toBeCloseTo(82.64, 1);
    expect(marks.upper).toBeCloseTo(90.91, 1);
    expect(lefts(html, "data-range-pointer")["data-range-pointer"]).toBeCloseTo(95.04, 1);
    expect(html).toContain('role="meter" aria-label="Final Torque"');
    expect(html).toContain('aria-valuetext="&gt;11.50 N·m"');
    expect(html).toContain("<dt>Target Torque</dt><dd>10.00 N·m</dd>");
  });

  it("is not drawn without a positive target (or positive lower limit without a target)", () => {
    expect(rangeMeter(torque("1", { value: 1, target: 0, upper: 2 }), false, "en")).toBeNull();
    expect(rangeMeter(torque("1", { value: 1, upper: 2 }), false, "en")).toBeNull();
    expect(rangeMeter(torque("1", { value: 1, lower: 0.5 }), false, "en")).not.toBeNull();
    expect(renderToStaticMarkup(<WorkResultReading reading={torque("1", { value: 1, target: -3 })} />)).not.toContain("work-range-track");
  });

  it("without a value shows -- and no pointer, and the marks still", () => {
    const html = renderToStaticMarkup(
      <WorkResultReading reading={torque(null, { value: 3, target: 10, lower: 9, upper: 11, torqueUnit: "Nm" })} />,
    );
    expect(html).toContain('<strong class="work-result-number">--</strong>');
    expect(html).not.toContain("data-range-pointer");
    expect(html).not.toContain('role="meter"');
    expect(Object.keys(lefts(html, "data-limit"))).toEqual(["lower", "target", "upper"]);
  });

  it("draws an angle reading with the degree sign, the reference tag and the zones from the one limit", () => {
    const angle: Reading = { label: "Angle", value: "42.0", reference: true, range: { value: 42, target: 40, lower: 40 } };
    const html = renderToStaticMarkup(<WorkResultReading reading={angle} angle />);
    expect(html).toContain('data-result-reading="angle" aria-label="Angle"');
    expect(html).toContain('<span class="work-result-reference">Reference</span>');
    expect(html).toContain('<sup class="work-result-degree">°</sup>');
    expect(rangeMeter(angle, true, "en")!.zones.map((zone) => zone.zone)).toEqual(["below", "ok"]);
  });
});

describe("the band and the workbench", () => {
  it("names the band only when it holds the identity alone, else the content or the progress section", () => {
    const alone = renderToStaticMarkup(<WorkSettingsBand identity="id" ariaLabel="Settings" />);
    expect(alone).toContain('class="work-settings-band" role="region" aria-label="Settings"');
    const progress = renderToStaticMarkup(<WorkSettingsBand identity="id" batchProgress="1 / 2" ariaLabel="Settings" />);
    expect(progress).toContain('class="hmi-work-parameters work-settings-row work-settings-progress" aria-label="Settings"');
    const both = renderToStaticMarkup(
      <WorkSettingsBand identity="id" batchProgress="1 / 2" ariaLabel="Settings">
        more
      </WorkSettingsBand>,
    );
    expect(both).toContain('<section class="hmi-work-parameters work-settings-row work-settings-progress">');
    expect(both).toContain('<section class="hmi-work-parameters work-settings-row" aria-label="Settings">more</section>');
  });

  it("shows the status, the readings and the chart button; the dialog's summary waits for it to open", () => {
    const html = renderToStaticMarkup(
      <WorkResultWorkbench
        status="NOK"
        statusLabel="NOK"
        torque={torque("5.00", undefined)}
        statistics={<span>stats</span>}
        chartTitle="Torque curve"
        chart={<div className="the-chart" />}
      />,
    );
    expect(html).toContain('class="work-result-workbench" aria-label="Result"');
    expect(html).toContain('class="work-result-status work-result-status--nok" aria-label="Result"><strong class="status-nok">NOK</strong>');
    expect(html).toContain('class="work-result-values work-result-values--torque-only"');
    expect(html).toContain('class="work-result-statistics" aria-label="Statistics"><span>stats</span>');
    expect(html).toContain("<span>Torque curve</span></button>");
    expect(html).toContain('aria-label="Close" title="Close"');
    expect(html).not.toContain("work-result-dialog-summary");
    expect(html).toContain('<div class="the-chart"></div>');
    expect(html).not.toContain("work-result-mode-information");
  });
});
