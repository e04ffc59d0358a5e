// The colour theme: light or dark, light by default. The choice lives in local storage under `qvx-theme` and is
// mirrored on the root element's `data-theme`, from which the stylesheet picks its palette.

import { createStoredPreference } from "./storedPreference";

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "qvx-theme";

// Only the exact stored text "dark" selects the dark theme: any other value, no value or a storage that cannot be
// read gives light, so a damaged entry never leaves the operator in the dark. Storing applies the theme to the
// document; a storage that refuses the write is ignored, the theme still applies for as long as the page runs.
const themePreference = createStoredPreference<Theme>({
  key: THEME_STORAGE_KEY,
  parse: (stored) => (stored === "dark" ? "dark" : "light"),
  outsideWindow: "light",
  apply(theme) {
    if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", theme);
  },
});

// The theme to start with.
export const readStoredTheme: () => Theme = themePreference.read;

// Applies the theme to the document, remembers it and tells every mounted toggle.
export const applyTheme: (theme: Theme) => void = themePreference.store;

// The theme of a view, following a change made by any toggle.
export const useTheme = themePreference.useValue;

export function otherTheme(theme: Theme): Theme {
  return theme === "dark" ? "light" : "dark";
}

// For modules that draw with their own colours: "light" is light, anything else (or no attribute) is dark.
export function documentTheme(): Theme {
  if (typeof document === "undefined") return "dark";
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}
