// The command contract check of the test bridges, against the real table the C++ build
// generates from the handlers' argument readers: what a handler would refuse is refused, what it
// reads passes.
import { describe, expect, it } from 'vitest';
import { contractViolation, type CommandContract } from '../test/commandContract.js';
import contract from '../test/commandContract.json';

const table = contract as CommandContract;
const popOut = { instanceId: 'g1', instanceName: 'Survival', profileId: 'p1', accountName: 'Alex' };

describe('command contract check', () => {
  it.each([
    ['Pop Out with the start time as text', 'open_single_log_window', { ...popOut, startTime: '1714557600000' },
      'open_single_log_window `startTime`: the string "1714557600000" where the handler reads an integer (i64)'],
    ['Pop Out with the start time as a number', 'open_single_log_window', { ...popOut, startTime: 1714557600000 }, null],
    ['an optional key left out or null', 'open_single_log_window', { ...popOut, accountName: null, startTime: undefined }, null],
    ['a required key missing', 'open_single_log_window', { instanceName: 'S', profileId: 'p1' },
      'open_single_log_window: missing required key `instanceId`'],
    ['a key the handler does not read', 'stop_process', { processId: 'g1', force: true },
      'stop_process: the handler does not read `force` (it reads `processId`)'],
    ['an integer that is not whole', 'get_process_log_cursor', { sessionId: 's', cursor: 1.5 },
      'get_process_log_cursor `cursor`: the number 1.5 where the handler reads an integer (u64)'],
    ['a negative unsigned integer', 'get_process_log_cursor', { sessionId: 's', cursor: -1 },
      'get_process_log_cursor `cursor`: the integer -1 where the handler reads an integer in 0..18446744073709552000 (u64)'],
    ['a record lacking a required field', 'create_profile', { params: { name: 'A', loader: 'vanilla' } },
      'create_profile `params`.game_version: missing, and CreateProfileParams needs it'],
    ['a record field of the wrong type', 'create_profile', { params: { name: 'A', game_version: 1.21, loader: 'vanilla' } },
      'create_profile `params`.game_version: the number 1.21 where the handler reads a string'],
    ['a record with a field it skips', 'create_profile', { params: { name: 'A', game_version: '1.21.1', loader: 'vanilla', colour: 'red' } }, null],
    ['an enumeration by a name it does not have', 'list_external_instances', { params: { launcher: 'prism', root: '/r' } },
      'list_external_instances `params`.launcher: the string "prism" where the handler reads one of "prism_launcher", "multi_mc", "at_launcher", "gd_launcher", "curse_forge", "vanilla_launcher", "modrinth_app"'],
    ['an array of the wrong elements', 'get_granted_permissions', { nodes: ['a', 2] },
      'get_granted_permissions `nodes`[1]: the integer 2 where the handler reads a string'],
    ['the shell\'s own operation', 'plugin:window|show', { anything: 1 }, null],
    ['a command the launcher does not have', 'open_single_log_windows', {}, 'open_single_log_windows is not a command of the launcher'],
  ])('%s', (_name, cmd, args, refused) => {
    expect(contractViolation(table, cmd, args)).toBe(refused);
  });

  it('names every command of the dispatcher, each with its handler', () => {
    expect(Object.keys(table.commands).length).toBeGreaterThan(250);
    for (const [name, c] of Object.entries(table.commands)) expect(c.handler, name).toMatch(/::/);
  });
});
