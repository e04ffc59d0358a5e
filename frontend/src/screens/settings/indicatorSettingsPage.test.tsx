import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { translate } from "../../i18n";
import { IndicatorSettingsPage } from "./IndicatorSettingsPage";

// A static drawing runs no effect: the page shows its opening state, before the settings have arrived. Without a
// window the language is English.
describe("the indicator page as drawn", () => {
  const tr = (key: string) => translate(key, "en");
  const draw = (permission: string, embedded = true) =>
    renderToStaticMarkup(<IndicatorSettingsPage sessionToken="t" currentPermission={permission} embeddedInSettings={embedded} />);

  it("offers the disabled empty choice first, then COM3 and COM1, and keeps everything disabled while loading", () => {
    const html = draw("[A]");
    const options = [...html.matchAll(/<option value="([^"]*)"([^>]*)>([^<]*)<\/option>/g)].map((m) => [
      m[1],
      m[2].includes('disabled=""'),
      m[3],
    ]);
    expect(options).toEqual([
      ["", true, tr("pending.indicator.033")],
      ["COM3", false, `COM3 ${tr("pending.indicator.040")}`],
      ["COM1", false, `COM1 ${tr("pending.indicator.040")}`],
    ]);
    expect(html).toMatch(/<select aria-label="[^"]+" disabled="">/);
    // The summary: no port, so no status either; the opening operation.
    expect(html).toContain(`data-testid="indicator-summary-port">${tr("pending.indicator.033")}<`);
    expect(html).toContain(`data-testid="indicator-summary-status">${tr("pending.indicator.033")}<`);
    expect(html).toContain(`data-testid="indicator-summary-operation">${tr("pending.indicator.002")}<`);
    // The reload button shows until the settings have loaded; save waits for them.
    expect(html).toContain(`aria-label="${tr("bleLogs.refresh")}" title="${tr("bleLogs.refresh")}" disabled="">↻</button>`);
    expect(html).toContain(`<button type="button" disabled="">${tr("btn.save")}</button>`);
    // The opening log entry, without a time; the reference of the twenty frames.
    expect(html).toContain(`<span class="indicator-log-text">${tr("indicator.choosePortToCheck")}</span>`);
    expect(html).not.toContain("<time>");
    expect(html.match(/<code>01 05 00 [0-9A-F]{2} (FF|00) 00 [0-9A-F]{2} [0-9A-F]{2}<\/code>/g)).toHaveLength(20);
    expect(html).toContain(`<dd>0x01</dd>`);
    expect(html).toContain(`<dd>${tr("light.parityEven")}</dd>`);
  });

  it("enables the refresh button with the capability only, and shows its own title and back button when not embedded", () => {
    const refresh = (html: string) => html.match(new RegExp(`<button type="button"( disabled="")?>${tr("pending.indicator.012")}</button>`));
    expect(refresh(draw("[A]"))?.[1]).toBeUndefined();
    expect(refresh(draw("[C]"))?.[1]).toBe(' disabled=""');
    expect(draw("[A]")).not.toContain('class="hmi-page-title"');
    const standalone = renderToStaticMarkup(
      <IndicatorSettingsPage sessionToken="t" currentPermission="[A]" embeddedInSettings={false} onBack={() => {}} />,
    );
    expect(standalone).toContain(`<h1 class="hmi-page-title">${tr("light.title")}</h1>`);
    expect(standalone.match(new RegExp(`>${tr("btn.back")}</button>`, "g"))).toHaveLength(2);
  });
});
