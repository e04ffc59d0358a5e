import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../shell/deferred.testing";
import { renderHook } from "../../../shell/renderHook.testing";
import { useSaveLock } from "../../../shell/saveLock";
import { openProtocolErrorText, openProtocolFeedback, openProtocolRowLine } from "./openProtocolModel";
import { useOpenProtocolSection } from "./useOpenProtocolSection";
import { backEnd } from "../../../shell/scriptedTransport.testing";

// The back end is played one level under the command client (shell/scriptedTransport.testing).
vi.mock("../../../shell/transport", async (importOriginal) =>
  (await import("../../../shell/scriptedTransport.testing")).scriptedTransport(await importOriginal()),
);
const { calls } = backEnd;
const tones: string[] = [];
vi.mock("../../../shell/alarm", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../shell/alarm")>()),
  playAlarm: (name: string) => {
    tones.push(name);
    return true;
  },
}));

const stored = { enabled: true, bind_ip: "127.0.0.1", port: 4600, max_clients: 4, idle_timeout_secs: 30 };
const running = { running: true, current_clients: 2, bind_address: "127.0.0.1:4600", last_error: null };
const stopped = { running: false, current_clients: 0, bind_address: null, last_error: null };
const failure = (code: string, message: string) => () => {
  throw { code, message, retryable: false };
};
const named = (name: string) => calls.filter((call) => call.name === name).length;
const STATUS = "open_protocol_server_status";
const validForm = { reportValidity: () => true } as unknown as HTMLFormElement;

beforeEach(() => {
  calls.length = 0;
  tones.length = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  backEnd.handlers = {
    get_open_protocol_settings: () => stored,
    [STATUS]: () => stopped,
  };
});
afterEach(() => {
  vi.useRealTimers();
});

type Props = { token: string; permission: string };
const useSection = ({ token, permission }: Props) => {
  const saveLock = useSaveLock();
  return useOpenProtocolSection(token, permission, saveLock);
};
const mount = (permission = "[A]", strict = false) => renderHook(useSection, { token: "t", permission }, { strict });

describe("loading", () => {
  it("shows the defaults until the settings answer, then the stored ones", async () => {
    const held = deferred();
    backEnd.handlers.get_open_protocol_settings = () => held;
    const section = await mount();
    expect(section.result.state.form).toEqual({ enabled: false, bind_ip: "0.0.0.0", port: 4545, max_clients: 8, idle_timeout_secs: 15 });
    expect(section.result.state.loaded).toBe(false);
    await section.act(() => held.resolve(stored));
    expect([section.result.state.form, section.result.state.saved, section.result.state.loaded]).toEqual([stored, stored, true]);
    expect(openProtocolRowLine(section.result.state, "en")).toBe("127.0.0.1:4600 · 0 Client");
    await section.unmount();
  });

  it("a failed load shows its message; a load answer after a token change is dropped", async () => {
    backEnd.handlers.get_open_protocol_settings = failure("internal", "db gone");
    const section = await mount();
    expect(openProtocolErrorText(section.result.state, "en")).toBe("Unable to load Open Protocol settings.");
    const late = deferred();
    backEnd.handlers.get_open_protocol_settings = () => late;
    await section.rerender({ token: "u", permission: "[A]" });
    backEnd.handlers.get_open_protocol_settings = () => ({ ...stored, port: 4700 });
    await section.rerender({ token: "v", permission: "[A]" });
    await section.act(() => late.resolve({ ...stored, port: 4800 }));
    expect(section.result.state.form.port).toBe(4700);
    await section.unmount();
  });
});

