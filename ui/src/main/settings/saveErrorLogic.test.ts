import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import { saveErrorText } from './saveErrorLogic';

afterEach(async () => {
  await i18n.changeLanguage('en');
});

const refused = (path: string, reason: string) => `Other error: '${path}' cannot be used as the custom game directory: ${reason}`;

describe('a refused custom game directory in the UI language', () => {
  it.each([
    [refused('/home/ana', 'it is a protected folder'), "/home/ana cannot be the game data directory: it is a protected folder (a system folder, a folder of secrets, your home folder or one of the launcher's own)"],
    [refused('/etc/x', "it is inside the protected folder '/etc'"), '/etc/x cannot be the game data directory: it lies inside the protected folder /etc'],
    [refused('/home', "it contains the protected folder '/home/ana'"), '/home cannot be the game data directory: it holds the protected folder /home/ana'],
    [refused('games', 'it is not an absolute path'), 'games cannot be the game data directory: it is not a full path'],
    [refused('/', 'it is the root of a drive'), '/ cannot be the game data directory: it is the root of a drive'],
    [refused('/a/../b', "it steps out of itself with '..'"), '/a/../b cannot be the game data directory: it leaves itself with ".."'],
    // A path holding the words of the refusal and a quote: the last refusal decides.
    [refused("/x/it's ' cannot be used as the custom game directory: y", "it is inside the protected folder '/x'"),
      "/x/it's ' cannot be used as the custom game directory: y cannot be the game data directory: it lies inside the protected folder /x"],
    // Other failures, and a reason the page does not know, as the core says them.
    ['Other error: Another launcher is using the folder /games', 'Other error: Another launcher is using the folder /games'],
    [refused('/g', 'it is a new kind of reason'), refused('/g', 'it is a new kind of reason')],
  ])('%s', (message, shown) => {
    expect(saveErrorText(message)).toBe(shown);
  });

  it('follows the language', async () => {
    await i18n.changeLanguage('de');
    expect(saveErrorText(refused('/home/ana/.ssh', "it is inside the protected folder '/home/ana/.ssh'"))).toBe(
      '/home/ana/.ssh kann nicht als Spieldatenordner dienen: er liegt im geschützten Ordner /home/ana/.ssh',
    );
  });
});
