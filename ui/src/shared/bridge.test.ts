import { describe, expect, it } from 'vitest';
import { errorText, invoke } from './bridge';
import { createMockBridge } from '../test/mockBridge';

describe('error text', () => {
  const circular: Record<string, unknown> = { a: 1 };
  circular.self = circular;
  it.each([
    ['an Error', new Error('boom'), 'boom'],
    ['a CommandError', { message: 'Other error: x is not implemented yet', kind: 'Other' }, 'Other error: x is not implemented yet'],
    ['an error field', { error: 'bad' }, 'bad'],
    ['a plain string', 'Command x not allowed by ACL', 'Command x not allowed by ACL'],
    ['an odd object', { code: 7 }, '{"code":7}'],
    ['a circular object', circular, '[Unable to parse error object]'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('%s', (_n, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe('bridge', () => {
  it('a command the backend lacks rejects with its CommandError', async () => {
    createMockBridge().install();
    await expect(invoke('get_processes')).rejects.toMatchObject({ message: 'Other error: get_processes is not implemented yet' });
  });
  it('outside the shell a command rejects instead of hanging', async () => {
    await expect(invoke('get_processes')).rejects.toMatchObject({ kind: 'Other' });
  });
});
