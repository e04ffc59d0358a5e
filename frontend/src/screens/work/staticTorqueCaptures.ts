// The torque wrench page's captures: one queue for every instance of the page, so that captures queued on a page
// that was left are still sent. A retryable failure (or one that is not a command error) keeps the capture first
// and stops the queue until the next capture is queued, which sends it again ahead of the newer ones; the back end
// answers success once a capture has committed, so a re-sent capture is never stored twice for a back-end failure.
// A failure that is not the back end's answer (the answer lost on the way, the bridge failing) says nothing about
// whether the capture was stored, and the input carries no id the back end could recognise it by: before such a
// capture is sent again, the newest static torque records are read, and a record that can only be this capture
// stands as its answer instead.
//
// Two generations decide what an answer may still change on the page: the display generation (raised by the
// statistics reset, by leaving the page, by the stream going idle or away and by an RF logical disconnect) and
// the statistics generation (raised by the statistics reset only).

import { AppCommandError, type JsonRecord } from "../../shell/commandClient";
import { confirmStaticTorqueCapture, listStaticTorqueRecordsPage, type SessionToken } from "../../shell/commands";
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

// The back end stamps a record when it stores it, by the same machine's clock as the page's; the slack covers the
// page's own rounding and a clock step between the two readings.
const STORED_AFTER_SEND_SLACK_MS = 2000;
// A re-send waits for one whole cycle, so the capture's record, if stored, is among the few newest.
const ARRIVAL_PAGE_SIZE = 20;
// Records that answered a capture of this queue already; none of them can stand for another capture.
const CLAIMED_KEPT = 200;

function finiteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// The record among `records` (rows of the static torque records page) that the capture `input`, first sent at
// `firstSentMs`, stored; null when none can be it. A record is this capture's when it was stored after the send
// began, answered no other capture (`claimed`), has as many chart samples as the input and the input's ratio of
// peak to start torque (both are scaled by the same factors, which the back end may take from its own profile).
export function arrivedStaticRecord(
  records: unknown,
  input: JsonRecord,
  firstSentMs: number,
  claimed: ReadonlySet<string>,
): CaptureResult | null {
  if (!Array.isArray(records)) return null;
  const chart = input.chart_samples;
  const start = input.start_torque_raw;
  const peak = input.peak_torque_raw;
  if (!Array.isArray(chart) || !finiteNumber(start) || !finiteNumber(peak) || start <= 0) return null;
  const ratio = peak / start;
  for (const row of records as unknown[]) {
    if (typeof row !== "object" || row === null) continue;
    const record = row as Record<string, unknown>;
    if (typeof record.id !== "string" || claimed.has(record.id)) continue;
    if (typeof record.measured_at_utc !== "string") continue;
    const stored = Date.parse(record.measured_at_utc);
    if (!Number.isFinite(stored) || stored < firstSentMs - STORED_AFTER_SEND_SLACK_MS) continue;
    if (record.chart_sample_count !== chart.length) continue;
    if (!finiteNumber(record.start_torque) || !finiteNumber(record.actual_torque) || record.start_torque <= 0) continue;
    if (Math.abs(record.actual_torque / record.start_torque - ratio) > ratio * 1e-9) continue;
    return { record_id: record.id, actual_torque: record.actual_torque, qc_status: record.qc_status };
  }
  return null;
}

const firstSent = new WeakMap<StaticQueuedCapture, number>();
// Called once the capture has left the queue: answered, or given up after a failure that is not sent again.
const leftQueue = new WeakMap<StaticQueuedCapture, () => void>();
const claimed: string[] = [];

function claim(recordId: unknown): void {
  if (typeof recordId !== "string") return;
  claimed.push(recordId);
  if (claimed.length > CLAIMED_KEPT) claimed.shift();
}

function arrivedStaticCapture(entry: StaticQueuedCapture, failure: unknown): Promise<CaptureResult | null> | null {
  // The back end answered: nothing it refused or could not do now was stored.
  if (failure instanceof AppCommandError) return null;
  const sentMs = firstSent.get(entry);
  if (sentMs === undefined) return null;
  return listStaticTorqueRecordsPage<{ records?: unknown } | null>(entry.sessionToken, {
    sort_field: "sequence",
    sort_direction: "desc",
    page: 1,
    page_size: ARRIVAL_PAGE_SIZE,
  }).then((page) => arrivedStaticRecord(page?.records, entry.input, sentMs, new Set(claimed)));
}

const queue = createCaptureQueue<StaticQueuedCapture, CaptureResult>({
  send: (entry) => {
    if (!firstSent.has(entry)) firstSent.set(entry, Date.now());
    return confirmStaticTorqueCapture<CaptureResult>(entry.sessionToken, entry.input);
  },
  keepAfterFailure: keepStaticCaptureAfter,
  arrived: arrivedStaticCapture,
  failed: (entry, error) => {
    if (entry.display === generations.display) shownPage?.failed(error);
    if (!keepStaticCaptureAfter(error)) leftQueue.get(entry)?.();
  },
  answered: async (entry, result) => {
    try {
      claim(result?.record_id);
      if (entry.statistics === generations.statistics) {
        shownPage?.answered(entry, result, entry.display === generations.display);
      }
      try {
        await entry.confirmed?.(result);
      } catch (error: unknown) {
        if (entry.display === generations.display) shownPage?.refreshFailed(error);
      }
    } finally {
      leftQueue.get(entry)?.();
    }
  },
});

// Queues with the generations current now; settles once the capture has left the queue.
export function queueStaticCapture(entry: Omit<StaticQueuedCapture, "display" | "statistics">): Promise<void> {
  const queued: StaticQueuedCapture = { ...entry, display: generations.display, statistics: generations.statistics };
  const left = new Promise<void>((resolve) => leftQueue.set(queued, resolve));
  queue.push(queued);
  return left;
}

export function queuedStaticCaptures(): number {
  return queue.size;
}
