import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../shell/deferred.testing";
import { renderHook } from "../../../shell/renderHook.testing";
import { DEFAULT_COMMUNICATION_SETTINGS } from "./communicationModel";
import { useCommunicationPage } from "./useCommunicationPage";
import { backEnd } from "../../../shell/scriptedTransport.testing";

// The back end is played one level under the command client (shell/scriptedTransport.testing).
vi.mock("../../../shell/transport", async (importOriginal) =>
  (await import("../../../shell/scriptedTransport.testing")).scriptedTransport(await importOriginal()),
);
const { calls } = backEnd;

const stored = { ...DEFAULT_COMMUNICATION_SETTINGS, id: "default-communication-settings", modbus_tcp_port: 5020 };
const failure = (code: string, message: string) => () => {
  throw { code, message, retryable: false };
};
const named = (name: string) => calls.filter((call) => call.name === name).length;

beforeEach(() => {
  calls.length = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  backEnd.handlers = {
    get_communication_settings: () => stored,
    list_modbus_register_map: () => [],
    list_serial_ports: () => ["/dev/ttyS0"],
    modbus_tcp_server_status: () => ({ running: false }),
    modbus_rtu_server_status: () => ({ running: false, auto_retrying: false, waiting_for_port: null }),
  };
});
afterEach(() => {
  vi.useRealTimers();
});

type Props = { token: string; permission: string };
const usePage = ({ token, permission }: Props) => useCommunicationPage(token, permission);

describe("loading", () => {
  it.each([
    ["[A]", 1],
    ["[C]", 0],
  ])("as %s asks the port list %i times and the settings, map and both statuses once", async (permission, lists) => {
    const page = await renderHook(usePage, { token: "t", permission });
    expect(named("list_serial_ports")).toBe(lists);
    expect(["get_communication_settings", "list_modbus_register_map", "modbus_tcp_server_status", "modbus_rtu_server_status"].map(named)).toEqual([1, 1, 1, 1]);
    expect(page.result.loaded).toBe(true);
    expect(page.result.edited.modbus_tcp_port).toBe(5020);
    expect(page.result.canEdit).toBe(permission === "[A]");
    await page.unmount();
  });

  it("under StrictMode keeps one poll of each kind going", async () => {
    const page = await renderHook(usePage, { token: "t", permission: "[A]" }, { strict: true });
    expect(page.result.loaded).toBe(true);
    const before = ["modbus_tcp_server_status", "modbus_rtu_server_status"].map(named);
    await page.act(() => vi.advanceTimersByTimeAsync(1000));
    expect(["modbus_tcp_server_status", "modbus_rtu_server_status"].map(named)).toEqual(before.map((count) => count + 1));
    await page.unmount();
    await page.act(() => vi.advanceTimersByTimeAsync(5000));
    expect(["modbus_tcp_server_status", "modbus_rtu_server_status"].map(named)).toEqual(before.map((count) => count + 1));
  });

  it("drops a settings answer that arrives after the token changed", async () => {
    const late = deferred();
    backEnd.handlers.get_communication_settings = () => late;
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    backEnd.handlers.get_communication_settings = () => ({ ...stored, modbus_tcp_port: 6000 });
    await page.rerender({ token: "u", permission: "[A]" });
    await page.act(() => late.resolve({ ...stored, modbus_tcp_port: 7000 }));
    expect(page.result.edited.modbus_tcp_port).toBe(6000);
    await page.unmount();
  });

  it("keeps a row message through successful polls, one second after each answer", async () => {
    let fail = true;
    backEnd.handlers.modbus_tcp_server_status = () => {
      if (fail) throw new Error("down");
      return { running: true };
    };
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    expect(page.result.tcpMessage).toEqual({ key: "communication.loadStatusFailed", protocol: "Modbus TCP" });
    fail = false;
    const before = named("modbus_tcp_server_status");
    await page.act(() => vi.advanceTimersByTimeAsync(999));
    expect(named("modbus_tcp_server_status")).toBe(before);
    await page.act(() => vi.advanceTimersByTimeAsync(1));
    expect(named("modbus_tcp_server_status")).toBe(before + 1);
    expect(page.result.tcpRunning).toBe(true);
    expect(page.result.tcpMessage).not.toBeNull();
    await page.unmount();
  });
});

