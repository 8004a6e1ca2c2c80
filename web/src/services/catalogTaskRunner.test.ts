import { describe, expect, it } from 'vitest';
import { CatalogTaskRunner, type CatalogTaskSinks } from './catalogTaskRunner';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function harness() {
  const calls: { cmd: string; args?: Record<string, unknown>; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  const toasts: { message: string; type: string }[] = [];
  const log: string[] = [];
  let taskNo = 0;
  const sinks: CatalogTaskSinks = {
    invoke: (cmd, args) => {
      const answer = deferred<unknown>();
      calls.push({ cmd, args, answer });
      return answer.promise;
    },
    showToast: (message, type) => toasts.push({ message, type }),
    startTask: (name, o) => {
      log.push(`start ${name} cancel=${!!o.onCancel}`);
      return `t${++taskNo}`;
    },
    updateTask: (id, c) => log.push(`update ${id} ${JSON.stringify(c)}`),
    finishTask: (id) => log.push(`finish ${id}`),
    failTask: (id, e) => log.push(`fail ${id} ${e}`),
    taskDone: () => log.push('done-event'),
  };
  const states: boolean[] = [];
  const runner = new CatalogTaskRunner(() => sinks, (s) => states.push(s.isRunning));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { runner, calls, toasts, log, states, settle };
}

const ingestResult = (over: object = {}) => ({
  volume_label: 'Card A', new_assets: 12, existing_assets: 30, skipped_unchanged: 0,
  derivative_errors: [], hash_errors: [], cancelled: false, ...over,
});

const regenResult = (over: object = {}) => ({
  regenerated: 1500, preview_dim: 2048, preview_quality: 80, skipped_current: 0, skipped_offline: 0, errors: 0, cancelled: false, ...over,
});

describe('one catalogue task at a time', () => {
  it('refuses a second task of either kind with its own text and sends nothing', () => {
    const h = harness();
    h.runner.start({ root: '/photos', label: 'photos' });
    h.runner.start({ root: '/other', label: 'other' });
    h.runner.startRegenerate(true);
    expect(h.calls.map((c) => c.cmd)).toEqual(['catalog_ingest']);
    expect(h.toasts).toEqual([
      { message: 'A catalog ingest is already running — watch the tasks tray.', type: 'info' },
      { message: 'A catalog task is already running — watch the tasks tray.', type: 'info' },
    ]);
  });

  it('a regeneration also blocks an ingest, and the slot frees when the call settles', async () => {
    const h = harness();
    h.runner.startRegenerate();
    expect(h.calls[0]).toMatchObject({ cmd: 'catalog_regenerate_previews', args: { force: false } });
    h.runner.start({ root: '/p', label: 'p' });
    expect(h.toasts[0].message).toBe('A catalog ingest is already running — watch the tasks tray.');
    h.calls[0].answer.reject('disk full');
    await h.settle();
    expect(h.log).toContain('fail t1 disk full');
    expect(h.toasts[1]).toEqual({ message: 'Regenerate failed: disk full', type: 'error' });
    expect(h.log).not.toContain('done-event');
    h.runner.start({ root: '/p', label: 'p' });
    expect(h.calls[1]).toMatchObject({ cmd: 'catalog_ingest', args: { root: '/p' } });
  });
});

describe('ingest outcome', () => {
  it.each([
    ['plain success', {}, 'Cataloged Card A: 12 new, 30 already known', 'success'],
    ['cancelled run keeps what it did', { cancelled: true }, 'Catalog ingest cancelled · photos — kept 12 new, 30 already known', 'info'],
    ['fast-skips are counted with grouping', { skipped_unchanged: 1500 }, `Cataloged Card A: 12 new, 30 already known · ${(1500).toLocaleString()} unchanged (fast-skipped)`, 'success'],
    ['file errors make it info', { derivative_errors: ['a: x', 'b: y'], hash_errors: ['c: z'] }, 'Cataloged Card A: 12 new, 30 already known · 3 file errors', 'info'],
  ])('%s', async (_n, over, message, type) => {
    const h = harness();
    h.runner.start({ root: '/photos', label: 'photos' });
    expect(h.log[0]).toBe('start Catalog · photos cancel=true');
    h.calls[0].answer.resolve(ingestResult(over));
    await h.settle();
    expect(h.toasts).toEqual([{ message, type }]);
    expect(h.log.slice(-2)).toEqual(['finish t1', 'done-event']);
    expect(h.runner.state).toEqual({ isRunning: false, progress: null });
  });

  it('a failed ingest fails the task, toasts the error and sends no done event', async () => {
    const h = harness();
    h.runner.start({ root: '/x', label: 'x' });
    h.calls[0].answer.reject('not a folder: /x');
    await h.settle();
    expect(h.toasts).toEqual([{ message: 'Catalog ingest failed · x: not a folder: /x', type: 'error' }]);
    expect(h.log).toEqual(['start Catalog · x cancel=true', 'fail t1 not a folder: /x']);
    expect(h.states).toEqual([true, false]);
  });
});

describe('regeneration outcome', () => {
  it.each([
    ['success', {}, `Regenerated ${(1500).toLocaleString()} previews at 2048px q80`, 'success'],
    ['cancelled', { cancelled: true, regenerated: 3 }, 'Regenerate cancelled — 3 done', 'success'],
    ['all the tails; errors ungrouped', { skipped_current: 2000, skipped_offline: 4, errors: 1200 },
      `Regenerated ${(1500).toLocaleString()} previews at 2048px q80 · ${(2000).toLocaleString()} already at these settings · 4 on unplugged drives · 1200 errors`, 'info'],
  ])('%s', async (_n, over, message, type) => {
    const h = harness();
    h.runner.startRegenerate(true);
    expect(h.log[0]).toBe('start Catalog · regenerating previews cancel=true');
    expect(h.calls[0].args).toEqual({ force: true });
    h.calls[0].answer.resolve(regenResult(over));
    await h.settle();
    expect(h.toasts).toEqual([{ message, type }]);
    expect(h.log).toContain('done-event');
  });
});

describe('progress and cancel', () => {
  it('applies progress only while a task runs; total 0 leaves the bar; done above total is passed on', async () => {
    const h = harness();
    h.runner.onProgress({ phase: 'scan', done: 0, total: 0, current: '/p' });
    expect(h.runner.state.progress).toBeNull();
    h.runner.start({ root: '/p', label: 'p' });
    h.runner.onProgress({ phase: 'scan', done: 0, total: 0, current: '/p' });
    expect(h.runner.state.progress?.phase).toBe('scan');
    expect(h.log.filter((l) => l.startsWith('update'))).toEqual([]);
    h.runner.onProgress({ phase: 'ingest', done: 30, total: 20, current: 'a.jpg' });
    expect(h.log).toContain('update t1 {"progress":1.5}');
    h.calls[0].answer.resolve(ingestResult());
    await h.settle();
    h.runner.onProgress({ phase: 'done', done: 20, total: 20, current: '' });
    expect(h.runner.state.progress).toBeNull();
  });

  it('cancel renames the task and sends the cancel; without a task it sends nothing', () => {
    const h = harness();
    h.runner.cancel();
    expect(h.calls).toEqual([]);
    h.runner.startRegenerate();
    h.runner.cancel();
    expect(h.log).toContain('update t1 {"name":"Catalog · regenerate · cancelling…"}');
    expect(h.calls.map((c) => c.cmd)).toEqual(['catalog_regenerate_previews', 'catalog_ingest_cancel']);
    h.calls[1].answer.reject('ignored');
  });
});
