import { describe, expect, it } from 'vitest';
import { ALL_SCOPE, PAGE_SIZE, canStepNext, canStepPrev, pageFilter, pageIsFull, planStep, reloadFilter, scopeIdentity } from './paging';

const folderScope = { volumeId: null, folderVolumeId: 3, folder: '', label: '(root files)' };

describe('catalog paging', () => {
  it('asks for pages of 200 with the scope and the search text as typed, null when empty', () => {
    expect(pageFilter(ALL_SCOPE, '', 0)).toEqual({ text: null, volume_id: null, folder_volume_id: null, folder: null, limit: 200, offset: 0 });
    expect(pageFilter(folderScope, ' anna ', 2)).toEqual({ text: ' anna ', volume_id: null, folder_volume_id: 3, folder: '', limit: 200, offset: 400 });
    expect(pageFilter({ ...ALL_SCOPE, volumeId: 7, label: 'X' }, 'a', 1)).toMatchObject({ volume_id: 7, offset: 200 });
  });

  it('reloads every loaded row in one call after a drive change', () => {
    expect(reloadFilter(ALL_SCOPE, 'x', 2)).toMatchObject({ text: 'x', limit: 600, offset: 0 });
  });

  it('has more only after a full page, so exactly 200 assets ask once more and stop on the empty page', () => {
    expect(pageIsFull(PAGE_SIZE)).toBe(true);
    expect(pageIsFull(0)).toBe(false);
    expect(pageIsFull(199)).toBe(false);
  });

  it('gives each scope its own grid identity', () => {
    const ids = [ALL_SCOPE, folderScope, { ...folderScope, folder: 'a' }, { ...ALL_SCOPE, volumeId: 3, label: 'v' }].map(scopeIdentity);
    expect(new Set(ids).size).toBe(4);
    expect(scopeIdentity({ ...folderScope, label: 'other label' })).toBe(scopeIdentity(folderScope));
  });
});

describe('viewer stepping', () => {
  const ids = Array.from({ length: 10 }, (_, i) => i + 1);

  it.each([
    ['steps on inside the rows', 3, 1, false, false, { openIndex: 3, loadNextPage: false }],
    ['steps back', 3, -1, true, false, { openIndex: 1, loadNextPage: false }],
    ['no step before the first row', 1, -1, true, false, { openIndex: null, loadNextPage: false }],
    ['near the end with more pages also loads the next page', 6, 1, true, false, { openIndex: 6, loadNextPage: true }],
    ['at the last row it only starts the next page', 10, 1, true, false, { openIndex: null, loadNextPage: true }],
    ['no second page load while one runs', 10, 1, true, true, { openIndex: null, loadNextPage: false }],
    ['nothing without more pages at the end', 10, 1, false, false, { openIndex: null, loadNextPage: false }],
    ['an asset missing from the rows does nothing', 42, 1, true, false, { openIndex: null, loadNextPage: false }],
  ] as const)('%s', (_n, shown, d, more, loading, plan) => {
    expect(planStep(ids, shown, d, more, loading)).toEqual(plan);
  });

  it('shows the arrows by position and paging', () => {
    expect(canStepPrev(ids, 1)).toBe(false);
    expect(canStepPrev(ids, 2)).toBe(true);
    expect(canStepNext(ids, 10, false)).toBe(false);
    expect(canStepNext(ids, 10, true)).toBe(true);
    expect(canStepNext(ids, 5, false)).toBe(true);
  });
});
