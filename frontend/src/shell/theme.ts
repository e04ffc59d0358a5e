// The colour theme: light or dark, light by default. The choice lives in local storage under `qvx-theme` and is
// mirrored on the root element's `data-theme`, from which the stylesheet picks its palette.

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "qvx-theme";

// The theme to start with. Only the exact stored text "dark" selects the dark theme: any other value, no value
// or a storage that cannot be read gives light, so a damaged entry never leaves the operator in the dark.
export function readStoredTheme(): Theme {
  if (typeof window === "undefined") return "light";
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

// Applies the theme to the document and remembers it. A storage that refuses the write is ignored: the theme
// still applies for as long as the page runs.
export function applyTheme(theme: Theme): void {
  if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", theme);
  if (typeof window === "undefined") return;
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // The theme holds while this page runs.
  }
}

export function otherTheme(theme: Theme): Theme {
  return theme === "dark" ? "light" : "dark";
}

// For modules that draw with their own colours: "light" is light, anything else (or no attribute) is dark.
export function documentTheme(): Theme {
  if (typeof document === "undefined") return "dark";
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}