describe("start and stop", () => {
  it("a poll answer under way when the start succeeds does not undo it", async () => {
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    const poll = deferred();
    backEnd.handlers.modbus_tcp_server_status = () => poll;
    await page.act(() => vi.advanceTimersByTimeAsync(1000));
    backEnd.handlers.start_modbus_tcp_server = () => null;
    await page.act(() => page.result.startServer("tcp"));
    expect(page.result.tcpRunning).toBe(true);
    await page.act(() => poll.resolve({ running: false }));
    expect(page.result.tcpRunning).toBe(true);
    await page.unmount();
  });

  it.each([
    ["waiting for its port: no message", { running: false, auto_retrying: true, waiting_for_port: "COM3" }, null],
    [
      "not retrying: the start failure with its detail",
      { running: false, auto_retrying: false, waiting_for_port: null },
      "Unable to start the Modbus RTU server. open failed",
    ],
  ])("a failed RTU start reads the status at once; %s", async (_name, status, message) => {
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    backEnd.handlers.start_modbus_rtu_server = failure("internal", "open failed");
    backEnd.handlers.modbus_rtu_server_status = () => status;
    const before = named("modbus_rtu_server_status");
    await page.act(() => page.result.startServer("rtu"));
    expect(named("modbus_rtu_server_status")).toBe(before + 1);
    expect(page.result.rtuStatus).toEqual(status);
    const { messageText } = await import("./communicationModel");
    expect(page.result.rtuMessage ? messageText(page.result.rtuMessage, "en") : null).toBe(message);
    expect(page.result.rtuBusy).toBe(false);
    await page.unmount();
  });

  it("asks before stopping, with the stop label first; a cancel sends nothing", async () => {
    backEnd.handlers.modbus_tcp_server_status = () => ({ running: true });
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    const asked: unknown[] = [];
    let choose = 1;
    backEnd.handlers["plugin:dialog|message"] = (args) => {
      asked.push(args.buttons);
      return (args.buttons as { OkCancelCustom: string[] }).OkCancelCustom[choose];
    };
    backEnd.handlers.stop_modbus_tcp_server = () => null;
    await page.act(() => page.result.stopServer("tcp"));
    expect(asked).toEqual([{ OkCancelCustom: ["Stop", "Cancel"] }]);
    expect(named("stop_modbus_tcp_server")).toBe(0);
    expect([page.result.tcpRunning, page.result.tcpMessage, page.result.tcpBusy]).toEqual([true, null, false]);
    choose = 0;
    await page.act(() => page.result.stopServer("tcp"));
    expect(named("stop_modbus_tcp_server")).toBe(1);
    expect([page.result.tcpRunning, page.result.tcpStatus]).toEqual([false, null]);
    await page.unmount();
  });

  it("a [C] user's start sends nothing", async () => {
    const page = await renderHook(usePage, { token: "t", permission: "[C]" });
    await page.act(() => page.result.startServer("tcp"));
    expect(named("start_modbus_tcp_server")).toBe(0);
    await page.unmount();
  });
});

describe("saving", () => {
  const form = { reportValidity: () => true } as unknown as HTMLFormElement;

  it("names the TCP apply error first, keeps the saved values and reads each status once", async () => {
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    await page.act(() => page.result.change({ modbus_tcp_port: 5021, modbus_tcp_bind_ip: " 127.0.0.1 " }));
    backEnd.handlers.save_communication_settings = (args) => ({
      settings: { ...stored, ...(args.input as object) },
      modbus_tcp_apply_error: "Address in use",
      modbus_rtu_apply_error: "No such port",
    });
    const tcpBefore = named("modbus_tcp_server_status");
    const rtuBefore = named("modbus_rtu_server_status");
    await page.act(() => page.result.save(form));
    const sent = calls.find((call) => call.name === "save_communication_settings")!.args.input as Record<string, unknown>;
    expect(sent).toMatchObject({ modbus_tcp_port: 5021, modbus_tcp_bind_ip: "127.0.0.1", modbus_register_layout: "plc_binary_v2" });
    expect(sent).not.toHaveProperty("id");
    expect(page.result.settingsMessage).toEqual({
      key: "communication.applyModbusFailed",
      protocol: "Modbus TCP",
      detail: "Address in use",
    });
    expect(page.result.saved).toBe(false);
    expect(page.result.baseline.modbus_tcp_port).toBe(5021);
    expect([named("modbus_tcp_server_status") - tcpBefore, named("modbus_rtu_server_status") - rtuBefore]).toEqual([1, 1]);
    await page.unmount();
  });

  it("closing a form dialog puts the baseline back; a failed save keeps the edit", async () => {
    const page = await renderHook(usePage, { token: "t", permission: "[A]" });
    await page.act(() => page.result.openDialog("tcp", null));
    await page.act(() => page.result.change({ modbus_tcp_port: 4242 }));
    backEnd.handlers.save_communication_settings = failure("internal", "disk full");
    await page.act(() => page.result.save(form));
    expect(page.result.edited.modbus_tcp_port).toBe(4242);
    expect(page.result.settingsMessage).toMatchObject({ key: "communication.saveSettingsFailed", detail: "disk full" });
    await page.act(() => page.result.closeDialog());
    expect([page.result.dialog, page.result.edited.modbus_tcp_port]).toEqual([null, 5020]);
    await page.unmount();
  });
});
