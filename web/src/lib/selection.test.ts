import { describe, expect, it } from 'vitest';
import { EMPTY_SELECTION, clickSelection, contextSelection, selectAll, type Selection } from './selection';

const rows = [10, 11, 12, 13, 14];
const plain = { shift: false, toggle: false };
const ctrl = { shift: false, toggle: true };
const shift = { shift: true, toggle: false };

function clicks(steps: [number, typeof plain][], start: Selection = EMPTY_SELECTION): Selection {
  return steps.reduce((sel, [id, mods]) => clickSelection(sel, rows, id, mods), start);
}

describe('tile selection', () => {
  it.each([
    ['plain click selects one tile', [[11, plain]], [11], 11],
    ['clicking the only selected tile clears it', [[11, plain], [11, plain]], [], null],
    ['plain click on one of several keeps just that one', [[11, plain], [12, ctrl], [12, plain]], [12], 12],
    ['ctrl toggles and moves the anchor', [[11, plain], [13, ctrl], [11, ctrl]], [13], 11],
    ['shift without anchor acts as a plain click', [[12, shift]], [12], 12],
    ['shift extends from the anchor, anchor stays', [[11, plain], [13, shift]], [11, 12, 13], 11],
    ['shift extends backwards too', [[13, plain], [10, shift]], [13, 10, 11, 12], 13],
    ['shift after ctrl-clicks extends from the last ctrl-clicked tile and keeps the others', [[10, plain], [13, ctrl], [14, shift]], [10, 13, 14], 13],
    ['a double-click on an unselected tile leaves it unselected', [[12, plain], [12, plain]], [], null],
  ] as [string, [number, typeof plain][], number[], number | null][])('%s', (_name, steps, ids, anchor) => {
    const sel = clicks(steps);
    expect(sel.ids).toEqual(ids);
    expect(sel.anchor).toBe(anchor);
  });

  it('shift falls back to ctrl then plain rules when the anchor is gone from the rows', () => {
    const stale: Selection = { ids: [99], anchor: 99 };
    expect(clickSelection(stale, rows, 12, { shift: true, toggle: true })).toEqual({ ids: [99, 12], anchor: 12 });
    expect(clickSelection(stale, rows, 12, shift)).toEqual({ ids: [12], anchor: 12 });
  });

  it('right-click on a selected tile acts on the whole selection, on another replaces it', () => {
    const sel: Selection = { ids: [11, 13], anchor: 13 };
    expect(contextSelection(sel, 11)).toEqual({ selection: sel, ids: [11, 13] });
    expect(contextSelection(sel, 12)).toEqual({ selection: { ids: [12], anchor: 12 }, ids: [12] });
  });

  it('select all takes every loaded row and keeps the anchor', () => {
    expect(selectAll({ ids: [12], anchor: 12 }, rows)).toEqual({ ids: rows, anchor: 12 });
  });
});