describe("the status poll", () => {
  it("asks 1000 ms after each answer, never while one is out, and stops on close", async () => {
    // StrictMode's trial mount asks once more at the start; one loop goes on.
    const section = await mount("[A]", true);
    const first = named(STATUS);
    const held = deferred();
    backEnd.handlers[STATUS] = () => held;
    await section.act(() => vi.advanceTimersByTimeAsync(1000));
    expect(named(STATUS)).toBe(first + 1);
    await section.act(() => vi.advanceTimersByTimeAsync(5000));
    expect(named(STATUS)).toBe(first + 1);
    backEnd.handlers[STATUS] = () => running;
    await section.act(() => held.resolve(running));
    expect(section.result.state.running).toBe(true);
    await section.act(() => vi.advanceTimersByTimeAsync(999));
    expect(named(STATUS)).toBe(first + 1);
    await section.act(() => vi.advanceTimersByTimeAsync(1));
    expect(named(STATUS)).toBe(first + 2);
    const last = deferred();
    backEnd.handlers[STATUS] = () => last;
    await section.act(() => vi.advanceTimersByTimeAsync(1000));
    await section.unmount();
    await section.act(() => last.resolve({ ...running, current_clients: 9 }));
    await section.act(() => vi.advanceTimersByTimeAsync(5000));
    expect(named(STATUS)).toBe(first + 3);
    expect(section.result.state.status?.current_clients).toBe(2);
  });

  it("a failed poll shows its message and the polling goes on", async () => {
    backEnd.handlers[STATUS] = failure("internal", "x");
    const section = await mount();
    expect(openProtocolErrorText(section.result.state, "en")).toBe("Unable to load Open Protocol server status.");
    backEnd.handlers[STATUS] = () => running;
    await section.act(() => vi.advanceTimersByTimeAsync(1000));
    expect(named(STATUS)).toBe(2);
    expect(section.result.state.running).toBe(true);
    await section.unmount();
  });

  it.each([
    ["a start", stopped, { ...stopped }, true, async (s: Section) => s.start()],
    ["a stop", running, { ...running, current_clients: 5 }, false, async (s: Section) => s.stop()],
    ["a newer request", running, { ...running, current_clients: 7 }, true, async (s: Section) => s.save(validForm)],
  ])("drops a reply that arrives after %s", async (_name, shown, lateReply, runningAfter, step) => {
    backEnd.handlers[STATUS] = () => shown;
    const section = await mount();
    const held = deferred();
    backEnd.handlers[STATUS] = () => held;
    await section.act(() => vi.advanceTimersByTimeAsync(1000));
    backEnd.handlers.start_open_protocol_server = () => null;
    backEnd.handlers.stop_open_protocol_server = () => null;
    backEnd.handlers["plugin:dialog|message"] = (args) => (args.buttons as { OkCancelCustom: string[] }).OkCancelCustom[0];
    backEnd.handlers.save_open_protocol_settings = (args) => ({ settings: args.input, open_protocol_apply_error: null });
    backEnd.handlers[STATUS] = () => ({ ...running, current_clients: 3 });
    await section.act(() => step(section.result));
    const before = section.result.state;
    expect(before.running).toBe(runningAfter);
    await section.act(() => held.resolve(lateReply));
    expect(section.result.state.running).toBe(runningAfter);
    expect(section.result.state.status).toEqual(before.status);
    await section.unmount();
  });
});
type Section = ReturnType<typeof useSection>;

