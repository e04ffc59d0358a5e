// A stand-in for the few browser facilities the language, unit and close-prompt code touches: local storage, the
// browser's language, the document element's attributes and the desktop shell's marker. Tests run in Node.

import { vi } from "vitest";

export interface FakeBrowser {
  storage: Map<string, string>;
  attributes: Map<string, string>;
}

export interface FakeBrowserOptions {
  language?: string;
  stored?: Record<string, string>;
  inDesktopShell?: boolean;
}

export function installFakeBrowser(options: FakeBrowserOptions = {}): FakeBrowser {
  const storage = new Map(Object.entries(options.stored ?? {}));
  const attributes = new Map<string, string>();
  const fakeWindow: Record<string, unknown> = {
    localStorage: {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, String(value)),
      removeItem: (key: string) => void storage.delete(key),
    },
  };
  if (options.inDesktopShell) fakeWindow.__KESTRANE_IPC__ = {};
  vi.stubGlobal("window", fakeWindow);
  vi.stubGlobal("navigator", { language: options.language ?? "en-US" });
  vi.stubGlobal("document", {
    documentElement: {
      setAttribute: (name: string, value: string) => void attributes.set(name, value),
      getAttribute: (name: string) => attributes.get(name) ?? null,
    },
  });
  return { storage, attributes };
}
