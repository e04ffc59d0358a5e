import { lazy, type ComponentType } from "react";

// A screen whose code lives in a chunk of its own, fetched the first time a page shows it: the sign-in page and the
// frame paint without waiting for the code of pages nobody has opened yet. The frame shows such screens inside a
// Suspense boundary with its loading line.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the component's own props type flows through
export function lazyScreen<C extends ComponentType<any>>(load: () => Promise<C>) {
  return lazy(async () => ({ default: await load() }));
}
