// For the real-program check's signed-in part: the services a signed-in launcher talks to, on
// 127.0.0.1, and what the launcher folder holds for that account.
//
// One server stands for Mojang: the profile API ("/api"), the session service ("/session", the
// public profiles and the join of the store's sign-in), the texture host ("/textures") and the
// Minecraft services ("/services", the skin upload), and it serves a skin picture at a web address
// ending in "cool.PNG". It knows two players: the account "Tester" and "Blocky". A second server
// stands for the maker: its API (the player's outfit, the icon record, the permissions, the skin
// announce), its CDN and asset host (the icon picture, which the window shows from the core's
// local copy), the store ("/mod/api") and the launcher API ("/mod/api/launcher": the start page's
// changelog, the fixture the page tests read, and a server list of one server on a dead port).
//
// The same server stands for the browser sign-in's chain: Microsoft's authorize page ("/login",
// which sends the browser back to the launcher's loopback address with a code) and token service
// (the code exchanged only with the PKCE verifier of that authorize request), the Xbox user and
// XSTS services ("/xbox-user", "/xsts") and the Minecraft services' login ("/services/launcher/
// login"), whose token opens the account "Tester" there. A step the check wants to see part-way
// is held: when <work>/hold-<step> exists as its request comes ("authorize", "xsts"), the answer
// waits, with the line "held <step>" in the log, until <work>/release-<step> appears (see held).
//
// Writes <work>/account-endpoints.json (the endpoint file <work>/endpoints.json with these bases
// added, the launcher API among them), <work>/accounts.json (the signed-in account, for the launcher folder), a cosmetic pack
// "tandel-prod" with one hat in the game-data folder, prints "ready" and then records in
// <work>/account-fakes.log every request ("<server> <method> <path>"), and for each skin upload the
// line "skin-upload variant=<variant> sha1=<sha1 of the picture>". <work>/account-fixtures tells
// the check the rest: "featured-server <address>", "cool-url <address>", "cool-sha1 <sha1>", "player <name>" and the colours
// of the "cool" skin's shirt, the hat and the icon ("colour-<what> #rrggbb").
//
//   node account-fakes.mjs <launcher folder> <work folder>
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { png } from '../tools/png.mjs';
import { skinTexture } from './skin-fixtures.mjs';

const [launcherRoot, work] = process.argv.slice(2);
if (!launcherRoot || !work) {
  console.error('usage: account-fakes.mjs <launcher folder> <work folder>');
  process.exit(2);
}
const record = (line) => appendFileSync(join(work, 'account-fakes.log'), `${line}\n`);
const sha1 = (bytes) => createHash('sha1').update(bytes).digest('hex');

// The pictures, each in a colour of its own that the check looks for on the screen.
const COLOURS = { cool: [255, 0, 200], hat: [255, 220, 0], icon: [0, 220, 255] };
const pictures = {
  tester: skinTexture([90, 90, 90], false),
  blocky: skinTexture([40, 170, 60], false),
  cool: skinTexture(COLOURS.cool, true),
};
const hatTexture = png(64, 32, () => [...COLOURS.hat, 255]);
const iconPicture = png(16, 16, (x, y) => (x > 1 && x < 14 && y > 1 && y < 14 ? [...COLOURS.icon, 255] : [0, 0, 0, 0]));

const TESTER = { id: '3f6c2a1e9b7d4c58a0e1f2d3c4b5a697', name: 'Tester' };
const BLOCKY = { id: '8a1b2c3d4e5f46a7b8c9d0e1f2a3b4c5', name: 'Blocky' };
const HAT_ID = 'c0ffee00-1111-4222-8333-444455556666';
const dashed = (id) => id.replace(/^(.{8})(.{4})(.{4})(.{4})(.{12})$/, '$1-$2-$3-$4-$5');

