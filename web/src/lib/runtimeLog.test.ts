import { expect, it } from 'vitest';
import { appendLog, clearLogForTests, logEntries } from './runtimeLog';

it('keeps the 800 newest entries', () => {
  clearLogForTests();
  for (let i = 0; i < 801; i++) appendLog('js-error', `e${i}`);
  const entries = logEntries();
  expect(entries).toHaveLength(800);
  expect(entries[0].msg).toBe('e1');
  expect(entries[799].msg).toBe('e800');
});
