// For the real-program check: writes a launcher folder holding a legacy "profiles.json" with one
// Fabric profile whose instance has a picture ("icon.png", one colour, its banner), two worlds
// (gzip NBT "level.dat": one hardcore, one without an icon), two screenshots, a "latest.log" and
// a "servers.dat" naming a status server on 127.0.0.1 and a dead port; then serves that status
// server (§-coloured MOTD, 3/20 players) and a paste service and a version service (the game's version manifest and the Fabric loader
// builds; the other loaders' lists answer 404, which the new-profile dialog shows as "not
// available"), writes the endpoint file that points the launcher at those services, prints
// "ready" and records each paste it receives in <root>/pastes.log (its text in
// <root>/pastes/<n>.txt, n counting from 1) and each version request in
// <root>/versions.log until it is killed. It also stands in as the machine's HTTPS proxy (its
// address in <root>/proxy): each request for an outside address is recorded in <root>/proxy.log
// and refused, so the check can see what the window's pages try to load from outside.
//
//   node real-world-fixtures.mjs <launcher folder> <work folder>
import { createServer as createHttpServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync, gzipSync } from 'node:zlib';

const [launcherRoot, work] = process.argv.slice(2);
if (!launcherRoot || !work) {
  console.error('usage: real-world-fixtures.mjs <launcher folder> <work folder>');
  process.exit(2);
}
const PROFILE_ID = '5b0c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e';

// ---- NBT (big-endian, named tags) ----
const TAG = { byte: 1, int: 3, long: 4, string: 8, list: 9, compound: 10 };
const str = (s) => {
  const b = Buffer.from(s, 'utf8');
  const len = Buffer.alloc(2);
  len.writeUInt16BE(b.length);
  return Buffer.concat([len, b]);
};
function payload(type, value) {
  switch (type) {
    case TAG.byte:
      return Buffer.from([value & 0xff]);
    case TAG.int: {
      const b = Buffer.alloc(4);
      b.writeInt32BE(value);
      return b;
    }
    case TAG.long: {
      const b = Buffer.alloc(8);
      b.writeBigInt64BE(BigInt(value));
      return b;
    }
    case TAG.string:
      return str(value);
    case TAG.list: {
      const [elementType, items] = value;
      const head = Buffer.alloc(5);
      head.writeUInt8(elementType, 0);
      head.writeInt32BE(items.length, 1);
      return Buffer.concat([head, ...items.map((i) => payload(elementType, i))]);
    }
    case TAG.compound:
      return Buffer.concat([...value.map(([t, name, v]) => Buffer.concat([Buffer.from([t]), str(name), payload(t, v)])), Buffer.from([0])]);
  }
  throw new Error(`tag ${type}`);
}
const document = (fields) => Buffer.concat([Buffer.from([TAG.compound]), str(''), payload(TAG.compound, fields)]);

// A 1 × 1 PNG (the worlds' icon and the screenshots).
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// A square PNG of one colour (RGB, 8 bits): the profile's picture, a colour the page has nowhere
// else, so the check can tell it from the placeholder drawn when the picture does not resolve.
const PICTURE_RGB = [32, 192, 96]; // real-program.sh looks for this colour
function solidPng(size, [r, g, b]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter, no interlace
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

function world(folder, name, { hardcore, gameType, difficulty, icon, lastPlayed }) {
  const dir = join(instance, 'saves', folder);
  mkdirSync(dir, { recursive: true });
  const data = [
    [TAG.string, 'LevelName', name],
    [TAG.long, 'LastPlayed', lastPlayed],
    [TAG.int, 'GameType', gameType],
    [TAG.byte, 'Difficulty', difficulty],
    [TAG.byte, 'DifficultyLocked', hardcore ? 1 : 0],
    [TAG.byte, 'hardcore', hardcore ? 1 : 0],
    [TAG.compound, 'Version', [[TAG.string, 'Name', '1.21.1']]],
  ];
  writeFileSync(join(dir, 'level.dat'), gzipSync(document([[TAG.compound, 'Data', data]])));
  if (icon) writeFileSync(join(dir, 'icon.png'), PNG);
}

const instance = join(launcherRoot, 'profiles', 'Survival');
mkdirSync(instance, { recursive: true });
writeFileSync(
  join(launcherRoot, 'profiles.json'),
  JSON.stringify([
    {
      id: PROFILE_ID,
      name: 'Survival',
      path: 'Survival',
      game_version: '1.21.1',
      loader: 'fabric',
      loader_version: '0.16.9',
      playtime_seconds: 3700,
      mods: [],
      banner: { source: { type: 'relativeProfile', path: 'icon.png' } },
    },
  ]),
);
writeFileSync(join(instance, 'icon.png'), solidPng(16, PICTURE_RGB));
const now = Date.now();
world('Hardcore', 'Hardcore Run', { hardcore: true, gameType: 0, difficulty: 3, icon: true, lastPlayed: now - 3_600_000 });
world('Creative', 'Creative Flat', { hardcore: false, gameType: 1, difficulty: 0, icon: false, lastPlayed: now - 86_400_000 * 3 });
mkdirSync(join(instance, 'screenshots'), { recursive: true });
writeFileSync(join(instance, 'screenshots', '2026-01-01_10.00.00.png'), PNG);
writeFileSync(join(instance, 'screenshots', '2026-01-02_10.00.00.png'), PNG);
mkdirSync(join(instance, 'logs'), { recursive: true });
writeFileSync(
  join(instance, 'logs', 'latest.log'),
  ['[12:00:01] [main/INFO]: Loading Minecraft 1.21.1', '[12:00:02] [Render thread/WARN]: Slow frame', '[12:00:03] [main/ERROR]: Boom', '\tat a.B.c(B.java:1)', ''].join('\n'),
);

// ---- the status server: handshake, status request, status answer, ping, pong ----
const varint = (n) => {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return Buffer.from(out);
};
const packet = (id, body) => {
  const inner = Buffer.concat([varint(id), body]);
  return Buffer.concat([varint(inner.length), inner]);
};
function readVarint(buf, at) {
  let n = 0;
  for (let shift = 0, i = at; i < buf.length && shift < 35; shift += 7, i++) {
    n |= (buf[i] & 0x7f) << shift;
    if (!(buf[i] & 0x80)) return [n, i + 1];
  }
  return null;
}
const STATUS = JSON.stringify({
  version: { name: '1.21.1', protocol: 767 },
  players: { max: 20, online: 3 },
  description: '§aA §6golden §bday',
});
const status = createTcpServer((socket) => {
  let buf = Buffer.alloc(0);
  socket.on('error', () => undefined);
  socket.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      const len = readVarint(buf, 0);
      if (!len || buf.length < len[1] + len[0]) return;
      const body = buf.subarray(len[1], len[1] + len[0]);
      buf = buf.subarray(len[1] + len[0]);
      const [id, rest] = readVarint(body, 0) ?? [];
      if (id === 0 && body.length === rest) socket.write(packet(0, Buffer.concat([varint(Buffer.byteLength(STATUS)), Buffer.from(STATUS)])));
      else if (id === 1) socket.end(packet(1, body.subarray(rest)));
    }
  });
});

