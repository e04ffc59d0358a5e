import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { SettingsPanel, settingsPageLabel, settingsRailTitle } from "./SettingsPanel";
import { SETTINGS_PAGES } from "./settingsPages";

// Without a window the language is English and no effect runs: the top rail has not been looked for yet.
describe("the settings panel", () => {
  it("lists home and the eight pages in their groups, each with its description as tooltip", () => {
    const html = renderToStaticMarkup(<SettingsPanel sessionToken="t" />);
    const buttons = [...html.matchAll(/data-settings-page="([^"]+)"(?: title="([^"]*)")?/g)].map((m) => [m[1], m[2]]);
    expect(buttons.map(([key]) => key)).toEqual([
      "home", // the panel's own attribute
      "home",
      "Sensor_pairing",
      "Torque_Factor",
      "Torque_multiplier",
      "Indicator_light_settings",
      "Communication_settings",
      "Sync_settings",
      "Records_export",
      "Sensor_fault_history",
    ]);
    expect(Object.fromEntries(buttons.slice(2))).toMatchObject({
      Sensor_pairing: "RF 2.4G receiver COM detection, channel selection and pairing packet log.",
    });
    expect(html.match(/<h2>[^<]*<\/h2>/g)?.slice(0, 3)).toEqual([
      "<h2>Devices and Calibration</h2>",
      "<h2>Communication and Indicators</h2>",
      "<h2>Data Management</h2>",
    ]);
    expect(html).toContain('data-page-id="System_Settings"');
    // Home shows its three preference fields.
    expect([...html.matchAll(/data-preference="([^"]+)"/g)].map((m) => m[1])).toEqual(["torqueUnit", "forceUnit", "language"]);
    expect(html).toContain('aria-current="page"');
  });

  it("opens at the page asked for, an unknown key at the home page", () => {
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Sensor_pairing" />)).toContain(
      'class="rf-pairing-page"',
    );
    // The records page is loaded on first use: a static drawing shows the loading line in its place.
    const records = renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Records_export" />);
    expect(records).toContain('role="status">Loading records...</p>');
    expect(records).not.toContain('class="qvx-records-page"');
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Communication_settings" />)).toContain(
      'class="communication-page"',
    );
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Indicator_light_settings" />)).toContain(
      'class="indicator-settings-page"',
    );
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Nope" />)).toContain(
      'data-settings-page="home"',
    );
  });

  it("hands the sync page the pending count it keeps, starting from the shell's", () => {
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Sync_settings" pendingOutboxCount={4} />)).toContain(
      'data-pending-outbox-count="4"',
    );
    expect(renderToStaticMarkup(<SettingsPanel sessionToken="t" initialPage="Sync_settings" />)).toContain(
      'data-pending-outbox-count="0"',
    );
  });

  it.each([
    ["home", "zh-TW", "系統設定"],
    ["Torque_Factor", "zh-TW", "扭矩係數 設定"],
    ["Torque_multiplier", "zh-TW", "倍力器參數"],
    ["Sensor_fault_history", "zh-TW", "感測器錯誤歷程"],
    ["Sensor_fault_history", "en", "Sensor error history"],
    ["Sensor_pairing", "zh-TW", null],
    ["Records_export", "en", null],
  ] as const)("the rail title of %s in %s is %j", (page, language, title) => {
    expect(settingsRailTitle(page, language)).toBe(title);
  });

  it("labels in zh-TW are the panel's own", () => {
    expect(SETTINGS_PAGES.map((entry) => settingsPageLabel(entry.key, "zh-TW"))).toEqual([
      "感測器配對",
      "扭矩係數設定",
      "扭矩倍力器設定",
      "指示燈設定",
      "通訊設定",
      "同步設定",
      "紀錄與匯出",
      "感測器錯誤歷程",
    ]);
  });
});
