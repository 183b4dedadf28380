import { describe, expect, it } from 'vitest';
import { formatPlayTime as profilePage } from './profile/pageLogic';
import { formatPlayTime as profilesPage } from './profiles/listLogic';
import { formatPlayTime as startPage } from './pages/startPageLogic';

// Each page keeps its own form of play time: the start page hours with one decimal, the profile
// page days, hours and minutes, the profiles page minutes or hours. Units and decimals are the language's.
const PAGES = { start: startPage, profile: profilePage, profiles: profilesPage };

describe('play time in the chosen language', () => {
  it.each([
    ['start', 9000, 'en', '2.5 h'],
    ['start', 9000, 'de', '2,5 Std.'],
    ['start', 9000, 'ru', '2,5 ч'],
    ['start', 9000, 'fr', '2,5 h'],
    ['start', 9000, 'hi', '2.5 घं॰'],
    ['start', 45000, 'de', '13 Std.'],
    ['start', 0, 'ru', '0 ч'],
    ['profile', 3700, 'en', '1h 1m'],
    ['profile', 3700, 'de', '1 Std. 1 Min.'],
    ['profile', 3700, 'ru', '1 ч 1 мин'],
    ['profile', 3700, 'fr', '1 h 1 min'],
    ['profile', 90_000, 'ru', '1 д 1 ч'],
    ['profile', 90_000, 'de', '1 Tg. 1 Std.'],
    ['profile', 86_400, 'fr', '1 j'],
    ['profile', 30, 'de', '< 1 Min.'],
    ['profile', 30, 'en', '< 1m'],
    ['profiles', 5400, 'en', '1.5 h'],
    ['profiles', 5400, 'de', '1,5 Std.'],
    ['profiles', 5400, 'ru', '1,5 ч'],
    ['profiles', 30, 'ru', '1 мин'],
    ['profiles', 2700, 'fr', '45 min'],
    ['profiles', 7200, 'tr', '2 sa.'],
  ] as const)('the %s page shows %j seconds in %s as %j', (page, seconds, language, text) => {
    expect(PAGES[page](seconds, language)).toBe(text);
  });
});
