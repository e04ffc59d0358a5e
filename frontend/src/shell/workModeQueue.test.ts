import { describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("./transport", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { createWorkModeQueue } = await import("./workModeQueue");
type ActiveWorkMode = import("./workModeQueue").ActiveWorkMode;

// A sender whose calls stay open until the test settles them, so the order of sends can be observed.
function controlledSender() {
  const calls: Array<{ token: string; mode: ActiveWorkMode; settle: (ok: boolean) => void }> = [];
  const send = (token: string, mode: ActiveWorkMode) =>
    new Promise<unknown>((resolve, reject) => {
      calls.push({ token, mode, settle: (ok) => (ok ? resolve(null) : reject(new Error("refused"))) });
    });
  const sent = () => calls.map((call) => `${call.token}:${call.mode}`);
  return { calls, send, sent };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the work mode announcement queue", () => {
  it("sends one at a time and only the newest of the waiting requests", async () => {
    const sender = controlledSender();
    const queue = createWorkModeQueue(sender.send);
    queue.announce("t", "torque_wrench");
    queue.announce("t", "power_tool");
    queue.announce("t", "torque_angle");
    queue.announce("t", null);
    expect(sender.sent()).toEqual(["t:torque_wrench"]);

    sender.calls[0].settle(true);
    await flush();
    expect(sender.sent()).toEqual(["t:torque_wrench", "t:null"]);

    sender.calls[1].settle(true);
    await queue.settled();
    expect(sender.sent()).toEqual(["t:torque_wrench", "t:null"]);
  });

  it("lets the last page shown win when the user goes back to the page in flight", async () => {
    const sender = controlledSender();
    const queue = createWorkModeQueue(sender.send);
    queue.announce("t", "torque_wrench");
    queue.announce("t", "batch_job");
    queue.announce("t", "torque_wrench");
    sender.calls[0].settle(true);
    await queue.settled();
    expect(sender.sent()).toEqual(["t:torque_wrench"]);

    queue.announce("t", "torque_wrench");
    await flush();
    expect(sender.sent()).toEqual(["t:torque_wrench", "t:torque_wrench"]);
  });

  it("carries on after a refused or throwing send", async () => {
    const sender = controlledSender();
    let throwNext = false;
    const queue = createWorkModeQueue((token, mode) => {
      if (throwNext) {
        throwNext = false;
        throw new Error("no transport");
      }
      return sender.send(token, mode);
    });
    queue.announce("t", "torque_angle");
    queue.announce("t", "power_tool");
    sender.calls[0].settle(false);
    await flush();
    expect(sender.sent()).toEqual(["t:torque_angle", "t:power_tool"]);
    throwNext = true;
    queue.announce("t", "batch_job");
    sender.calls[1].settle(true);
    await queue.settled();
    queue.announce("t", "torque_inspection");
    expect(sender.sent()).toEqual(["t:torque_angle", "t:power_tool", "t:torque_inspection"]);
    sender.calls[2].settle(true);
    await queue.settled();
  });

  it("treats a new session token as a new request and drops the waiting one when the session ends", async () => {
    const sender = controlledSender();
    const queue = createWorkModeQueue(sender.send);
    queue.announce("a", "torque_wrench");
    queue.announce("b", "torque_wrench");
    queue.clear();
    sender.calls[0].settle(true);
    await queue.settled();
    expect(sender.sent()).toEqual(["a:torque_wrench"]);

    queue.announce("c", "power_tool");
    queue.announce("a", "torque_wrench");
    sender.calls[1].settle(true);
    await flush();
    expect(sender.sent()).toEqual(["a:torque_wrench", "c:power_tool", "a:torque_wrench"]);
  });

  it("sends set_active_work_mode through the command client by default, failures ignored", async () => {
    invoke.mockReset();
    invoke.mockRejectedValueOnce({ code: "forbidden", message: "m", retryable: false }).mockResolvedValue(null);
    const queue = createWorkModeQueue();
    queue.announce("tok", "power_tool");
    queue.announce("tok", null);
    await queue.settled();
    expect(invoke.mock.calls).toEqual([
      ["set_active_work_mode", { sessionToken: "tok", mode: "power_tool" }],
      ["set_active_work_mode", { sessionToken: "tok", mode: null }],
    ]);
  });
});
