import { describe, expect, it } from 'vitest';
import { progressBarPercent, progressPhaseText, reindexRoot } from './catalogPage';
import { scaledEstimateBytes } from './estimate';
import { formatBytes, lastPathComponent, parseStringList, plural } from './format';
import { clampMenu, exportAssetsMessage, removedAssetsMessage } from './libraryTexts';
import { menuAction, screenKeyTarget } from './menu';
import { onlineSignature } from './signature';
import { parseThemeMode, resolveTheme } from './theme';
import { appendToast, toastLifetime, type Toast } from './toastList';
import { isNewerVersion, isTrustedDownloadUrl } from './version';
import { overlayTabFor, viewTabFor } from '../pages/help/helpTabs';

describe('preview estimate scaling', () => {
  const est = { groups: 100, sampled: 24, avg_preview_bytes: 400_000, avg_thumb_bytes: 40_000, preview_dim: 2048, preview_quality: 80 };
  it.each([
    ['same settings', 2048, 80, 100 * 440_000],
    ['3072 multiplies the preview part by 2.25', 3072, 80, 100 * (400_000 * 2.25 + 40_000)],
    ['q85 multiplies it by 1.3', 2048, 85, 100 * (400_000 * 1.3 + 40_000)],
    ['q75 by 0.85', 2048, 75, 100 * (400_000 * 0.85 + 40_000)],
  ])('%s', (_n, dim, q, bytes) => {
    expect(scaledEstimateBytes(est, dim, q)).toBe(Math.round(bytes));
  });
  it('scales relative to the sampled settings and is 0 without an estimate', () => {
    expect(scaledEstimateBytes({ ...est, preview_quality: 85 }, 2048, 80)).toBe(Math.round(100 * (400_000 / 1.3 + 40_000)));
    expect(scaledEstimateBytes({ ...est, preview_quality: 90 }, 2048, 85)).toBe(Math.round(100 * (400_000 * 1.3 + 40_000)));
    expect(scaledEstimateBytes(null, 2048, 80)).toBe(0);
  });
});

describe('theme resolution', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('%s with system dark=%s gives %s', (mode, sys, out) => {
    expect(resolveTheme(mode, sys)).toBe(out);
  });
  it('anything but the three stored values counts as system', () => {
    expect(['blue', null, undefined, '', 'Dark', 1].map(parseThemeMode)).toEqual(Array(6).fill('system'));
    expect(['light', 'dark', 'system'].map(parseThemeMode)).toEqual(['light', 'dark', 'system']);
  });
});

describe('toasts', () => {
  const t = (id: string): Toast => ({ id, message: id, type: 'info' });
  it('a sixth toast pushes the oldest off', () => {
    let list: Toast[] = [];
    for (const id of ['1', '2', '3', '4', '5', '6']) list = appendToast(list, t(id));
    expect(list.map((x) => x.id)).toEqual(['2', '3', '4', '5', '6']);
  });
  it('stays 4 s, 12 s with an action, or as long as the caller says', () => {
    expect(toastLifetime(false)).toBe(4000);
    expect(toastLifetime(true)).toBe(12000);
    expect(toastLifetime(true, 500)).toBe(500);
  });
});

