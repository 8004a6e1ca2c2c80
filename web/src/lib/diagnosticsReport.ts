// Composes the plain-text diagnostics report from the backend's record, the page's image
// self-test, the stylesheet probe and the runtime log.

import type { LogEntry } from './runtimeLog';

export interface DiagnosticsRecord {
  app_version: unknown;
  build_profile: unknown;
  identifier: unknown;
  macos_version: unknown;
  arch: unknown;
  home: unknown;
  cache_dir: unknown;
  cache_exists: unknown;
  cache_count: unknown;
  cache_bytes: unknown;
  sample_thumb: string | null;
  exiftool_path: unknown;
  exiftool_exists: unknown;
  engine_available: unknown;
  engine_coreml: unknown;
  engine_recognizer: unknown;
  engine_init_error: unknown;
  engine_selftest: unknown;
  exiftool_ver: unknown;
  db_writable: unknown;
  db_error: unknown;
  subjects_count: unknown;
  categories_count: unknown;
}

export interface ReportEnv {
  productName: string;
  now: Date;
  userAgent: string;
  origin: string;
  secureContext: boolean;
  diagnosticsReport(): Promise<DiagnosticsRecord>;
  toAssetUrl(path: string): string;
  imageTest(url: string): Promise<string>;
  fetchTest(url: string): Promise<string>;
  cssProbe(): string[];
  log: LogEntry[];
  timeOfDay(t: number): string;
}

const IMPORTANT = new Set(['error', 'js-error', 'warn']);

function filled(v: unknown): boolean {
  return v !== null && v !== undefined && v !== '';
}

function isQuietCategory(cat: string): boolean {
  return cat.startsWith('geo') || cat === 'thumb' || cat === 'img';
}

export function logLine(e: LogEntry, timeOfDay: (t: number) => string): string {
  return `${timeOfDay(e.t)} [${e.cat}] ${e.msg}`;
}

export async function composeReport(env: ReportEnv): Promise<string> {
  const out: string[] = [];
  out.push(`=== ${env.productName} — Diagnostic Report ===`);
  out.push(`Generated: ${env.now.toISOString()}`, `User agent: ${env.userAgent}`, `Origin: ${env.origin}`);
  out.push(`Secure context: ${env.secureContext}`, '');

  let r: DiagnosticsRecord | null = null;
  try {
    r = await env.diagnosticsReport();
  } catch (err) {
    out.push(`diagnostics_report FAILED: ${err instanceof Error ? err.message : String(err)}`, '');
  }
  if (r) {
    out.push('--- Environment ---', `App version: ${r.app_version}`, `Build: ${r.build_profile}`);
    out.push(`OS: ${r.macos_version} (${r.arch})`, `Identifier: ${r.identifier}`, `HOME: ${r.home}`);
    out.push(`Thumbnail cache dir: ${r.cache_dir}`);
    out.push(`  exists: ${r.cache_exists}   files: ${r.cache_count}   bytes: ${r.cache_bytes}`);
    out.push(`exiftool: ${r.exiftool_path}   exists: ${r.exiftool_exists}`, `exiftool exec: ${r.exiftool_ver}`, '');

    out.push('--- Face engine (Pairvane) ---', `Available: ${r.engine_available}   CoreML: ${r.engine_coreml}`);
    out.push(`Recognizer: ${r.engine_recognizer}`);
    if (filled(r.engine_init_error)) out.push(`Init note/error: ${r.engine_init_error}`);
    out.push(`Self-test: ${r.engine_selftest}`, '');

    out.push('--- Database ---', `Writable: ${r.db_writable}`);
    if (filled(r.db_error)) out.push(`DB error: ${r.db_error}`);
    out.push(`Subjects: ${r.subjects_count}   Categories: ${r.categories_count}`, '');

    out.push('--- asset:// self-test (the key test) ---');
    if (filled(r.sample_thumb)) {
      const path = String(r.sample_thumb);
      const url = env.toAssetUrl(path);
      out.push(`Sample cached thumb: ${path}`, `Asset URL: ${url}`);
      out.push(`<img> load: ${await env.imageTest(url)}`);
      out.push(`fetch(): ${await env.fetchTest(url)}`);
    } else {
      out.push('No cached thumbnail available to test — browse a folder first, then reopen this report.');
    }
    out.push('');
  }

  out.push('--- CSS sanity probe ---');
  try {
    out.push(...env.cssProbe());
  } catch (err) {
    out.push(`cssProbe FAILED: ${err instanceof Error ? err.message : String(err)}`);
  }
  out.push('');

  out.push('--- Errors / warnings (most important) ---');
  const important = env.log.filter((e) => IMPORTANT.has(e.cat));
  if (important.length) for (const e of important) out.push(logLine(e, env.timeOfDay));
  else out.push('(none captured)');
  out.push('');

  out.push('--- Runtime log ---');
  const counts = new Map<string, number>();
  for (const e of env.log) counts.set(e.cat, (counts.get(e.cat) ?? 0) + 1);
  out.push(
    'event counts: ' +
      (counts.size ? [...counts].map(([cat, n]) => `${cat}=${n}`).join('  ') : '(none)'),
  );
  const loud = env.log.filter((e) => !isQuietCategory(e.cat)).slice(-80);
  if (loud.length) for (const e of loud) out.push(logLine(e, env.timeOfDay));
  else out.push('(no non-thumbnail events — reproduce the issue, then reopen this report)');
  return out.join('\n');
}