// ---- the paste service ----
let pasted = 0;
const pastes = createHttpServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    pasted += 1;
    mkdirSync(join(work, 'pastes'), { recursive: true });
    writeFileSync(join(work, 'pastes', `${pasted}.txt`), new URLSearchParams(body).get('content') ?? '');
    appendFileSync(join(work, 'pastes.log'), `${req.method} ${req.url} ${body.length}\n`);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ success: true, id: 'abc123', url: 'https://mclo.gs/abc123', raw: 'https://api.mclo.gs/1/raw/abc123' }));
  });
});

// ---- the version service: the game's version manifest, Fabric's loader builds per game version ----
const GAME_VERSIONS = [
  ['1.21.4', 'release'],
  ['25w02a', 'snapshot'],
  ['1.21.1', 'release'],
];
const TIME = '2024-12-03T10:12:57+00:00';
const fabricBuilds = (game) =>
  [
    ['0.16.10', 10],
    ['0.16.9', 9],
  ].map(([version, build]) => ({
    loader: { separator: '.', build, maven: `net.fabricmc:fabric-loader:${version}`, version, stable: true },
    intermediary: { maven: `net.fabricmc:intermediary:${game}`, version: game, stable: true },
    launcherMeta: { version: 2, libraries: { client: [], common: [], server: [] }, mainClass: 'net.fabricmc.loader.impl.launch.knot.KnotClient' },
  }));
const versionService = createHttpServer((req, res) => {
  appendFileSync(join(work, 'versions.log'), `${req.method} ${decodeURIComponent(req.url)}\n`);
  const base = `http://127.0.0.1:${versionService.address().port}`;
  const fabric = /^\/v2\/versions\/loader\/([^/]+)$/.exec(req.url);
  let body = null;
  if (req.url === '/mc/game/version_manifest.json')
    body = {
      latest: { release: GAME_VERSIONS[0][0], snapshot: GAME_VERSIONS[1][0] },
      versions: GAME_VERSIONS.map(([id, type]) => ({ id, type, url: `${base}/v1/packages/${id}.json`, time: TIME, releaseTime: TIME })),
    };
  else if (fabric && GAME_VERSIONS.some(([id]) => id === decodeURIComponent(fabric[1]))) body = fabricBuilds(decodeURIComponent(fabric[1]));
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
  res.end(body ? JSON.stringify(body) : '{}');
});

// ---- the proxy: records the first line of each request ("CONNECT host:443 HTTP/1.1"), answers 502 ----
const proxy = createTcpServer((socket) => {
  let head = '';
  socket.on('data', (chunk) => {
    if (head.includes('\n')) return;
    head += chunk.toString('latin1');
    if (!head.includes('\n')) return;
    appendFileSync(join(work, 'proxy.log'), `${head.split('\r\n')[0]}\n`);
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
  });
  socket.on('error', () => undefined);
});

await Promise.all([status, pastes, versionService, proxy].map((s) => new Promise((r) => s.listen(0, '127.0.0.1', r))));
writeFileSync(join(work, 'proxy'), `http://127.0.0.1:${proxy.address().port}\n`);
const servers = [
  [
    [TAG.string, 'name', 'Local'],
    [TAG.string, 'ip', `127.0.0.1:${status.address().port}`],
  ],
  [
    [TAG.string, 'name', 'Dead'],
    [TAG.string, 'ip', '127.0.0.1:1'],
  ],
];
writeFileSync(join(instance, 'servers.dat'), document([[TAG.list, 'servers', [TAG.compound, servers]]]));
const versions = `http://127.0.0.1:${versionService.address().port}`;
writeFileSync(
  join(work, 'endpoints.json'),
  JSON.stringify({
    mclogs_api: `http://127.0.0.1:${pastes.address().port}`,
    // The start page's featured server: the status server here, so that no DNS query leaves.
    featured_server: `127.0.0.1:${status.address().port}`,
    mojang_meta: versions,
    fabric_meta: versions,
    quilt_meta: versions,
    forge_maven: versions,
    neoforge_maven: versions,
  }),
);
console.log('ready');
