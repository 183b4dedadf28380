// Written by tools/make-emotes.mjs with the files in public/emotes: the SHA-1 of each file's text.
export const EMOTE_HASHES: Record<string, string> = {
  '/emotes/launcheridle.animation.json': 'bc0393d8015212e0891429465df7abc3a7453dce',
  '/emotes/launcheridle2.animation.json': 'ce353a1384c08e14ded74f3d1fbaf293d42e46d4',
  '/emotes/launcheridle3.animation.json': 'b57c5d97b7eb0dfc47e4c186889802eba18846bc',
};
