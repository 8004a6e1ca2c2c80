// Tile selection of the Library grid: plain, Ctrl/Cmd and Shift clicks, right-click, select all.

export interface Selection {
  ids: number[]; // in the order they were added
  anchor: number | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], anchor: null };

export interface ClickModifiers {
  shift: boolean;
  toggle: boolean; // Ctrl or Cmd
}

export function clickSelection(sel: Selection, rowIds: number[], a: number, mods: ClickModifiers): Selection {
  if (mods.shift && sel.anchor !== null) {
    const from = rowIds.indexOf(sel.anchor);
    const to = rowIds.indexOf(a);
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      const ids = [...sel.ids];
      for (const id of rowIds.slice(lo, hi + 1)) if (!ids.includes(id)) ids.push(id);
      return { ids, anchor: sel.anchor };
    }
  }
  if (mods.toggle) {
    const ids = sel.ids.includes(a) ? sel.ids.filter((id) => id !== a) : [...sel.ids, a];
    return { ids, anchor: a };
  }
  if (sel.ids.length === 1 && sel.ids[0] === a) return EMPTY_SELECTION;
  return { ids: [a], anchor: a };
}

/** Right-click: a selected tile acts on the whole selection, another tile replaces it. */
export function contextSelection(sel: Selection, a: number): { selection: Selection; ids: number[] } {
  if (sel.ids.includes(a)) return { selection: sel, ids: sel.ids };
  return { selection: { ids: [a], anchor: a }, ids: [a] };
}

export function selectAll(sel: Selection, rowIds: number[]): Selection {
  return { ids: [...rowIds], anchor: sel.anchor };
}
