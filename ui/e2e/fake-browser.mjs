// For the real-program check's sign-in: the desktop's web browser in the check's session. The
// check registers it for http and https addresses in the fresh HOME's desktop settings (a
// ".desktop" file and "mimeapps.list"), so the launcher's opener starts it as it would start the
// player's browser. It records the address it was asked to open in <work>/browser.log
// ("open <address>"), follows it as a browser follows a sign-in page that sends it back (each hop
// "GET <address> <status>"), and records the last page's title ("page <status> <title>").
//
//   node fake-browser.mjs <work folder> <address>
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';

const [work, address] = process.argv.slice(2);
const record = (line) => appendFileSync(join(work, 'browser.log'), `${line}\n`);
record(`open ${address}`);
try {
  let at = address;
  for (let hop = 0; hop < 5; hop++) {
    const res = await fetch(at, { redirect: 'manual' });
    record(`GET ${at} ${res.status}`);
    const next = res.headers.get('location');
    if (res.status >= 300 && res.status < 400 && next) {
      at = new URL(next, at).href;
      continue;
    }
    const title = /<title>([^<]*)<\/title>/.exec(await res.text())?.[1] ?? '';
    record(`page ${res.status} ${title}`);
    break;
  }
} catch (e) {
  record(`failed ${e.message}`);
}
