import { afterEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import { LANGUAGE_STORAGE_KEY } from "../i18n";
import { LocaleNumberInput } from "./LocaleNumberInput";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("LocaleNumberInput", () => {
  it("renders a decimal text field with the owner's value in the current language and passes attributes on", () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "de" } });
    const html = renderToStaticMarkup(
      <LocaleNumberInput id="target" value={12345.5} min={1} required onValueChange={() => {}} className="f" />,
    );
    expect(html).toContain('type="text"');
    expect(html).toContain('inputMode="decimal"');
    expect(html).toContain('value="12.345,5"');
    expect(html).toContain('id="target"');
    expect(html).toContain('min="1"');
    expect(html).toContain('class="f"');
    expect(html).not.toContain("aria-invalid");
  });

  it("shows an empty field for NaN", () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "en" } });
    expect(renderToStaticMarkup(<LocaleNumberInput value={Number.NaN} onValueChange={() => {}} />)).toContain('value=""');
  });
});
