import { expect, it } from 'vitest';
import { SseParser } from './bridge';

it('reads events from the harness stream whatever the chunking', () => {
  const p = new SseParser();
  expect(p.push(': keep-alive\n\n')).toEqual([]);
  expect(p.push('event: catalog-ingest-progress\ndata: {"phase":"scan",')).toEqual([]);
  expect(p.push('"done":0,"total":0,"current":"/p"}\n\nevent: menu-event\ndata: "view_library"\n\nevent: confirm-quit\ndata:null\n\n')).toEqual([
    { event: 'catalog-ingest-progress', payload: { phase: 'scan', done: 0, total: 0, current: '/p' } },
    { event: 'menu-event', payload: 'view_library' },
    { event: 'confirm-quit', payload: null },
  ]);
  expect(p.push('event: x\ndata: not json\n\nevent: y\ndata: 1\n\n')).toEqual([{ event: 'y', payload: 1 }]);
});
