// Outcome texts of the Library's export and remove actions.

import { formatCount, plural } from './format';

export const DRIVE_OFFLINE_TEXT = 'Drive offline — connect it to use full-res actions.';

export function exportAssetsMessage(
  r: { files_exported: number; assets_skipped: number; errors: string[] },
  kind: 'preview' | 'original',
): { message: string; type: 'success' | 'error' } {
  const parts = [`Exported ${formatCount(r.files_exported)} file${plural(r.files_exported)}`];
  if (r.assets_skipped > 0) {
    parts.push(`${formatCount(r.assets_skipped)} skipped (${kind === 'original' ? 'drive offline' : 'no preview'})`);
  }
  if (r.errors.length > 0) parts.push(`${r.errors.length} failed — first: ${r.errors[0]}`);
  return { message: parts.join(' · '), type: r.errors.length > 0 ? 'error' : 'success' };
}

export function removedAssetsMessage(removed: number): string {
  return `Removed ${formatCount(removed)} photo${plural(removed)} from the catalog — originals untouched.`;
}

export function menuHeading(n: number): string {
  return n === 1 ? 'Catalog item' : `${formatCount(n)} catalog items`;
}

export function dimensionsText(width: number | null, height: number | null): string {
  return width && height ? `${width} × ${height}` : 'Dimensions unknown';
}

/** Keeps a menu of the given size inside the window with an 8-px margin. */
export function clampMenu(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, winW - w - 8)),
    top: Math.max(8, Math.min(y, winH - h - 8)),
  };
}
