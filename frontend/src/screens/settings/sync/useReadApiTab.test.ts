import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../shell/deferred.testing";
import { renderHook } from "../../../shell/renderHook.testing";
import { storeTorqueUnit } from "../../../shell/units";
import { useReadApiTab, type ClipboardWriter } from "./useReadApiTab";
import { backEnd } from "../../../shell/scriptedTransport.testing";

// The back end is played one level under the command client (shell/scriptedTransport.testing).
vi.mock("../../../shell/transport", async (importOriginal) =>
  (await import("../../../shell/scriptedTransport.testing")).scriptedTransport(await importOriginal()),
);
const { calls } = backEnd;

function status(port: number, extra: Record<string, unknown> = {}) {
  return {
    settings: { enabled: true, bindIp: "127.0.0.1", port, unit: "Nm" },
    running: true,
    baseUrl: `http://127.0.0.1:${port}`,
    lastError: null,
    interfaces: [{ name: "lo", ip: "127.0.0.1" }],
    interfaceError: null,
    ...extra,
  };
}
const refused = () => {
  throw { code: "system_settings_unavailable", message: "Invalid Read API address", retryable: true };
};
const named = (name: string) => calls.filter((call) => call.name === name);

type Props = { token: string; permission: string; clipboard?: ClipboardWriter };
const useTab = ({ token, permission, clipboard }: Props) => useReadApiTab(token, permission, clipboard);

beforeEach(() => {
  calls.length = 0;
  backEnd.handlers = { get_read_api_status: () => status(8080), save_read_api_settings: () => status(8081) };
  storeTorqueUnit("Nm");
});

describe("loading", () => {
  it("fills the form from the status and stops being busy", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    expect(tab.result.status?.baseUrl).toBe("http://127.0.0.1:8080");
    expect(tab.result.form).toEqual({ enabled: true, bindIp: "127.0.0.1", port: "8080" });
    expect([tab.result.busy, tab.result.error, tab.result.canManage]).toEqual([false, null, true]);
    expect(named("get_read_api_status")[0]?.args).toEqual({ sessionToken: "t" });
    await tab.unmount();
  });

  it.each([
    ["a command error", refused],
    ["a malformed answer", () => ({ running: true })],
  ])("after %s keeps no status and shows the load failure", async (_case, handler) => {
    backEnd.handlers.get_read_api_status = handler;
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    expect([tab.result.status, tab.result.error, tab.result.busy]).toEqual([null, "readApi.loadFailed", false]);
    await tab.unmount();
  });

  it("drops the answer for the former user when another signs in, and loads again for the new one", async () => {
    const late = deferred();
    backEnd.handlers.get_read_api_status = () => late;
    const tab = await renderHook(useTab, { token: "a", permission: "[A]" });
    backEnd.handlers.get_read_api_status = () => status(9000);
    await tab.rerender({ token: "b", permission: "[A]" });
    expect(tab.result.status?.settings.port).toBe(9000);
    await tab.act(() => late.resolve(status(1111)));
    expect(tab.result.status?.settings.port).toBe(9000);
    expect(tab.result.form.port).toBe("9000");
    expect(named("get_read_api_status").map((call) => call.args.sessionToken)).toEqual(["a", "b"]);
    await tab.unmount();
  });

  it("forgets the status and the edits when the permission changes", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.edit({ port: "7000" }));
    const held = deferred();
    backEnd.handlers.get_read_api_status = () => held;
    await tab.rerender({ token: "t", permission: "[C]" });
    expect([tab.result.status, tab.result.busy, tab.result.canManage]).toEqual([null, true, false]);
    await tab.act(() => held.resolve(status(8080)));
    expect(tab.result.form.port).toBe("8080");
    await tab.unmount();
  });

  it("keeps edits across a refresh while the band follows the new status", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.edit({ bindIp: "192.168.0.2", enabled: false }));
    backEnd.handlers.get_read_api_status = () => status(8080, { running: false, baseUrl: null, lastError: "Read API worker has stopped" });
    await tab.act(() => tab.result.refresh());
    expect(tab.result.status?.lastError).toBe("Read API worker has stopped");
    expect(tab.result.form).toEqual({ enabled: false, bindIp: "192.168.0.2", port: "8080" });
    await tab.unmount();
  });

  it("does not start a refresh while a load is on its way", async () => {
    const held = deferred();
    backEnd.handlers.get_read_api_status = () => held;
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.refresh());
    expect(named("get_read_api_status")).toHaveLength(1);
    await tab.act(() => held.resolve(status(8080)));
    expect(tab.result.busy).toBe(false);
    await tab.unmount();
  });
});

