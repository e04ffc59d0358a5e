// Runs a hook inside React's real client renderer in Node, without a browser: the container and the few window
// members the renderer touches are stand-ins. Effects, StrictMode's extra mount and state updates behave as in the
// page; every step runs inside `act`, so effects and updates are flushed before the test looks.

import { act, StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

export interface HookHarness<P, R> {
  readonly result: R;
  rerender(props: P): Promise<void>;
  unmount(): Promise<void>;
  // Runs `step` inside `act` and waits for what it set off.
  act(step: () => unknown): Promise<void>;
}

function fakeContainer(): Element {
  const listeners = { addEventListener() {}, removeEventListener() {} };
  const container: Record<string, unknown> = {
    nodeType: 1,
    nodeName: "DIV",
    tagName: "DIV",
    namespaceURI: "http://www.w3.org/1999/xhtml",
    ...listeners,
  };
  container.ownerDocument = { nodeType: 9, documentElement: container, ...listeners };
  return container as unknown as Element;
}

function installRendererGlobals(): void {
  const scope = globalThis as Record<string, unknown>;
  scope.IS_REACT_ACT_ENVIRONMENT = true;
  const existing = scope.window as Record<string, unknown> | undefined;
  const target = existing ?? {};
  target.HTMLIFrameElement ??= class {};
  target.document ??= { activeElement: null };
  if (!existing) scope.window = target;
}

export async function renderHook<P, R>(
  hook: (props: P) => R,
  initialProps: P,
  options: { strict?: boolean } = {},
): Promise<HookHarness<P, R>> {
  installRendererGlobals();
  let latest: { value: R } | undefined;
  function Probe({ props }: { props: P }): null {
    latest = { value: hook(props) };
    return null;
  }
  const root: Root = createRoot(fakeContainer());
  const draw = (props: P): ReactNode =>
    options.strict ? (
      <StrictMode>
        <Probe props={props} />
      </StrictMode>
    ) : (
      <Probe props={props} />
    );
  await act(async () => root.render(draw(initialProps)));
  return {
    get result() {
      if (!latest) throw new Error("the hook has not rendered");
      return latest.value;
    },
    async rerender(props: P) {
      await act(async () => root.render(draw(props)));
    },
    async unmount() {
      await act(async () => root.unmount());
    },
    async act(step) {
      await act(async () => {
        await step();
      });
    },
  };
}
