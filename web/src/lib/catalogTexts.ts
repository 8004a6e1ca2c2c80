// Outcome texts of catalogue ingests and preview regenerations.

import { formatCount } from './format';

export interface IngestResult {
  root?: string;
  volume_label: string;
  new_assets: number;
  existing_assets: number;
  skipped_unchanged: number;
  derivative_errors: string[];
  hash_errors: string[];
  cancelled: boolean;
}

export interface RegenResult {
  regenerated: number;
  preview_dim: number;
  preview_quality: number;
  skipped_current: number;
  skipped_offline: number;
  errors: number;
  cancelled: boolean;
}

export type ToastType = 'info' | 'success' | 'error';

export const INGEST_BUSY_TEXT = 'A catalog ingest is already running — watch the tasks tray.';
export const TASK_BUSY_TEXT = 'A catalog task is already running — watch the tasks tray.';

function fileErrorCount(r: IngestResult): number {
  return (r.derivative_errors?.length ?? 0) + (r.hash_errors?.length ?? 0);
}

export function ingestSummary(r: IngestResult): string {
  let s = `${r.new_assets} new, ${r.existing_assets} already known`;
  if (r.skipped_unchanged > 0) s += ` · ${formatCount(r.skipped_unchanged)} unchanged (fast-skipped)`;
  const errs = fileErrorCount(r);
  if (errs > 0) s += ` · ${errs} file errors`;
  return s;
}

export function ingestToast(r: IngestResult, label: string): { message: string; type: ToastType } {
  const summary = ingestSummary(r);
  if (r.cancelled) return { message: `Catalog ingest cancelled · ${label} — kept ${summary}`, type: 'info' };
  return { message: `Cataloged ${r.volume_label}: ${summary}`, type: fileErrorCount(r) > 0 ? 'info' : 'success' };
}

export function ingestFailedToast(label: string, error: string): string {
  return `Catalog ingest failed · ${label}: ${error}`;
}

export function regenToast(r: RegenResult): { message: string; type: ToastType } {
  let s = r.cancelled
    ? `Regenerate cancelled — ${formatCount(r.regenerated)} done`
    : `Regenerated ${formatCount(r.regenerated)} previews at ${r.preview_dim}px q${r.preview_quality}`;
  if (r.skipped_current !== 0) s += ` · ${formatCount(r.skipped_current)} already at these settings`;
  if (r.skipped_offline !== 0) s += ` · ${formatCount(r.skipped_offline)} on unplugged drives`;
  if (r.errors !== 0) s += ` · ${r.errors} errors`;
  return { message: s, type: r.errors !== 0 ? 'info' : 'success' };
}

export function regenFailedToast(error: string): string {
  return `Regenerate failed: ${error}`;
}
