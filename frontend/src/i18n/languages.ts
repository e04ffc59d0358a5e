// The sixteen languages of the user interface, in the order the language selectors list them.

export const SUPPORTED_LANGUAGES = [
  "zh-TW",
  "en",
  "ja",
  "it",
  "pt",
  "es",
  "zh-CN",
  "ko",
  "id",
  "de",
  "fr",
  "vi",
  "th",
  "tr",
  "ru",
  "ar",
] as const;

export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number];

// Each option shows the language's own name, whatever language is current.
export const LANGUAGE_OPTIONS: ReadonlyArray<{ code: LanguageCode; label: string }> = [
  { code: "zh-TW", label: "繁體中文" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
  { code: "it", label: "Italiano" },
  { code: "pt", label: "Português" },
  { code: "es", label: "Español" },
  { code: "zh-CN", label: "简体中文" },
  { code: "ko", label: "한국어" },
  { code: "id", label: "Bahasa Indonesia" },
  { code: "de", label: "Deutsch" },
  { code: "fr", label: "Français" },
  { code: "vi", label: "Tiếng Việt" },
  { code: "th", label: "ภาษาไทย" },
  { code: "tr", label: "Türkçe" },
  { code: "ru", label: "Русский" },
  { code: "ar", label: "العربية" },
];

// Every key has a text here; a language without a text for a key shows this one.
export const REFERENCE_LANGUAGE: LanguageCode = "zh-TW";

// The language the back end writes its own messages in. Where a page may show such a message as it came, it does
// so only to a reader of this language.
export const BACK_END_LANGUAGE: LanguageCode = "zh-TW";

export type TextDirection = "ltr" | "rtl";

// Exact, case-sensitive match: "ZH-TW" or "fr-FR" are not language codes.
export function isSupportedLanguage(value: unknown): value is LanguageCode {
  return value != null && (SUPPORTED_LANGUAGES as readonly unknown[]).includes(value);
}

// The languages that write a compound of two words without a blank between them.
export const CLOSED_COMPOUND_LANGUAGES: ReadonlySet<LanguageCode> = new Set<LanguageCode>(["zh-TW", "zh-CN", "ja"]);

// Only Arabic is written right to left.
export function languageDirection(language: string): TextDirection {
  return language === "ar" ? "rtl" : "ltr";
}
