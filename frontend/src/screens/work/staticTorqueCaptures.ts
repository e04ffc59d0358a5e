// The torque wrench page's captures: one queue for every instance of the page, so that captures queued on a page
// that was left are still sent. A retryable failure (or one that is not a command error) keeps the capture first
// and stops the queue until the next capture is queued, which sends it again ahead of the newer ones; the back end
// answers success once a capture has committed, so a re-sent capture is never stored twice for a back-end failure.
//
// Two generations decide what an answer may still change on the page: the display generation (raised by the
// statistics reset, by leaving the page, by the stream going idle or away and by an RF logical disconnect) and
// the statistics generation (raised by the statistics reset only).

import { AppCommandError, type JsonRecord } from "../../shell/commandClient";
import { confirmStaticTorqueCapture, type SessionToken } from "../../shell/commands";
import { createCaptureQueue } from "./captureQueue";
import type { CaptureResult } from "./workPageModel";

export interface StaticQueuedCapture {
  sessionToken: SessionToken;
  input: JsonRecord;
  display: number;
  statistics: number;
  revision: number;
  // The shell's callback of the page that queued it; called even after that page is gone.
  confirmed?: (result: CaptureResult) => void | Promise<void>;
}

// The page instance shown now, which takes the answers.
export interface StaticCapturePage {
  // `display`: the entry's display generation is current.
  answered(entry: StaticQueuedCapture, result: CaptureResult, display: boolean): void;
  failed(error: unknown): void;
  refreshFailed(error: unknown): void;
}

const generations = { display: 0, statistics: 0 };
let shownPage: StaticCapturePage | null = null;

export function staticGenerations(): Readonly<{ display: number; statistics: number }> {
  return generations;
}

export function raiseDisplayGeneration(): void {
  generations.display += 1;
}

export function raiseStatisticsGeneration(): void {
  generations.display += 1;
  generations.statistics += 1;
}

// Returns the function that takes the page away again.
export function showStaticCapturePage(page: StaticCapturePage): () => void {
  shownPage = page;
  return () => {
    if (shownPage === page) shownPage = null;
  };
}

export function keepStaticCaptureAfter(error: unknown): boolean {
  return !(error instanceof AppCommandError && !error.retryable);
}

const queue = createCaptureQueue<StaticQueuedCapture, CaptureResult>({
  send: (entry) => confirmStaticTorqueCapture<CaptureResult>(entry.sessionToken, entry.input),
  keepAfterFailure: keepStaticCaptureAfter,
  failed: (entry, error) => {
    if (entry.display === generations.display) shownPage?.failed(error);
  },
  answered: async (entry, result) => {
    if (entry.statistics === generations.statistics) {
      shownPage?.answered(entry, result, entry.display === generations.display);
    }
    try {
      await entry.confirmed?.(result);
    } catch (error: unknown) {
      if (entry.display === generations.display) shownPage?.refreshFailed(error);
    }
  },
});

// Queues with the generations current now.
export function queueStaticCapture(entry: Omit<StaticQueuedCapture, "display" | "statistics">): void {
  queue.push({ ...entry, display: generations.display, statistics: generations.statistics });
}

export function queuedStaticCaptures(): number {
  return queue.size;
}
