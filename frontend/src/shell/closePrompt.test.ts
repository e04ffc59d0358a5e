import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "../i18n/fakeBrowser.testing";
import { LANGUAGE_STORAGE_KEY, TEXT_TABLES, type LanguageCode } from "../i18n";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

// The close prompt in every language: question, close button, cancel button.
const PROMPTS: Record<LanguageCode, [string, string, string]> = {
  "zh-TW": ["確定要關閉 QVX RF 嗎？", "關閉", "取消"],
  en: ["Close QVX RF?", "Close", "Cancel"],
  ja: ["QVX RF を終了しますか？", "閉じる", "キャンセル"],
  it: ["Chiudere QVX RF?", "Chiudi", "Annulla"],
  pt: ["Fechar o QVX RF?", "Fechar", "Cancelar"],
  es: ["¿Cerrar QVX RF?", "Cerrar", "Cancelar"],
  "zh-CN": ["确定要关闭 QVX RF 吗？", "关闭", "取消"],
  ko: ["QVX RF를 종료하시겠습니까?", "닫기", "취소"],
  id: ["Tutup QVX RF?", "Tutup", "Batal"],
  de: ["QVX RF schließen?", "Schließen", "Abbrechen"],
  fr: ["Fermer QVX RF ?", "Fermer", "Annuler"],
  vi: ["Đóng QVX RF?", "Đóng", "Hủy"],
  th: ["ปิด QVX RF หรือไม่?", "ปิด", "ยกเลิก"],
  tr: ["QVX RF kapatılsın mı?", "Kapat", "İptal"],
  ru: ["Закрыть QVX RF?", "Закрыть", "Отмена"],
  ar: ["هل تريد إغلاق QVX RF؟", "إغلاق", "إلغاء"],
};

function prompt(language: LanguageCode) {
  const [message, closeLabel, cancelLabel] = PROMPTS[language];
  return { prompt: { message, closeLabel, cancelLabel } };
}

// Each test loads the module afresh: installing the sender happens once per page load.
async function freshModules() {
  vi.resetModules();
  const i18n = await import("../i18n");
  const closePrompt = await import("./closePrompt");
  return { ...i18n, ...closePrompt };
}

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("close confirmation texts", () => {
  it("sends the stored language's texts at start, before anyone signs in", async () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "ja" }, inDesktopShell: true });
    const { installCloseConfirmationSync } = await freshModules();
    installCloseConfirmationSync();
    expect(invoke.mock.calls).toEqual([["update_close_confirmation", prompt("ja")]]);
  });

  it("sends again in the new language on every change, once per change", async () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "zh-TW" }, inDesktopShell: true });
    const { installCloseConfirmationSync, storeLanguage } = await freshModules();
    installCloseConfirmationSync();
    installCloseConfirmationSync();
    storeLanguage("en");
    expect(invoke.mock.calls).toEqual([
      ["update_close_confirmation", prompt("zh-TW")],
      ["update_close_confirmation", prompt("en")],
    ]);
  });

  it("sends nothing and writes nothing outside the desktop shell", async () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "ja" } });
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const { installCloseConfirmationSync, storeLanguage } = await freshModules();
    installCloseConfirmationSync();
    storeLanguage("de");
    expect(invoke).not.toHaveBeenCalled();
    expect(console).not.toHaveBeenCalled();
  });

  it("writes a refusal to the console and tells the user nothing", async () => {
    installFakeBrowser({ inDesktopShell: true });
    const refusal = "Invalid close confirmation text";
    invoke.mockRejectedValue(refusal);
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const { syncCloseConfirmationTexts } = await freshModules();
    syncCloseConfirmationTexts();
    await vi.waitFor(() =>
      expect(console).toHaveBeenCalledWith("Unable to update application close confirmation text", refusal),
    );
  });

  it("does not stop a language change when the transport fails at once", async () => {
    installFakeBrowser({ inDesktopShell: true });
    invoke.mockImplementation(() => {
      throw new Error("no shell transport");
    });
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const { installCloseConfirmationSync, storeLanguage, subscribeLanguage } = await freshModules();
    installCloseConfirmationSync();
    const later = vi.fn();
    subscribeLanguage(later);
    expect(() => storeLanguage("fr")).not.toThrow();
    expect(later).toHaveBeenCalledWith("fr");
    await vi.waitFor(() => expect(console).toHaveBeenCalledTimes(2));
  });

  // Languages whose table is still being written show the zh-TW texts until it arrives.
  const present = (Object.keys(PROMPTS) as LanguageCode[]).filter((language) => TEXT_TABLES[language]);
  it.each(present)("sends the %s texts after a change to it", async (language) => {
    // Start from another language, so that storing this one is a change.
    const before = language !== "zh-TW" ? "zh-TW" : "en";
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: before }, inDesktopShell: true });
    const { installCloseConfirmationSync, storeLanguage } = await freshModules();
    installCloseConfirmationSync();
    storeLanguage(language);
    expect(invoke.mock.calls.at(-1)).toEqual(["update_close_confirmation", prompt(language)]);
  });
});
