import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { Bell, BellOff } from "lucide-react";
import { BooleanChoice } from "./BooleanChoice";
import { BackButton } from "./BackButton";
import { ThemeToggle } from "./ThemeToggle";
import { ToprailActionButton } from "./ToprailActionButton";
import { LoginArtwork } from "../../screens/login/LoginArtwork";

// Without a window the language is English and the stored theme light; effects (portals, placement) do not run.
const noop = () => {};

describe("BooleanChoice", () => {
  it("draws off then on, checks the option of the value and names both radios of one group", () => {
    const html = renderToStaticMarkup(<BooleanChoice label="Batch work" value={true} onChange={noop} />);
    expect(html).toMatch(/^<fieldset class="boolean-choice"><legend class="field-label">Batch work<\/legend>/);
    const options = [...html.matchAll(/<label class="([^"]+)"[^>]*><input type="radio" name="([^"]+)"([^>]*)\/><span>([^<]+)<\/span>/g)];
    expect(options.map((o) => [o[1], o[4], o[3].includes("checked")])).toEqual([
      ["mode-choice-button", "Off", false],
      ["mode-choice-button is-selected", "On", true],
    ]);
    expect(options[0][2]).toBe(options[1][2]);
  });

  it("shows icons with the texts as tooltip and accessible name, and disables the whole choice", () => {
    const html = renderToStaticMarkup(
      <BooleanChoice label="Reminder" value={false} disabled onChange={noop} icons={{ on: Bell, off: BellOff }}
        labels={{ on: "Remind", off: "Quiet" }} />,
    );
    expect(html).toContain('<fieldset class="boolean-choice" disabled="">');
    expect(html).toMatch(/title="Quiet"><input type="radio"[^>]*aria-label="Quiet"[^>]*checked=""/);
    expect(html).toMatch(/title="Remind"><input type="radio"[^>]*aria-label="Remind"/);
    expect(html).not.toContain("<span>");
    expect(html.match(/<svg[^>]*aria-hidden="true"/g)).toHaveLength(2);
  });
});

describe("corner and top-rail buttons", () => {
  it("names the back button and draws its arrow hidden from assistive technology", () => {
    const html = renderToStaticMarkup(<BackButton onClick={noop} disabled />);
    expect(html).toContain('class="hmi-back-button" aria-label="Back" title="Back"');
    expect(html).toContain("disabled");
    expect(html).toContain('aria-hidden="true" focusable="false"><path d="M19 12H5M12 19l-7-7 7-7"></path>');
  });

  it("shows the moon in the light theme, pressed", () => {
    const html = renderToStaticMarkup(<ThemeToggle />);
    expect(html).toContain('class="hmi-theme-toggle" aria-label="Toggle light / dark mode"');
    expect(html).toContain('aria-pressed="true"');
    expect(html).not.toContain("<circle");
  });

  it("marks a top-rail action and picks its icon", () => {
    const settings = renderToStaticMarkup(<ToprailActionButton action="settings" label="Settings" onClick={noop} />);
    expect(settings).toMatch(/class="hmi-toprail-icon-button" data-toprail-action="settings" aria-label="Settings" title="Settings"/);
    expect(settings).toContain("lucide-settings");
    const records = renderToStaticMarkup(
      <ToprailActionButton action="records" label="Work Records" className="hmi-secondary-button" disabled />,
    );
    expect(records).toContain('class="hmi-toprail-icon-button hmi-secondary-button"');
    expect(records).toContain("lucide-clipboard-list");
    expect(records).toContain('disabled=""');
  });
});

describe("LoginArtwork", () => {
  it("shows the base edition's dark logo first, then its light logo, both with the edition's text", () => {
    // The server renderer adds preload hints for the images; only the region itself matters here.
    const html = renderToStaticMarkup(<LoginArtwork />).replace(/<link rel="preload"[^>]*\/>/g, "");
    expect(html).toBe(
      '<aside class="qvx-login-artwork" aria-label="HALVANE Bolting Technology">' +
        '<img class="qvx-login-logo qvx-login-logo--dark" src="/branding/halvane/halvane-logo-dark.webp" alt="HALVANE Bolting Technology"/>' +
        '<img class="qvx-login-logo qvx-login-logo--light" src="/branding/halvane/halvane-logo-light.webp" alt="HALVANE Bolting Technology"/>' +
        "</aside>",
    );
  });
});