describe('texts and small rules', () => {
  it('writes byte sizes', () => {
    expect([0, 511, 1536, 1024 ** 2 * 1.25, 1024 ** 3 * 3].map(formatBytes)).toEqual(['0 KB', '0 KB', '2 KB', '1.3 MB', '3.0 GB']);
  });
  it('reads stored JSON string lists leniently', () => {
    expect(parseStringList('["Ann",3,"Bo"]')).toEqual(['Ann', 'Bo']);
    expect([null, 'nope', '{"a":1}', '"x"'].map(parseStringList)).toEqual([[], [], [], []]);
  });
  it('plurals and labels', () => {
    expect([0, 1, 2].map(plural)).toEqual(['s', '', 's']);
    expect(lastPathComponent('/media/me/CARD/')).toBe('CARD');
    expect(lastPathComponent('C:\\Photos\\2024')).toBe('2024');
    expect(lastPathComponent('/')).toBe('/');
  });
  it('re-index roots and progress panel texts', () => {
    expect(reindexRoot('/media/me/CARD/', 'DCIM/100')).toBe('/media/me/CARD/DCIM/100');
    expect(reindexRoot('/media/me/CARD', '')).toBe('/media/me/CARD');
    expect(reindexRoot('/media/me/CARD', null)).toBe('/media/me/CARD');
    expect(progressPhaseText(null)).toBe('Starting…');
    expect(progressPhaseText({ phase: 'ingest', done: 1, total: 2, current: 'a.jpg' })).toBe('Cataloging a.jpg');
    expect(progressBarPercent({ phase: 'scan', done: 0, total: 0, current: '' })).toBe(3);
    expect(progressBarPercent({ phase: 'ingest', done: 1, total: 3, current: '' })).toBe(33);
  });
  it('online signature', () => {
    expect(onlineSignature([{ id: 2, is_online: true }, { id: 5, is_online: false }])).toBe('2:1,5:0');
  });
  it('export and remove messages', () => {
    expect(exportAssetsMessage({ files_exported: 1, assets_skipped: 0, errors: [] }, 'preview')).toEqual({ message: 'Exported 1 file', type: 'success' });
    expect(exportAssetsMessage({ files_exported: 2, assets_skipped: 3, errors: [] }, 'original').message).toBe('Exported 2 files · 3 skipped (drive offline)');
    expect(exportAssetsMessage({ files_exported: 0, assets_skipped: 1, errors: ['a', 'b'] }, 'preview')).toEqual({
      message: 'Exported 0 files · 1 skipped (no preview) · 2 failed — first: a', type: 'error' });
    expect(removedAssetsMessage(1)).toBe('Removed 1 photo from the catalog — originals untouched.');
  });
  it('keeps the context menu inside the window', () => {
    expect(clampMenu(1000, 700, 200, 150, 1024, 768)).toEqual({ left: 816, top: 610 });
    expect(clampMenu(2, 3, 200, 150, 1024, 768)).toEqual({ left: 8, top: 8 });
  });
});

describe('menu ids and screen keys', () => {
  it('maps the menu ids, settings included, and ignores others', () => {
    expect(menuAction('view_catalog')).toEqual({ navigate: '/catalog' });
    expect(menuAction('open_settings')).toEqual({ navigate: '/settings' });
    expect(menuAction('help_shortcuts')).toEqual({ help: { tab: 'shortcuts' } });
    expect(menuAction('help_diagnostics')).toEqual({ navigate: '/diagnostics' });
    expect(menuAction('app_quit')).toBeNull();
  });
  const key = (code: string, o: object = {}) => ({ ctrlKey: true, metaKey: false, altKey: true, shiftKey: false, code, ...o });
  it('takes Ctrl/Meta+Alt with the digit row only', () => {
    expect(screenKeyTarget(key('Digit1'))).toBe('/catalog');
    expect(screenKeyTarget(key('Digit2', { ctrlKey: false, metaKey: true }))).toBe('/library');
    expect(screenKeyTarget(key('Digit1', { shiftKey: true }))).toBeNull();
    expect(screenKeyTarget(key('Digit1', { altKey: false }))).toBeNull();
    expect(screenKeyTarget(key('Numpad1'))).toBeNull();
  });
  it('opens Help on the right tab', () => {
    expect(overlayTabFor(undefined)).toBe('getting-started');
    expect(overlayTabFor('shortcuts')).toBe('shortcuts');
    expect(viewTabFor(overlayTabFor('catalog'))).toBe('overview');
  });
});

describe('update check', () => {
  it.each([
    ['1.10.0', '1.9.9', true],
    ['1.2', '1.2.0', false],
    ['1.2.3.9', '1.2.3', false],
    ['1.2.x', '1.2.0', false],
    ['0.1.2', '0.1.1', true],
    ['0.1.1', '0.1.1', false],
  ])('%s newer than %s: %s', (a, b, out) => {
    expect(isNewerVersion(a, b)).toBe(out);
  });
  it('accepts downloads only over https from the configured host', () => {
    expect(isTrustedDownloadUrl('https://dl.example/x.dmg', 'dl.example')).toBe(true);
    expect(isTrustedDownloadUrl('http://dl.example/x.dmg', 'dl.example')).toBe(false);
    expect(isTrustedDownloadUrl('https://evil.example/x.dmg', 'dl.example')).toBe(false);
    expect(isTrustedDownloadUrl('https://dl.example/x.dmg', '')).toBe(false);
    expect(isTrustedDownloadUrl('not a url', 'dl.example')).toBe(false);
  });
});