// ---- the cosmetic pack: its index and objects in the game-data folder, as the maker's client keeps them ----
const packDir = join(launcherRoot, 'meta', 'assets', 'tandelclient');
const hat = {
  'cosmetics/tophat/tophat.config.json': JSON.stringify({ name: 'Top Hat', type: 'HAT', defaultSettings: { scale: 1, offset: { x: 0, y: 0, z: 0 } } }),
  'cosmetics/tophat/tophat.geo.json': JSON.stringify({
    format_version: '1.12.0',
    'minecraft:geometry': [
      {
        description: { identifier: 'geometry.tophat', texture_width: 64, texture_height: 32 },
        bones: [
          {
            name: 'armorHead',
            pivot: [0, 24, 0],
            cubes: [
              { origin: [-5, 32, -5], size: [10, 1, 10], uv: [0, 0] },
              { origin: [-3, 33, -3], size: [6, 3, 6], uv: [0, 11] },
            ],
          },
        ],
      },
    ],
  }),
  'cosmetics/tophat/tophat.png': hatTexture,
};
const objects = {};
for (const [name, content] of Object.entries(hat)) {
  const hash = sha1(content);
  mkdirSync(join(packDir, 'tandel-prod', 'objects', hash.slice(0, 2)), { recursive: true });
  writeFileSync(join(packDir, 'tandel-prod', 'objects', hash.slice(0, 2), hash), content);
  objects[name] = { hash, ...(name.endsWith('.config.json') ? { uuid: HAT_ID } : {}) };
}
mkdirSync(join(packDir, 'indexes'), { recursive: true });
writeFileSync(join(packDir, 'indexes', 'tandel-prod.json'), JSON.stringify({ objects }));