describe("start and stop", () => {
  it("a start shows running at once with the previous count and address, or the loaded address", async () => {
    const section = await mount();
    backEnd.handlers.start_open_protocol_server = () => null;
    await section.act(() => section.result.start());
    expect(section.result.state.status).toEqual({ running: true, current_clients: 0, bind_address: "127.0.0.1:4600", last_error: null });
    expect(section.result.state.serverBusy).toBe(false);
    await section.unmount();
  });

  it("a failed start names the server and carries the shell's text for the error's kind", async () => {
    const section = await mount();
    backEnd.handlers.start_open_protocol_server = failure("system_settings_unavailable", "Open Protocol server is already running");
    await section.act(() => section.result.start());
    const text = openProtocolErrorText(section.result.state, "en");
    expect(text).toMatch(/^Unable to start the Open Protocol server\. \S/);
    expect(text).not.toContain("already running");
    expect(section.result.state.running).toBe(false);
    await section.unmount();
  });

  it("asks before stopping with the stop label first; a cancel sends nothing, a confirm shows stopped", async () => {
    backEnd.handlers[STATUS] = () => ({ ...running, last_error: "accept failed" });
    const section = await mount();
    const asked: unknown[] = [];
    let choose = 1;
    backEnd.handlers["plugin:dialog|message"] = (args) => {
      asked.push([args.message, args.buttons]);
      return (args.buttons as { OkCancelCustom: string[] }).OkCancelCustom[choose];
    };
    backEnd.handlers.stop_open_protocol_server = () => null;
    await section.act(() => section.result.stop());
    expect(asked).toEqual([
      ["Stopping the Open Protocol server immediately disconnects all connected clients. Continue?", { OkCancelCustom: ["Stop", "Cancel"] }],
    ]);
    expect(named("stop_open_protocol_server")).toBe(0);
    expect([section.result.state.running, section.result.state.message, section.result.state.serverBusy]).toEqual([true, null, false]);
    choose = 0;
    await section.act(() => section.result.stop());
    expect(named("stop_open_protocol_server")).toBe(1);
    expect(section.result.state.status).toEqual(stopped);
    expect(openProtocolErrorText(section.result.state, "en")).toBe("");
    await section.unmount();
  });

  it("a [C] user gets the status but sends no start, stop or save", async () => {
    backEnd.handlers[STATUS] = () => running;
    const section = await mount("[C]");
    expect([section.result.canEdit, section.result.actionsBlocked, section.result.state.running]).toEqual([false, true, true]);
    await section.act(() => section.result.stop());
    await section.act(() => section.result.start());
    await section.act(() => section.result.save(validForm));
    expect(calls.map((call) => call.name).filter((name) => name !== STATUS)).toEqual(["get_open_protocol_settings"]);
    await section.unmount();
  });

  it("start is refused while a save or another start runs", async () => {
    const section = await mount();
    const save = deferred();
    backEnd.handlers.save_open_protocol_settings = () => save;
    const start = deferred();
    backEnd.handlers.start_open_protocol_server = () => start;
    let saving!: Promise<void>;
    await section.act(() => {
      saving = section.result.save(validForm);
    });
    expect(section.result.actionsBlocked).toBe(true);
    await section.act(() => section.result.start());
    expect(named("start_open_protocol_server")).toBe(0);
    await section.act(async () => {
      save.resolve({ settings: stored, open_protocol_apply_error: null });
      await saving;
    });
    let first!: Promise<void>;
    await section.act(() => {
      first = section.result.start();
    });
    await section.act(() => section.result.start());
    expect(named("start_open_protocol_server")).toBe(1);
    await section.act(async () => {
      start.resolve(null);
      await first;
    });
    expect(section.result.state.running).toBe(true);
    await section.unmount();
  });
});

describe("saving", () => {
  it("sends the trimmed form, takes the answer's settings, plays the notice tone and reads the status once", async () => {
    const section = await mount();
    await section.act(() => section.result.change({ bind_ip: "  10.0.0.5 ", port: 4601 }));
    backEnd.handlers.save_open_protocol_settings = (args) => ({
      settings: { ...(args.input as object), max_clients: 6 },
      open_protocol_apply_error: null,
    });
    const before = named(STATUS);
    await section.act(() => section.result.save(validForm));
    const sent = calls.find((call) => call.name === "save_open_protocol_settings")!.args.input;
    expect(sent).toEqual({ ...stored, bind_ip: "10.0.0.5", port: 4601 });
    expect(section.result.state.saved).toEqual({ ...stored, bind_ip: "10.0.0.5", port: 4601, max_clients: 6 });
    expect(section.result.state.form).toEqual(section.result.state.saved);
    expect(tones).toEqual(["NOTICE"]);
    expect(openProtocolFeedback(section.result.state, "en")).toBe("Open Protocol settings saved locally");
    expect(named(STATUS) - before).toBe(1);
    await section.unmount();
  });

  it("an apply error is shown with its text and plays no tone", async () => {
    const section = await mount();
    backEnd.handlers.save_open_protocol_settings = () => ({ settings: stored, open_protocol_apply_error: "bind: Address in use" });
    await section.act(() => section.result.save(validForm));
    expect(tones).toEqual([]);
    expect(openProtocolFeedback(section.result.state, "zh-TW")).toBe("Open Protocol 設定已儲存，但伺服器套用失敗：bind: Address in use");
    await section.unmount();
  });

  it("a form that fails its own check sends nothing; a failed save keeps the edit until restored", async () => {
    const section = await mount();
    await section.act(() => section.result.change({ port: 70000 }));
    backEnd.handlers.save_open_protocol_settings = failure("internal", "disk full");
    await section.act(() => section.result.save({ reportValidity: () => false } as unknown as HTMLFormElement));
    expect(named("save_open_protocol_settings")).toBe(0);
    await section.act(() => section.result.change({ port: 4700 }));
    await section.act(() => section.result.save(validForm));
    expect(section.result.state.form.port).toBe(4700);
    expect(openProtocolErrorText(section.result.state, "en")).toBe("Unable to save Open Protocol settings. disk full");
    await section.act(() => section.result.restore());
    expect(section.result.state.form).toEqual(stored);
    await section.unmount();
  });
});
