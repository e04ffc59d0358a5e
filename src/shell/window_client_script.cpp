/*
 * Holds the JavaScript that turns WebKit's one-way `kestrane` message handler into a
 * call-and-answer API, as one constant text handed out unchanged. Each call takes the next number,
 * is parked in `pending` and is posted as JSON; `receive`, exposed as `__receive`, later finds the
 * parked promise by that number and settles it. Messages of any other kind go to the listeners.
 * The hello is posted last, once the API is defined, so that an answer to it finds `__receive` in
 * place. A subframe or a second run in the same document leaves before it defines anything.
 */
#include "shell/window.h"

namespace kestrane::shell {

namespace {

// Runs at the start of every document of the window, before any script of the page. The page id is random per
// document: deliveries queued for a page that has since been replaced carry the old id and are ignored.
constexpr std::string_view kClientScript = R"JS((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__KESTRANE_IPC__")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrane;
  if (!handler) return;
  const page = crypto.randomUUID();
  const post = (message) => handler.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Set();
  let nextCall = 1;

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ kind: "invoke", page, id, name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }

  function onMessage(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  // A binary answer arrives as base64 text and is handed to the caller as an ArrayBuffer of the bytes.
  function arrayBufferOf(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text).buffer;
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  }

  function receive(target, messages) {
    if (target !== page) return;
    for (const message of messages) {
      if (message.kind === "reply") {
        const call = pending.get(message.id);
        if (!call) continue;
        pending.delete(message.id);
        if (Object.prototype.hasOwnProperty.call(message, "binary")) call.resolve(arrayBufferOf(message.binary));
        else if (Object.prototype.hasOwnProperty.call(message, "ok")) call.resolve(message.ok);
        else call.reject(message.error);
        continue;
      }
      for (const listener of Array.from(listeners)) {
        try {
          listener(message);
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  // The page's notification interface, routed to the shell's notification commands (WebKit's own permission
  // stays denied). The permission is "default" until the shell has answered a request for it.
  let notificationPermission = "default";
  class ShellNotification extends EventTarget {
    constructor(title, options) {
      super();
      const body = options && options.body !== undefined && options.body !== null ? String(options.body) : "";
      Object.defineProperty(this, "title", { value: String(title), enumerable: true });
      Object.defineProperty(this, "body", { value: body, enumerable: true });
      invoke("plugin:notification|notify", { options: { title: this.title, body } }).catch(() => {});
    }
    static get permission() {
      return notificationPermission;
    }
    static requestPermission(callback) {
      const asked = invoke("plugin:notification|request_permission", {}).then(
        (state) => (notificationPermission = state === "granted" || state === "denied" ? state : "default"),
        () => "denied",
      );
      if (typeof callback === "function") asked.then(callback);
      return asked;
    }
    close() {}
  }
  Object.defineProperty(window, "Notification", { value: ShellNotification, writable: true, configurable: true });

  Object.defineProperty(window, "__KESTRANE_IPC__", {
    value: Object.freeze({ transport: "window", invoke, onMessage, __receive: receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  post({ kind: "hello", page });
})();
)JS";

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run and needs
// no copy. Rules to keep when changing the script: an entry leaves `pending` before its promise is
// settled, so a repeated or unknown number is skipped; `binary` is tested before `ok`, and a reply
// with neither rejects with `error`. For example, with calls 1 and 2 open, a reply to 2 that comes
// first settles only 2, and 1 stays parked until its own reply.
std::string_view window_client_script() {
  return kClientScript;
}

}  // namespace kestrane::shell