// ---- Mojang ----
const players = new Map([
  [TESTER.id, { ...TESTER, skin: pictures.tester, model: 'classic' }],
  [BLOCKY.id, { ...BLOCKY, skin: pictures.blocky, model: 'classic' }],
]);
const textures = new Map(); // texture key -> picture
const textureKey = (bytes) => {
  const key = createHash('sha256').update(bytes).digest('hex');
  textures.set(key, bytes);
  return key;
};
const json = (res, status, body, headers = {}) => {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(body === undefined ? '' : JSON.stringify(body));
};
const picture = (res, bytes) => {
  res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
  res.end(bytes);
};
const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
// The parts of a multipart form by name.
function formParts(req, body) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(req.headers['content-type'] ?? '');
  const parts = {};
  if (!boundary) return parts;
  const marker = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  let at = body.indexOf(marker);
  while (at >= 0) {
    const next = body.indexOf(marker, at + marker.length);
    if (next < 0) break;
    const part = body.subarray(at + marker.length + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const name = /name="([^"]*)"/.exec(part.subarray(0, split).toString('latin1'));
    if (split >= 0 && name) parts[name[1]] = part.subarray(split + 4);
    at = next;
  }
  return parts;
}
const profileOf = (p) => {
  const skin = { url: `${mojangBase()}/textures/texture/${textureKey(p.skin)}`, ...(p.model === 'slim' ? { metadata: { model: 'slim' } } : {}) };
  const value = Buffer.from(JSON.stringify({ timestamp: Date.now(), profileId: p.id, profileName: p.name, textures: { SKIN: skin } })).toString('base64');
  return { id: p.id, name: p.name, properties: [{ name: 'textures', value }] };
};
// ---- the browser sign-in's chain ----
// Waits while the check holds the step (see the head of this file). An answer to the launcher
// (`res`) goes out with its head and trickles a blank every half second meanwhile, which its
// JSON allows before the value: the launcher's HTTP client ends a transfer that stays silent for
// 30 s. The browser's authorize page just waits.
const held = async (step, res = null) => {
  if (!existsSync(join(work, `hold-${step}`))) return;
  record(`held ${step}`);
  let trickle = null;
  if (res) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    trickle = setInterval(() => res.write(' '), 500);
  }
  while (!existsSync(join(work, `release-${step}`))) await new Promise((r) => setTimeout(r, 50));
  clearInterval(trickle);
  rmSync(join(work, `hold-${step}`), { force: true });
  rmSync(join(work, `release-${step}`), { force: true });
};
// The JSON answer, after a head that a hold may have sent already.
const answer = (res, status, body) => (res.headersSent ? res.end(JSON.stringify(body)) : json(res, status, body));
const SIGN_IN = { code: 'ms-code-tester', access: 'ms-access-tester', refresh: 'ms-refresh-signed-in', xbl: 'xbl-user-tester', xsts: 'xsts-tester', uhs: 'uhs-tester' };
let authorized = null; // the last authorize request's query
const b64url = (bytes) => Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
async function signInStep(req, res, path, body) {
  const query = new URL(req.url, 'http://x').searchParams;
  if (req.method === 'GET' && path === '/login/consumers/oauth2/v2.0/authorize') {
    authorized = Object.fromEntries(query);
    record(`authorize client_id=${authorized.client_id} redirect_uri=${authorized.redirect_uri} code_challenge_method=${authorized.code_challenge_method} scope=${authorized.scope}`);
    await held('authorize');
    const back = new URL(authorized.redirect_uri);
    back.searchParams.set('code', SIGN_IN.code);
    back.searchParams.set('state', authorized.state);
    res.writeHead(302, { Location: back.href });
    return res.end(), true;
  }
  if (req.method === 'POST' && path === '/login/consumers/oauth2/v2.0/token') {
    const f = new URLSearchParams(body.toString('utf8'));
    const verified =
      f.get('grant_type') === 'authorization_code' && authorized && f.get('code') === SIGN_IN.code && f.get('redirect_uri') === authorized.redirect_uri &&
      f.get('client_id') === authorized.client_id && b64url(createHash('sha256').update(f.get('code_verifier') ?? '').digest()) === authorized.code_challenge;
    record(`token grant=${f.get('grant_type')} ${verified ? 'verified' : 'refused'}`);
    if (!verified) return json(res, 400, { error: 'invalid_grant' }), true;
    return json(res, 200, { token_type: 'Bearer', expires_in: 3600, access_token: SIGN_IN.access, refresh_token: SIGN_IN.refresh }), true;
  }
  if (req.method === 'POST' && path === '/xbox-user/user/authenticate') {
    const ok = JSON.parse(body.toString('utf8') || '{}').Properties?.RpsTicket === `d=${SIGN_IN.access}`;
    record(`xbox-user ${ok ? 'verified' : 'refused'}`);
    if (!ok) return json(res, 401, {}), true;
    return json(res, 200, { IssueInstant: '2026-01-01T00:00:00Z', Token: SIGN_IN.xbl, DisplayClaims: { xui: [{ uhs: SIGN_IN.uhs }] } }), true;
  }
  if (req.method === 'POST' && path === '/xsts/xsts/authorize') {
    const ok = JSON.parse(body.toString('utf8') || '{}').Properties?.UserTokens?.[0] === SIGN_IN.xbl;
    record(`xsts ${ok ? 'verified' : 'refused'}`);
    if (!ok) return json(res, 401, {}), true;
    await held('xsts', res);
    return answer(res, 200, { IssueInstant: '2026-01-01T00:00:00Z', NotAfter: '2099-01-01T00:00:00Z', Token: SIGN_IN.xsts, DisplayClaims: { xui: [{ uhs: SIGN_IN.uhs }] } }), true;
  }
  if (req.method === 'POST' && path === '/services/launcher/login') {
    const ok = JSON.parse(body.toString('utf8') || '{}').xtoken === `XBL3.0 x=${SIGN_IN.uhs};${SIGN_IN.xsts}`;
    record(`minecraft-login ${ok ? 'verified' : 'refused'}`);
    if (!ok) return json(res, 401, {}), true;
    return json(res, 200, { username: 'tester-xbox', access_token: 'mc-access-token', expires_in: 86400 }), true;
  }
  return false;
}