describe("saving", () => {
  it("sends the form with the address trimmed, the port as a number and the display unit", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => storeTorqueUnit("Lbf-ft"));
    await tab.act(() => tab.result.edit({ bindIp: "  127.0.0.1 ", port: "8081" }));
    await tab.act(() => tab.result.save());
    expect(named("save_read_api_settings")[0]?.args).toEqual({
      sessionToken: "t",
      input: { enabled: true, bindIp: "127.0.0.1", port: 8081, unit: "Lbf-ft" },
    });
    expect([tab.result.feedback, tab.result.error, tab.result.busy]).toEqual(["readApi.saved", null, false]);
    expect(tab.result.status?.baseUrl).toBe("http://127.0.0.1:8081");
    // A successful save ends the editing: the next refresh sets the form again.
    backEnd.handlers.get_read_api_status = () => status(8082);
    await tab.act(() => tab.result.refresh());
    expect(tab.result.form.port).toBe("8082");
    await tab.unmount();
  });

  it.each([
    ["a port of 0", { port: "0" }],
    ["a port beyond 65535", { port: "65536" }],
    ["a fractional port", { port: "8080.5" }],
    ["an empty port", { port: "" }],
    ["a blank address", { bindIp: "   " }],
  ])("with %s sends nothing and shows the save failure", async (_case, change) => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.edit(change));
    await tab.act(() => tab.result.save());
    expect(named("save_read_api_settings")).toHaveLength(0);
    expect(tab.result.error).toBe("readApi.saveFailed");
    await tab.unmount();
  });

  it("keeps the user's values and the former status when the back end refuses", async () => {
    backEnd.handlers.save_read_api_settings = refused;
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.edit({ bindIp: "8.8.8.8" }));
    await tab.act(() => tab.result.save());
    expect([tab.result.error, tab.result.feedback]).toEqual(["readApi.saveFailed", null]);
    expect(tab.result.form.bindIp).toBe("8.8.8.8");
    expect(tab.result.status?.settings.port).toBe(8080);
    await tab.unmount();
  });

  it("shows no saved line when the server did not start", async () => {
    backEnd.handlers.save_read_api_settings = () =>
      status(8081, { running: false, baseUrl: null, lastError: "Read API listener failed: address in use" });
    const tab = await renderHook(useTab, { token: "t", permission: "[A]" });
    await tab.act(() => tab.result.save());
    expect([tab.result.feedback, tab.result.error]).toEqual([null, null]);
    expect(tab.result.status?.lastError).toBe("Read API listener failed: address in use");
    await tab.unmount();
  });

  it("is not sent for a user who may not manage the server", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[C]" });
    expect(tab.result.status).not.toBeNull();
    await tab.act(() => tab.result.save());
    expect(named("save_read_api_settings")).toHaveLength(0);
    await tab.unmount();
  });
});

describe("copying", () => {
  it("reports only the latest copy, and none once a request has started since", async () => {
    const first = deferred();
    const second = deferred();
    const pending = [first, second];
    const written: string[] = [];
    const clipboard: ClipboardWriter = async (text) => {
      written.push(text);
      await pending.shift()!.promise;
    };
    const tab = await renderHook(useTab, { token: "t", permission: "[A]", clipboard });
    let one!: Promise<void>;
    let two!: Promise<void>;
    await tab.act(() => {
      one = tab.result.copy("a");
      two = tab.result.copy("b");
    });
    await tab.act(async () => {
      second.resolve(null);
      await two;
      first.reject(new Error("refused"));
      await one;
    });
    expect(written).toEqual(["a", "b"]);
    expect([tab.result.feedback, tab.result.error]).toEqual(["readApi.copied", null]);

    const third = deferred();
    pending.push(third);
    let three!: Promise<void>;
    await tab.act(() => {
      three = tab.result.copy("c");
    });
    await tab.act(() => tab.result.refresh());
    await tab.act(async () => {
      third.reject(new Error("refused"));
      await three;
    });
    expect([tab.result.feedback, tab.result.error]).toEqual([null, null]);
    await tab.unmount();
  });

  it("says so when the clipboard refuses", async () => {
    const tab = await renderHook(useTab, { token: "t", permission: "[A]", clipboard: () => Promise.reject(new Error("no")) });
    await tab.act(() => tab.result.copy("x"));
    expect([tab.result.feedback, tab.result.error]).toEqual([null, "readApi.copyFailed"]);
    await tab.unmount();
  });
});
