import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("the window's in-process transport", () => {
  it("is chosen when the window provides its bridge, carries calls and hands channel messages over in order", async () => {
    let deliver: (message: unknown) => void = () => {};
    const ipc = {
      invoke: vi.fn(async (name: string, args: Record<string, unknown>) => ({ name, sent: JSON.stringify(args) })),
      onMessage: vi.fn((listener: (message: unknown) => void) => {
        deliver = listener;
        return () => {};
      }),
    };
    vi.stubGlobal("window", { __KESTRANE_IPC__: ipc, location: { href: "kestrane-app://localhost/", protocol: "kestrane-app:" } });
    const { Channel, invoke, WindowTransport, currentTransport } = await import("./transport");

    expect(currentTransport()).toBeInstanceOf(WindowTransport);
    const seen: string[] = [];
    const channel = new Channel<string>((message) => seen.push(message));
    const answer = await invoke("start_realtime_stream", { sessionToken: "t", onEvent: channel });
    expect(answer).toEqual({
      name: "start_realtime_stream",
      sent: `{"sessionToken":"t","onEvent":"__CHANNEL__:${channel.id}"}`,
    });

    deliver({ kind: "channel", channel: channel.id, index: 1, payload: "second" });
    deliver({ kind: "channel-closed", channel: channel.id });
    deliver({ kind: "channel", channel: channel.id, index: 0, payload: "first" });
    expect(seen).toEqual(["first", "second"]);
    expect(ipc.onMessage).toHaveBeenCalledTimes(1);
  });

  it("passes the bridge's refusals through as they come", async () => {
    const ipc = { invoke: vi.fn().mockRejectedValue("command not allowed"), onMessage: () => () => {} };
    vi.stubGlobal("window", { __KESTRANE_IPC__: ipc, location: { href: "kestrane-app://localhost/", protocol: "kestrane-app:" } });
    const { invoke } = await import("./transport");
    await expect(invoke("get_app_status")).rejects.toBe("command not allowed");
  });
});
