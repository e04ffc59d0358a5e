// The page's road to the back end. Both front doors of the shell speak one message format: a call is a command
// name plus one object of named arguments, answered with the command's value or an error (a command error object
// or a plain text); back-end messages arrive on per-call channels, each numbered from 0 in the order sent.
//
// This file holds the headless transport (the loopback bridge: POST /invoke and one WebSocket per page). The
// window's in-process transport joins it behind the same `Transport` interface.

export type InvokeArgs = Record<string, unknown>;

export interface Transport {
  // Resolves with the command's JSON value, or with an ArrayBuffer when the command answers raw bytes.
  invoke(name: string, args: InvokeArgs): Promise<unknown>;
}

type ChannelMessage = { kind: "channel"; channel: number; index: number; payload: unknown };
type PageMessage = { kind: "hello"; document: number } | ChannelMessage;

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

// A per-call message channel: passed as a command argument, it hands the back end's messages to `onmessage`
// in the order they were sent, even if the transport delivered them out of order.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  // Stops delivery; the back end learns of it when its next send fails after the page goes.
  close(): void {
    channels.delete(this.id);
  }

  deliver(index: number, payload: T): void {
    this.#pending.set(index, payload);
    while (this.#pending.has(this.#next)) {
      const message = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#next += 1;
      this.onmessage(message);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

function route(message: PageMessage): void {
  if (message.kind === "channel") channels.get(message.channel)?.deliver(message.index, message.payload);
}

// The bridge's page key: the launch redirect hands it over in the fragment ("#key=<hex>"), which the browser never
// sends anywhere. It is kept in this tab's session storage (a reload keeps it, other tabs and sites never see it)
// and taken off the address at once. The bridge wants it with every call besides its cookie.
const PAGE_KEY_ITEM = "kestrane-page-key";

function pageKey(): string | null {
  if (typeof window === "undefined") return null;
  const handed = /^#key=([0-9a-f]+)$/.exec(window.location.hash);
  if (handed) {
    window.sessionStorage.setItem(PAGE_KEY_ITEM, handed[1]);
    window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
  }
  return window.sessionStorage.getItem(PAGE_KEY_ITEM);
}

// Taken at load, before anything else can read the address.
if (typeof window !== "undefined" && window.location.protocol.startsWith("http")) pageKey();

// The loopback bridge of `kestrane --headless`. Calls wait until the page's WebSocket has told the page which
// document it is, so channels passed in a call belong to this page.
export class BridgeTransport implements Transport {
  readonly #document: Promise<number>;

  readonly #key: string;

  constructor(base: URL) {
    this.#key = pageKey() ?? "";
    this.#document = new Promise((resolve, reject) => {
      const url = new URL("/ws", base);
      url.protocol = base.protocol === "https:" ? "wss:" : "ws:";
      const socket = new WebSocket(url, [`kestrane.key.${this.#key}`]);
      socket.onmessage = (event) => {
        if (typeof event.data !== "string") return;
        const message = JSON.parse(event.data) as PageMessage;
        if (message.kind === "hello") resolve(message.document);
        else route(message);
      };
      socket.onerror = () => reject(new Error("the shell bridge refused the page"));
    });
  }

  async invoke(name: string, args: InvokeArgs): Promise<unknown> {
    const document = await this.#document;
    const response = await fetch("/invoke", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json", "X-Kestrane-Page-Key": this.#key },
      body: JSON.stringify({ name, args, document }),
    });
    if (!response.ok) throw new Error(`the shell bridge answered ${response.status}`);
    // A binary answer (a workbook's bytes) is the raw body; everything else is the JSON envelope.
    if (response.headers.get("Content-Type") === "application/octet-stream") return await response.arrayBuffer();
    const answer = (await response.json()) as { ok?: unknown; error?: unknown };
    if ("ok" in answer) return answer.ok;
    throw answer.error;
  }
}

// The desktop window's in-process bridge, which the window puts on the page before any script runs.
interface WindowIpc {
  invoke(name: string, args: InvokeArgs): Promise<unknown>;
  onMessage(listener: (message: unknown) => void): () => void;
}

function windowIpc(): WindowIpc | undefined {
  return (window as unknown as { __KESTRANE_IPC__?: WindowIpc }).__KESTRANE_IPC__;
}

// The window's transport: calls go through the in-process bridge, channel messages come back through its listener.
export class WindowTransport implements Transport {
  readonly #ipc: WindowIpc;

  constructor(ipc: WindowIpc) {
    this.#ipc = ipc;
    ipc.onMessage((message) => {
      if ((message as PageMessage | null)?.kind === "channel") route(message as ChannelMessage);
    });
  }

  invoke(name: string, args: InvokeArgs): Promise<unknown> {
    return this.#ipc.invoke(name, args);
  }
}

let transport: Transport | undefined;

// Picks the transport once, at load time: the window's in-process bridge when the window provides one, else
// served over http(s) means served by the loopback bridge.
export function currentTransport(): Transport {
  if (!transport) {
    const ipc = windowIpc();
    if (ipc) return (transport = new WindowTransport(ipc));
    const here = new URL(window.location.href);
    if (here.protocol !== "http:" && here.protocol !== "https:") {
      throw new Error(`no shell transport for ${here.protocol}`);
    }
    transport = new BridgeTransport(here);
  }
  return transport;
}

export function invoke<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  return currentTransport().invoke(name, args) as Promise<T>;
}

export type EventMessage<T> = { event: string; id: number; payload: T };

// Subscribes to a named back-end event; resolves to the function that ends the subscription.
export async function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<() => void> {
  const channel = new Channel<EventMessage<T>>(handler);
  const id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: channel });
  return () => {
    channel.close();
    void invoke("plugin:event|unlisten", { event, eventId: id });
  };
}