const mojang = createServer(async (req, res) => {
  const body = await readBody(req);
  const path = decodeURIComponent(req.url.split('?')[0]);
  record(`mojang ${req.method} ${path}`);
  if (await signInStep(req, res, path, body)) return;
  let m;
  if (req.method === 'GET' && (m = /^\/api\/users\/profiles\/minecraft\/([^/]+)$/.exec(path))) {
    const p = [...players.values()].find((q) => q.name.toLowerCase() === m[1].toLowerCase());
    return p ? json(res, 200, { id: p.id, name: p.name }) : json(res, 404, { errorMessage: `Couldn't find any profile with name ${m[1]}` });
  }
  if (req.method === 'GET' && (m = /^\/session\/session\/minecraft\/profile\/([0-9a-fA-F-]+)$/.exec(path))) {
    const p = players.get(m[1].replace(/-/g, '').toLowerCase());
    return p ? json(res, 200, profileOf(p)) : json(res, 204);
  }
  if (req.method === 'POST' && path === '/session/session/minecraft/join') return json(res, 204);
  if (req.method === 'GET' && (m = /^\/textures\/texture\/([0-9a-f]+)$/.exec(path)) && textures.has(m[1])) return picture(res, textures.get(m[1]));
  if (req.method === 'GET' && path === '/files/skins/cool.PNG') return picture(res, pictures.cool);
  // The account's profile at the Minecraft services (the start page asks it for the worn cape): no cape.
  if (req.method === 'GET' && path === '/services/minecraft/profile') {
    if (req.headers.authorization !== 'Bearer mc-access-token') return json(res, 401, { errorMessage: 'bad token' });
    return json(res, 200, { id: TESTER.id, name: TESTER.name, skins: [], capes: [] });
  }
  if (req.method === 'POST' && path === '/services/minecraft/profile/skins') {
    if (req.headers.authorization !== 'Bearer mc-access-token') return json(res, 401, { errorMessage: 'bad token' });
    const parts = formParts(req, body);
    const variant = parts.variant?.toString('utf8') ?? '';
    const file = parts.file ?? Buffer.alloc(0);
    record(`skin-upload variant=${variant} sha1=${sha1(file)}`);
    const tester = players.get(TESTER.id);
    tester.skin = file;
    tester.model = variant === 'slim' ? 'slim' : 'classic';
    const url = `${mojangBase()}/textures/texture/${textureKey(file)}`;
    return json(res, 200, { id: TESTER.id, name: TESTER.name, skins: [{ id: 's1', state: 'ACTIVE', url, variant: variant.toUpperCase() }], capes: [] });
  }
  json(res, 404, { error: 'not found' });
});
const mojangBase = () => `http://127.0.0.1:${mojang.address().port}`;

