import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { CommunicationPage } from "./CommunicationPage";

// A static drawing runs no effect: the page shows the values it holds before loading. Without a window the
// language is English.
describe("the communication page as drawn before loading", () => {
  const draw = (permission: string, embedded = true) =>
    renderToStaticMarkup(<CommunicationPage sessionToken="t" currentPermission={permission} embeddedInSettings={embedded} />);

  it.each([
    ["[A]", false],
    ["[C]", true],
  ])("as %s: start buttons disabled %s, the gear and quick buttons always enabled", (permission, disabled) => {
    const html = draw(permission);
    for (const name of ["Start Modbus TCP server", "Start Modbus RTU server", "Start Open Protocol server"]) {
      const button = new RegExp(`<button type="button" aria-label="${name}"( disabled="")?>`).exec(html);
      expect(button, name).not.toBeNull();
      expect(button![1] !== undefined).toBe(disabled);
    }
    expect(html).toMatch(/<button type="button" class="communication-gear" aria-label="Edit Modbus TCP">/);
    expect(html).toMatch(/<button type="button" class="communication-gear" aria-label="Edit Open Protocol">/);
    expect(html).toMatch(/<div class="communication-quick"><button type="button">Register map<\/button><button type="button">Diagnostics &amp; Test<\/button>/);
  });

  it("shows the defaults in the rows, 0 in every counter and the stopped state", () => {
    const html = draw("[A]");
    expect(html).toContain("<span>0.0.0.0:1502 · Unit ID 1</span>");
    expect(html).toContain("<span>COM3 · 115200 · Slave ID 1</span>");
    expect(html).toContain('<span data-testid="open-protocol-line">0.0.0.0:4545 · 0 Client</span>');
    expect(html).toContain('data-testid="communication-state-open-protocol">Open Protocol server:Stopped<');
    expect([...html.matchAll(/communication-counters/g)]).toHaveLength(1);
    const counters = /<div class="communication-grid communication-counters">(.*?)<\/div><dl/.exec(html)![1];
    expect([...counters.matchAll(/<strong class="communication-cell-value">([^<]*)<\/strong>/g)].map((m) => m[1])).toEqual([
      "0", "0", "0", "0", "0", "0",
    ]);
    expect(html).toContain('data-testid="communication-health-word">Stopped<');
  });

  it("has its own title bar and back button only when not embedded", () => {
    expect(draw("[A]", true)).not.toContain("communication-title");
    const alone = draw("[A]", false);
    expect(alone).toContain("<small>MODBUS COMMUNICATION</small><h1>Communication Settings</h1>");
    expect(alone).toContain('class="communication-back"');
  });
});
