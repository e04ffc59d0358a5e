import { describe, expect, it } from "vitest";
import { Channel } from "./transport";

describe("Channel", () => {
  it("hands messages to its handler in the order sent, whatever order they arrive in", () => {
    const seen: number[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    for (const index of [2, 0, 3, 1, 5]) channel.deliver(index, index * 10);
    expect(seen).toEqual([0, 10, 20, 30]);
    channel.deliver(4, 40);
    expect(seen).toEqual([0, 10, 20, 30, 40, 50]);
  });

  it("is passed to a command as its reference text and gets an id of its own", () => {
    const a = new Channel();
    const b = new Channel();
    expect(a.id).not.toBe(b.id);
    expect(JSON.stringify({ onEvent: a })).toBe(`{"onEvent":"__CHANNEL__:${a.id}"}`);
  });
});