// ---- the maker and the store ----
const STORE = { items: [{ id: 'ember_wings', price: 1200 }, { id: 'halo_ring', price: 300 }, { id: 'store_only', price: 10 }] };
const CATALOGUE = [
  { id: 'ember_wings', name: 'Ember Wings', slot: 'wings' },
  { id: 'halo_ring', name: 'Halo Ring', slot: 'head' },
  { id: 'catalogue_only', name: 'Hidden Scarf', slot: 'back' },
];
const CHANGELOG = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'test', 'fixtures', 'changelog.json'), 'utf8'));
const FEATURED_SERVER = '127.0.0.1:1';
const ACCOUNT = { shards: 1500, infinite: false, rank: null, factor: 1, owned: ['halo_ring'], streak: { day: 3, claimed: false, rewards: [5, 10, 15, 20, 25, 30, 50], next: 3600 } };
const maker = createServer(async (req, res) => {
  const body = await readBody(req);
  const path = decodeURIComponent(req.url.split('?')[0]);
  record(`maker ${req.method} ${req.url}`);
  const makerToken = req.headers.authorization === 'Bearer maker-token';
  let m;
  if (req.method === 'GET' && (m = /^\/api\/v1\/cosmetics\/user\/([0-9a-f-]+)\/outfit$/.exec(path)) && makerToken)
    return json(res, 200, m[1].replace(/-/g, '') === TESTER.id ? { outfit: { cosmeticSettings: { [HAT_ID]: {} } }, ownedCosmetics: [HAT_ID] } : {});
  if (req.method === 'GET' && (m = /^\/api\/v1\/core\/user\/info\/([0-9a-f-]+)$/.exec(path)) && makerToken)
    return json(res, 200, { uuid: m[1], ign: m[1].replace(/-/g, '') === TESTER.id ? TESTER.name : 'Someone', customIconInfo: { currentIcon: '82cfa3df-72d7-43d0-881f-6f5e3a5cfaa4' }, tandelPlusExpirationDate: Date.now() + 86_400_000 });
  if (req.method === 'POST' && path === '/api/v1/cosmetics/user/skin/announce') return json(res, 200, {});
  if (req.method === 'GET' && path === '/api/v1/core/permissions' && makerToken) return json(res, 200, []);
  if (req.method === 'GET' && path === '/assets/tandel-prod/assets/tdx-cosmetics/assets/tandelclient/textures/iconfont/default_icons.png') return picture(res, iconPicture);
  // The store, at the root of the product's API.
  if (req.method === 'GET' && path === '/mod/api/store') return json(res, 200, STORE);
  if (req.method === 'GET' && req.url === '/mod/api/catalog/file?path=cosmetics/index.json') return json(res, 200, CATALOGUE);
  if (req.method === 'POST' && path === '/mod/api/auth/start') return json(res, 200, { serverId: 'fake-server-id' });
  if (req.method === 'POST' && path === '/mod/api/auth/finish') {
    const finish = JSON.parse(body.toString('utf8') || '{}');
    return finish.serverId === 'fake-server-id' ? json(res, 200, { token: 'store-token' }) : json(res, 400, { error: 'unknown server id' });
  }
  // The launcher API, moved here by the endpoint file: the start page's changelog and server list
  // (a server on a port nobody listens on: the page pings it all the same).
  if (req.method === 'GET' && path === '/mod/api/launcher/changelog.json') return json(res, 200, CHANGELOG, { 'Access-Control-Allow-Origin': '*' });
  if (req.method === 'GET' && path === '/mod/api/launcher/servers.json')
    return json(res, 200, { servers: [{ name: 'Fake Hub', address: FEATURED_SERVER }] }, { 'Access-Control-Allow-Origin': '*' });
  if (req.method === 'GET' && path === '/mod/api/account')
    return req.headers.authorization === 'Bearer store-token' ? json(res, 200, ACCOUNT) : json(res, 401, { error: 'sign in first' });
  json(res, 404, { error: 'not found' });
});

await Promise.all([mojang, maker].map((s) => new Promise((r) => s.listen(0, '127.0.0.1', r))));
const makerBase = `http://127.0.0.1:${maker.address().port}`;
const endpoints = JSON.parse(readFileSync(join(work, 'endpoints.json'), 'utf8'));
writeFileSync(
  join(work, 'account-endpoints.json'),
  JSON.stringify({
    ...endpoints,
    mojang_api: `${mojangBase()}/api`,
    mojang_session: `${mojangBase()}/session`,
    minecraft_services: `${mojangBase()}/services`,
    maker_api: makerBase,
    maker_assets: makerBase,
    maker_cdn: makerBase,
    store_base: `${makerBase}/mod/api`,
    rivedovuzod_launcher_api: `${makerBase}/mod/api/launcher`,
    microsoft_login: `${mojangBase()}/login`,
    xbox_user_auth: `${mojangBase()}/xbox-user`,
    xbox_xsts_auth: `${mojangBase()}/xsts`,
  }),
);
const far = '2099-01-01T00:00:00Z';
writeFileSync(
  join(work, 'accounts.json'),
  JSON.stringify({
    accounts: [
      {
        id: dashed(TESTER.id),
        username: TESTER.name,
        access_token: 'mc-access-token',
        refresh_token: 'ms-refresh-token',
        expires: far,
        tandel_credentials: { production: { value: 'maker-token' } },
        active: true,
        auth_flow: 'Direct',
        mc_access_token_expires: far,
      },
    ],
  }),
);
const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
writeFileSync(
  join(work, 'account-fixtures'),
  [`featured-server ${FEATURED_SERVER}`, `cool-url ${mojangBase()}/files/skins/cool.PNG`, `cool-sha1 ${sha1(pictures.cool)}`, `player ${BLOCKY.name}`, ...Object.entries(COLOURS).map(([k, v]) => `colour-${k} ${hex(v)}`), ''].join('\n'),
);
console.log('ready');
