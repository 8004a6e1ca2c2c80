import { describe, expect, it } from 'vitest';
import { composeReport, type DiagnosticsRecord, type ReportEnv } from './diagnosticsReport';

const record: DiagnosticsRecord = {
  app_version: '0.1.1', build_profile: 'release', identifier: 'com.quillmar.desktop', macos_version: 'Debian GNU/Linux 12 (bookworm)',
  arch: 'x86_64', home: '/root', cache_dir: '/c/browse-thumbs', cache_exists: true, cache_count: 2, cache_bytes: 100,
  sample_thumb: null, exiftool_path: '/usr/bin/exiftool', exiftool_exists: true, engine_available: false, engine_coreml: false,
  engine_recognizer: null, engine_init_error: 'models missing', engine_selftest: '(engine unavailable — see init error)',
  exiftool_ver: 'OK — v12.57', db_writable: true, db_error: null, subjects_count: 0, categories_count: 0,
};

function env(over: Partial<ReportEnv> = {}): ReportEnv {
  return {
    productName: 'Quillmar', now: new Date('2024-05-01T10:00:00Z'), userAgent: 'UA', origin: 'quillmar://localhost', secureContext: true,
    diagnosticsReport: async () => record, toAssetUrl: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    imageTest: async () => 'LOADED 512x384 — asset:// renders OK', fetchTest: async () => 'status 200 OK, content-type image/jpeg',
    cssProbe: () => ['stylesheets loaded: 1'], log: [], timeOfDay: () => '10:00:00', ...over,
  };
}

describe('diagnostics report', () => {
  it('writes every section, skipping empty optional lines, and the empty-log texts', async () => {
    const lines = (await composeReport(env())).split('\n');
    expect(lines.slice(0, 6)).toEqual([
      '=== Quillmar — Diagnostic Report ===', 'Generated: 2024-05-01T10:00:00.000Z', 'User agent: UA',
      'Origin: quillmar://localhost', 'Secure context: true', '',
    ]);
    expect(lines).toContain('Recognizer: null');
    expect(lines).toContain('Init note/error: models missing');
    expect(lines.some((l) => l.startsWith('DB error'))).toBe(false);
    expect(lines).toContain('No cached thumbnail available to test — browse a folder first, then reopen this report.');
    expect(lines.slice(-6)).toEqual([
      '--- Errors / warnings (most important) ---', '(none captured)', '', '--- Runtime log ---', 'event counts: (none)',
      '(no non-thumbnail events — reproduce the issue, then reopen this report)',
    ]);
  });

  it('runs the image self-test on the sample thumb through the asset URL', async () => {
    const seen: string[] = [];
    const text = await composeReport(env({
      diagnosticsReport: async () => ({ ...record, sample_thumb: '/c/browse-thumbs/a b.jpg' }),
      imageTest: async (u) => (seen.push(u), 'TIMEOUT (5s) — asset:// never resolved'),
    }));
    expect(seen).toEqual(['asset://localhost/%2Fc%2Fbrowse-thumbs%2Fa%20b.jpg']);
    expect(text).toContain('Sample cached thumb: /c/browse-thumbs/a b.jpg\nAsset URL: asset://localhost/%2Fc%2Fbrowse-thumbs%2Fa%20b.jpg\n<img> load: TIMEOUT (5s) — asset:// never resolved\nfetch(): status 200 OK');
  });

  it('keeps going after a failed report and a throwing probe; filters and counts the log', async () => {
    const log = [
      { t: 1, cat: 'js-error', msg: 'boom @ a.js:1:2' }, { t: 2, cat: 'thumb', msg: 't' }, { t: 3, cat: 'geocode', msg: 'g' },
      { t: 4, cat: 'nav', msg: 'n' }, { t: 5, cat: 'thumb', msg: 't2' },
    ];
    const text = await composeReport(env({
      diagnosticsReport: async () => { throw 'no database'; },
      cssProbe: () => { throw new Error('no document'); },
      log,
    }));
    expect(text).toContain('diagnostics_report FAILED: no database\n\n--- CSS sanity probe ---\ncssProbe FAILED: no document\n');
    expect(text).not.toContain('--- Environment ---');
    expect(text).toContain('--- Errors / warnings (most important) ---\n10:00:00 [js-error] boom @ a.js:1:2\n');
    expect(text).toContain('event counts: js-error=1  thumb=2  geocode=1  nav=1\n10:00:00 [js-error] boom @ a.js:1:2\n10:00:00 [nav] n');
  });
});
