import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBrowser } from "./fakeBrowser.testing";
import {
  detectLanguage,
  fillText,
  isSupportedLanguage,
  LANGUAGE_OPTIONS,
  LANGUAGE_STORAGE_KEY,
  languageFromBrowserTag,
  storeLanguage,
  subscribeLanguage,
  SUPPORTED_LANGUAGES,
  TEXT_TABLES,
  translate,
} from "./index";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("language detection", () => {
  const browserCases: Array<[tag: string, expected: string]> = [
    ["de-AT", "de"],
    ["zh-HK", "zh-TW"],
    ["zh-MO", "zh-TW"],
    ["zh-TW", "zh-TW"],
    ["zh-Hant", "zh-TW"],
    ["zh", "zh-CN"],
    ["zh-CN", "zh-CN"],
    ["zh-SG", "zh-CN"],
    ["zh-Hans-HK", "zh-CN"],
    ["pt-BR", "pt"],
    ["en-GB", "en"],
    ["ar-EG", "ar"],
    ["th", "th"],
    ["he-IL", "en"],
    ["nl-NL", "en"],
    ["", "en"],
    ["not a tag!", "en"],
    ["de_AT", "en"],
    ["-", "en"],
  ];
  it.each(browserCases)("browser language %j gives %s", (tag, expected) => {
    installFakeBrowser({ language: tag });
    expect(detectLanguage()).toBe(expected);
  });

  it("takes a stored supported code before the browser language", () => {
    installFakeBrowser({ language: "de-DE", stored: { [LANGUAGE_STORAGE_KEY]: "ja" } });
    expect(detectLanguage()).toBe("ja");
  });

  it.each(["ZH-TW", "fr-FR", "klingon", ""])("ignores (and keeps) the stored value %j", (stored) => {
    const browser = installFakeBrowser({ language: "zh-HK", stored: { [LANGUAGE_STORAGE_KEY]: stored } });
    expect(detectLanguage()).toBe("zh-TW");
    expect(browser.storage.get(LANGUAGE_STORAGE_KEY)).toBe(stored);
  });

  it("gives English outside a browser window and never stores what it detected", () => {
    expect(detectLanguage()).toBe("en");
    const browser = installFakeBrowser({ language: "fr-CA" });
    expect(detectLanguage()).toBe("fr");
    expect(browser.storage.has(LANGUAGE_STORAGE_KEY)).toBe(false);
  });

  it("reads a value that is not a text as English", () => {
    expect(languageFromBrowserTag(undefined)).toBe("en");
    expect(languageFromBrowserTag(42)).toBe("en");
  });
});

describe("the language list", () => {
  it("holds sixteen exact codes, each with its native name, in selector order", () => {
    expect(SUPPORTED_LANGUAGES).toHaveLength(16);
    expect(LANGUAGE_OPTIONS.map((option) => option.code)).toEqual([...SUPPORTED_LANGUAGES]);
    expect(LANGUAGE_OPTIONS[0]).toEqual({ code: "zh-TW", label: "繁體中文" });
    expect(LANGUAGE_OPTIONS[15]).toEqual({ code: "ar", label: "العربية" });
    for (const value of [null, undefined, "zh-tw", "EN", "en-US", 1]) expect(isSupportedLanguage(value)).toBe(false);
  });
});

describe("storing a choice", () => {
  it("stores the code, sets the document's language and direction, then calls listeners in order", () => {
    const browser = installFakeBrowser();
    const heard: string[] = [];
    const stopFirst = subscribeLanguage((language) => {
      heard.push(`first:${language}:${browser.attributes.get("dir")}`);
    });
    const stopSecond = subscribeLanguage((language) => heard.push(`second:${language}`));
    try {
      storeLanguage("ar");
      expect(browser.storage.get(LANGUAGE_STORAGE_KEY)).toBe("ar");
      expect(browser.attributes.get("lang")).toBe("ar");
      expect(browser.attributes.get("dir")).toBe("rtl");
      expect(heard).toEqual(["first:ar:rtl", "second:ar"]);
      expect(detectLanguage()).toBe("ar");

      stopFirst();
      storeLanguage("de");
      expect(browser.attributes.get("dir")).toBe("ltr");
      expect(browser.attributes.get("lang")).toBe("de");
      expect(heard).toEqual(["first:ar:rtl", "second:ar", "second:de"]);
    } finally {
      stopFirst();
      stopSecond();
    }
  });

  it("keeps one registration of a listener added twice", () => {
    installFakeBrowser();
    const listener = vi.fn();
    const stop = subscribeLanguage(listener);
    subscribeLanguage(listener);
    storeLanguage("ko");
    stop();
    storeLanguage("ja");
    expect(listener.mock.calls).toEqual([["ko"]]);
  });
});

describe("lookup in the shipped tables", () => {
  const cases: Array<[key: string, language: (typeof SUPPORTED_LANGUAGES)[number], expected: string]> = [
    ["menu.torqueMeasure", "en", "Torque Inspection"],
    ["menu.torqueMeasure", "zh-TW", "扭矩量測"],
    ["btn.records", "en", "Work Records"],
    ["pending.tool.fault.012", "en", "Sensor error history"],
    ["menu.rotarySensor", "zh-TW", "旋轉式感測器"],
    ["communication.currentPort", "en", "${port} (current setting)"],
    ["login.error", "zh-TW", "用戶名或密碼錯誤"],
    ["cpk.collectProgress", "zh-TW", "取樣進度"],
  ];
  it.each(cases)("%s in %s is %j", (key, language, expected) => {
    expect(translate(key, language)).toBe(expected);
  });

  it("says 感測器 in every zh-TW text, while zh-CN keeps its own word", () => {
    const zhTw = Object.entries(TEXT_TABLES["zh-TW"] ?? {}).filter(([, text]) => text.includes("傳感器"));
    expect(zhTw).toEqual([]);
    expect(translate("menu.rotarySensor", "zh-CN")).toBe("旋转式传感器");
  });

  it("uses the current language when none is given", () => {
    installFakeBrowser({ stored: { [LANGUAGE_STORAGE_KEY]: "en" } });
    expect(translate("btn.cancel")).toBe("Cancel");
    storeLanguage("zh-TW");
    expect(translate("btn.cancel")).toBe("取消");
  });

  it("gives a non-empty text for every key in every language", () => {
    const keys = Object.keys(TEXT_TABLES["zh-TW"] ?? {});
    expect(keys.length).toBeGreaterThanOrEqual(1155);
    for (const language of SUPPORTED_LANGUAGES) {
      const empty = keys.filter((key) => translate(key, language).trim() === "");
      expect(empty, language).toEqual([]);
    }
  });

  it("shows a key that no table knows as the key itself", () => {
    expect(translate("no.such.key", "fr")).toBe("no.such.key");
  });
});

describe("filling placeholders", () => {
  const cases: Array<[text: string, params: Record<string, string | number>, expected: string]> = [
    ["${count} items", { count: 3 }, "3 items"],
    ["Unsupported torque unit: {unit}", { unit: "abc" }, "Unsupported torque unit: abc"],
    ["{cap} of {cap}", { cap: 500 }, "500 of 500"],
    ["${port} (current setting)", {}, "${port} (current setting)"],
    ["${a} and {b}", { a: "${b}", b: "x" }, "${b} and x"],
    ["${ports.join(\", \")}", { 'ports.join(", ")': "COM1, COM2" }, "COM1, COM2"],
  ];
  it.each(cases)("%j with %j gives %j", (text, params, expected) => {
    expect(fillText(text, params)).toBe(expected);
  });
});
