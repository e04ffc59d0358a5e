import { afterEach, describe, expect, it, vi } from "vitest";
import { dialogControls, makeOutsideInert, trappedFocus } from "./inPageDialog";

// The few element members the dialog reads: the tree, `inert`, and for the control list what a query finds.
interface FakeElement {
  name: string;
  parentElement: FakeElement | null;
  children: FakeElement[];
  inert: boolean;
}

function tree(spec: Record<string, string | null>, inert: string[] = []): Record<string, FakeElement> {
  const nodes: Record<string, FakeElement> = {};
  for (const name of Object.keys(spec)) nodes[name] = { name, parentElement: null, children: [], inert: inert.includes(name) };
  for (const [name, parent] of Object.entries(spec)) {
    if (parent === null) continue;
    nodes[name].parentElement = nodes[parent];
    nodes[parent].children.push(nodes[name]);
  }
  return nodes;
}

afterEach(() => vi.unstubAllGlobals());

describe("the in-page dialog", () => {
  it.each([
    ["Tab on the last control wraps to the first", "c", false, true, "a"],
    ["Shift+Tab on the first wraps to the last", "a", true, true, "c"],
    ["Tab in the middle is left to the browser", "b", false, true, null],
    ["Shift+Tab in the middle is left to the browser", "b", true, true, null],
    ["Tab from outside enters at the first", "x", false, false, "a"],
    ["Shift+Tab from outside enters at the last", "x", true, false, "c"],
  ] as const)("%s", (_, active, shift, inside, target) => {
    expect(trappedFocus(["a", "b", "c"], active, shift, inside)).toBe(target);
  });

  it("keeps the focus on a lone control and does nothing without one", () => {
    expect(trappedFocus(["only"], "only", false, true)).toBe("only");
    expect(trappedFocus(["only"], "only", true, true)).toBe("only");
    expect(trappedFocus([], null, false, false)).toBeNull();
  });

  it("cycles through enabled, visible controls of every kind, or through the buttons only", () => {
    const control = (tag: string, extra: Record<string, unknown> = {}) => ({
      tag,
      disabled: false,
      hidden: false,
      getAttribute: (name: string) => (name === "tabindex" ? ((extra.tabindex as string | undefined) ?? null) : null),
      getClientRects: () => ((extra.shown ?? true) ? [{}] : []),
      ...extra,
    });
    const all = [
      control("button"),
      control("input"),
      control("select", { disabled: true }),
      control("textarea", { hidden: true }),
      control("a"),
      control("div", { tabindex: "-1" }),
      control("input", { shown: false }),
      control("button", { disabled: true }),
    ];
    const root = {
      querySelectorAll: (selector: string) => (selector === "button" ? all.filter((one) => one.tag === "button") : all),
    } as unknown as HTMLElement;
    expect(dialogControls(root).map((one) => (one as unknown as { tag: string }).tag)).toEqual(["button", "input", "a"]);
    expect(dialogControls(root, "buttons")).toHaveLength(1);
  });

  it("makes the siblings of every ancestor inert and puts the earlier states back", () => {
    const nodes = tree(
      { body: null, app: "body", rail: "app", page: "app", form: "page", host: "page", dialog: "host", note: "host", toast: "body" },
      ["rail"],
    );
    vi.stubGlobal("document", { body: nodes.body });
    const restore = makeOutsideInert(nodes.dialog as unknown as HTMLElement);
    const inert = () => Object.values(nodes).filter((node) => node.inert).map((node) => node.name).sort();
    expect(inert()).toEqual(["form", "note", "rail", "toast"]);
    expect(nodes.dialog.inert || nodes.host.inert || nodes.page.inert || nodes.app.inert).toBe(false);
    restore();
    expect(inert()).toEqual(["rail"]);
  });
});
