import { describe, expect, it } from 'vitest';
import { formatPlayTime } from '../shared/numbers';

// Every page writes a play time one way, days, hours and minutes, so the profile page, the
// profiles list and the start page say the same for the same seconds. Units and digits are the
// language's.
describe('play time in the chosen language', () => {
  it.each([
    [20, 'en', '< 1m'],
    [30, 'de', '< 1 Min.'],
    [30, 'ru', '< 1 мин'],
    [2700, 'fr', '45 min'],
    [3700, 'en', '1h 1m'],
    [3700, 'de', '1 Std. 1 Min.'],
    [3700, 'ru', '1 ч 1 мин'],
    [3700, 'fr', '1 h 1 min'],
    [5400, 'de', '1 Std. 30 Min.'],
    [7200, 'tr', '2 sa'],
    [9000, 'hi', '2 घं 30 मि'],
    [90_000, 'ru', '1 д 1 ч'],
    [90_000, 'de', '1 Tg. 1 Std.'],
    [86_400, 'fr', '1 j'],
    [0, 'en', '—'],
  ] as const)('%j seconds in %s read %j', (seconds, language, text) => {
    expect(formatPlayTime(seconds, language)).toBe(text);
  });
});
