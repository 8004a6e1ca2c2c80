// Texts the screens share: byte sizes, counts, plurals and capture dates.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.round(bytes / KB)} KB`;
}

/** A count with the locale's digit grouping. */
export function formatCount(n: number): string {
  return n.toLocaleString();
}

/** "s" unless the count is exactly 1. */
export function plural(n: number): string {
  return n === 1 ? '' : 's';
}

/** Seconds since the epoch as the locale's short date; absent or 0 reads "—". */
export function formatCaptureDate(captureAt: number | null | undefined): string {
  if (!captureAt) return '—';
  return new Date(captureAt * 1000).toLocaleDateString(undefined, { dateStyle: 'short' });
}

/** The string elements of a stored JSON list; anything else gives none. */
export function parseStringList(text: string | null | undefined): string[] {
  if (text == null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((v): v is string => typeof v === 'string');
  } catch {
    return [];
  }
}

/** The rejection value of a failed call, as the text shown to the user. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The last non-empty component of a path split at "/" and "\", else the whole path. */
export function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p.length > 0);
  return parts.length ? parts[parts.length - 1] : path;
}

/** A file name without its last extension. */
export function fileStem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
