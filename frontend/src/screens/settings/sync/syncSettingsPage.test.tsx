import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { SyncSettingsPage } from "./SyncSettingsPage";

// Without a window the language is English and no effect runs: the page as first drawn, before any answer.
const draw = (embeddedInSettings: boolean) =>
  renderToStaticMarkup(
    <SyncSettingsPage
      sessionToken="t"
      currentPermission="[A]"
      pendingOutboxCount={3}
      onPendingOutboxCount={() => undefined}
      embeddedInSettings={embeddedInSettings}
    />,
  );

describe("the sync settings page as first drawn", () => {
  it("shows its own heading only outside the settings layout", () => {
    expect(draw(false)).toContain('<h2 class="sync-settings-title">Sync Settings</h2>');
    expect(draw(true)).not.toContain("sync-settings-title");
  });

  it("has the read-only API tab chosen and focusable, the database tab not yet created", () => {
    const html = draw(true);
    const tabs = [...html.matchAll(/<button[^>]*role="tab"[^>]*>/g)].map((match) => match[0]);
    expect(tabs).toHaveLength(2);
    expect(tabs[0]).toMatch(/aria-selected="true"[^>]*tabindex="0"/);
    expect(tabs[1]).toMatch(/aria-selected="false"[^>]*tabindex="-1"/);
    expect(html).toContain('role="tablist" aria-label="Sync Settings"');
    expect(html).not.toContain('id="sync-panel-database"');
    expect(html).not.toContain('data-screen="Database_sync"');
  });

  it("while loading shows the loading line, empty disabled fields and only the JSON copy enabled", () => {
    const html = draw(true);
    expect(html).toContain('role="status">Loading API status…</p>');
    for (const input of html.match(/<input[^>]*>/g) ?? []) {
      expect(input).toContain("disabled");
      expect(input).not.toMatch(/value="[^"]/);
    }
    const copies = [...html.matchAll(/<button[^>]*aria-label="Copy ([^"]+)"([^>]*)>/g)].map((m) => [m[1], /disabled/.test(m[2])]);
    expect(copies).toEqual([
      ["/api/v1/torque", true],
      ["/api/v1/torque/{sensorId}", true],
      ["/api/v1/health", true],
      ["cURL", true],
      ["JSON", false],
    ]);
    expect(html).toContain("curl http://{host}:{port}/api/v1/torque");
    expect(html).toMatch(/<button[^>]*aria-label="Refresh"[^>]*disabled/);
  });
});
