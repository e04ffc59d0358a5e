// A back end played one level under the command client, for hook and screen tests: each call is recorded, then
// answered by the handler of its name, or held when the handler hands back a deferred answer (deferred.testing)
// that the test settles itself. A call without a handler fails the way a refused call does.
//
// Use (the path relative to the test):
//   vi.mock("../../../shell/transport", async (importOriginal) =>
//     (await import("../../../shell/scriptedTransport.testing")).scriptedTransport(await importOriginal()),
//   );
//   import { backEnd } from "../../../shell/scriptedTransport.testing";
//   backEnd.handlers = { get_thing: () => ({ ok: true }) };   // before each test
//   expect(backEnd.calls.map((call) => call.name)).toEqual(["get_thing"]);

export type Handler = (args: Record<string, unknown>) => unknown;

export const backEnd = {
  calls: [] as Array<{ name: string; args: Record<string, unknown> }>,
  handlers: {} as Record<string, Handler>,
};

export function scriptedTransport<T extends object>(original: T) {
  return {
    ...original,
    invoke: async (name: string, args: Record<string, unknown>) => {
      backEnd.calls.push({ name, args });
      const handler = backEnd.handlers[name];
      if (!handler) throw new Error(`unexpected call ${name}`);
      const answer = handler(args);
      if (answer && typeof answer === "object" && "promise" in answer) return (answer as { promise: Promise<unknown> }).promise;
      return answer;
    },
  };
}
