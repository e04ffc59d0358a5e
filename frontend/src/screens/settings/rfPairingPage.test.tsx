import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { CapabilityContext } from "../../shell/sessionCapabilities";
import { RfPairingPage } from "./RfPairingPage";
import { pageErrorText, pageText } from "./rfPairingTexts";

// A static drawing runs no effect: the page shows its opening state. Without a window the language is English.
describe("the pairing page as drawn", () => {
  it("has the 60 channels 03 to 62, the disabled send button without a receiver and the collapsed log", () => {
    const html = renderToStaticMarkup(<RfPairingPage sessionToken="t" />);
    const channels = [...html.matchAll(/<button type="button" aria-pressed="(true|false)"[^>]*>(\d\d)<\/button>/g)];
    expect(channels.map((match) => match[2])).toEqual(
      Array.from({ length: 60 }, (_, index) => String(index + 3).padStart(2, "0")),
    );
    expect(channels.filter((match) => match[1] === "true").map((match) => match[2])).toEqual(["03"]);
    expect(html).toMatch(/<button type="button" class="rf-pairing-send" disabled="">Send pairing<\/button>/);
    expect(html).toContain('aria-expanded="false"');
    expect(html).toContain('role="status">Not connected<');
  });

  it("shows the permission hint to a user who may edit but not run work", () => {
    const hint = "Before pairing, ask a user with work permission to connect the RF receiver.";
    expect(renderToStaticMarkup(<RfPairingPage sessionToken="t" currentPermission="[C]" />)).not.toContain(hint);
    expect(renderToStaticMarkup(<RfPairingPage sessionToken="t" currentPermission="[A]" />)).not.toContain(hint);
    const withoutWork = renderToStaticMarkup(
      <CapabilityContext.Provider value={{ permission: "[B]", overrides: { run_work: false } }}>
        <RfPairingPage sessionToken="t" currentPermission="[B]" />
      </CapabilityContext.Provider>,
    );
    expect(withoutWork).toContain(hint);
    expect(withoutWork).toContain("<button type=\"button\" disabled=\"\">Rescan</button>");
  });
});

describe("the page's texts", () => {
  it("titles the page with its own wording in zh-TW and the menu's in the other languages", () => {
    expect(pageText("pairing.pageTitle", "zh-TW")).toBe("RF 2.4G 頻道配對設定");
    expect(pageText("pairing.pageTitle", "en")).toBe("Sensor Pairing");
    expect(pageText("pending.rf.pairing.030", "zh-TW", { expected: "16", reported: "16" })).toBe("送出 16，感測器回報 16");
  });

  it.each([
    [{ code: "device_write_failed", message: "w", retryable: true }, "zh-TW", "寫入 RF 接收器失敗，請確認 COM 未被占用後重新偵測。"],
    [{ code: "device_unavailable", message: "內部", retryable: true }, "zh-TW", "無法完成操作。"],
    [{ code: "device_invalid", message: "配對頻道必須介於 03 到 62。", retryable: false }, "zh-TW", "配對頻道必須介於 03 到 62。"],
    [{ code: "device_invalid", message: "配對頻道必須介於 03 到 62。", retryable: false }, "en", "Failed to send pairing."],
    [{ code: "device_invalid", message: "bad channel", retryable: false }, "en", "bad channel"],
    [new Error("寫入失敗"), "zh-TW", "寫入失敗"],
    [new Error("write failed"), "zh-TW", "送出配對失敗。"],
    [undefined, "en", "Failed to send pairing."],
  ] as const)("a pairing failure %j reads in %s as %j", (detail, language, shown) => {
    expect(pageErrorText({ key: "pairingSendFailed", detail }, language)).toBe(shown);
  });
});
