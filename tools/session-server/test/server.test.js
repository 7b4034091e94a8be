'use strict';
// The session server's own tests: an in-process server on a free loopback port.
const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const https = require('https');
const http = require('http');
const { execFileSync } = require('child_process');
const { io: connectClient } = require('socket.io-client');
const { createSessionServer, parseArgs, LIMITS } = require('../server.js');

let certDir;
let server;
let port;
const clients = [];

before(() => {
  certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'session-server-test-'));
  execFileSync(path.join(__dirname, '..', '..', '..', 'scripts', 'make-test-cert.sh'), [certDir]);
});

after(() => fs.rmSync(certDir, { recursive: true, force: true }));

async function startServer(extra = {}) {
  server = createSessionServer(Object.assign({
    host: '127.0.0.1', port: 0, quiet: true,
    certPem: fs.readFileSync(path.join(certDir, 'cert.pem')),
    keyPem: fs.readFileSync(path.join(certDir, 'key.pem')),
  }, extra));
  port = await server.start();
}

beforeEach(() => startServer());

afterEach(async () => {
  for (const c of clients.splice(0)) c.close();
  await server.stop();
});

function client() {
  const c = connectClient(`https://127.0.0.1:${port}`, {
    transports: ['websocket'], rejectUnauthorized: false, reconnection: false, forceNew: true,
  });
  clients.push(c);
  return c;
}

// Resolves with the arguments of the next matching event.
function next(c, event, pred = () => true, ms = 3000) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => { c.off(event, on); reject(new Error(`no ${event}`)); }, ms);
    function on(...args) {
      if (!pred(...args)) return;
      clearTimeout(t);
      c.off(event, on);
      resolve(args);
    }
    c.on(event, on);
  });
}

async function joined(room, senderId, nickname, count) {
  const c = client();
  await next(c, 'connect');
  const list = next(c, 'peer_list', (l) => l.length === count);
  c.emit('join', { room, senderId, clientId: `c${senderId}`, nickname });
  await list;
  return c;
}

function request(method, urlPath, body, { secure = true } = {}) {
  return new Promise((resolve, reject) => {
    const lib = secure ? https : http;
    const req = lib.request({ host: '127.0.0.1', port, method, path: urlPath, rejectUnauthorized: false,
      headers: body !== undefined ? { 'Content-Type': 'application/json' } : {} }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text, json: () => JSON.parse(text) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

test('join, rename and leave keep every member informed', async () => {
  const a = await joined('r1', 11, 'Ann', 1);
  const identity = next(a, 'peer_identity', (m) => m.senderId === -22);
  const listOfTwo = next(a, 'peer_list', (l) => l.length === 2);
  const b = await joined('r1', -22, 'Bob', 2);
  assert.deepEqual((await identity)[0], { senderId: -22, nickname: 'Bob', clientId: 'c-22' });
  const [members] = await listOfTwo;
  assert.deepEqual(members.map((m) => m.senderId).sort(), [-22, 11]);
  for (const m of members) assert.deepEqual(Object.keys(m).sort(), ['clientId', 'nickname', 'senderId']);

  const renamed = next(a, 'peer_list', (l) => l.some((m) => m.nickname === 'Bobby'));
  b.emit('peer_update', { room: 'r1', senderId: -22, nickname: 'Bobby', clientId: 'c-22' });
  await renamed;

  const afterLeave = next(a, 'peer_list', (l) => l.length === 1);
  b.emit('leave', { room: 'r1', senderId: -22 });
  assert.equal((await afterLeave)[0][0].senderId, 11);

  // A member that disconnects is removed too.
  const c = await joined('r1', 33, 'Cid', 2);
  const afterDisconnect = next(a, 'peer_list', (l) => l.length === 1);
  c.close();
  await afterDisconnect;
});

test('a decimal-text sender id is accepted; malformed joins change nothing', async () => {
  const a = await joined('r2', '4294967295', 'Big', 1);
  const lists = [];
  a.on('peer_list', (l) => lists.push(l));
  const b = client();
  await next(b, 'connect');
  for (const bad of [null, 'r2', { room: '' }, { room: 'r2', senderId: 'abc' }, { room: 'r2', senderId: 1.5 },
    { room: 'x'.repeat(LIMITS.roomName + 1), senderId: 1 }, { room: 'r2', senderId: 1, nickname: 7 }]) {
    b.emit('join', bad);
  }
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(lists.length, 0);
  assert.equal(server.rooms.get('r2').members.size, 1);
});

test('chunks and control messages reach every member, the sender included', async () => {
  const a = await joined('r3', 1, 'A', 1);
  const b = await joined('r3', 2, 'B', 2);
  const outsider = await joined('other', 3, 'C', 1);
  let outsiderGot = 0;
  for (const e of ['control_chunk', 'loop_chunk_b64', 'live_chunk_b64', 'loop_chunk', 'live_chunk']) {
    outsider.on(e, () => { outsiderGot += 1; });
  }

  const cases = [
    ['control_chunk', { senderId: 1, type: 'start' }],
    ['loop_chunk_b64', 'UE9PTA=='],
    ['live_chunk_b64', 'AAAA'],
    ['loop_chunk', Buffer.from([1, 2, 3, 255])],
    ['live_chunk', Buffer.alloc(2 * 1024 * 1024, 7)],
  ];
  for (const [event, payload] of cases) {
    const atA = next(a, event);
    const atB = next(b, event);
    a.emit(event, 'r3', payload);
    for (const [got] of [await atA, await atB]) {
      if (Buffer.isBuffer(payload)) assert.ok(Buffer.from(got).equals(payload), event);
      else assert.deepEqual(got, payload, event);
    }
  }

  // Wrong kinds, and rooms the sender is not in, are dropped.
  const seen = [];
  b.on('control_chunk', (p) => seen.push(p));
  b.on('loop_chunk', (p) => seen.push(p));
  a.emit('control_chunk', 'r3', 'not an object');
  a.emit('loop_chunk', 'r3', 'not binary');
  a.emit('control_chunk', 'other', { type: 'start' });
  outsider.emit('control_chunk', 'r3', { type: 'start' });
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(seen.length, 0);
  assert.equal(outsiderGot, 0);
});

test('the room service lists rooms with the last settings seen', async () => {
  let res = await request('GET', '/sessions');
  assert.equal(res.status, 200);
  assert.deepEqual(res.json(), { rooms: [] });

  res = await request('POST', '/sessions', JSON.stringify({ room: 'jam' }));
  assert.equal(res.status, 201);
  res = await request('POST', '/sessions', JSON.stringify({ room: 'jam' }));
  assert.equal(res.status, 200);

  const a = await joined('jam', 5, 'E', 1);
  const echoed = next(a, 'control_chunk', (p) => p.bpm === 97.5);
  a.emit('control_chunk', 'jam', { senderId: 5, type: 'settings', bpm: 97.5, beatsPerBar: 3, recordBars: 2,
    playLoops: 1, countInBeats: 4 });
  await echoed;
  a.emit('control_chunk', 'jam', { senderId: 5, type: 'start' });
  await next(a, 'control_chunk', (p) => p.type === 'start');

  // Plain HTTP reaches the room service too (the app uses it for ws:// servers).
  res = await request('GET', '/sessions?x=1', undefined, { secure: false });
  assert.equal(res.status, 200);
  assert.deepEqual(res.json(), {
    rooms: [{ room: 'jam', settings: { bpm: 97.5, beatsPerBar: 3, recordBars: 2, playLoops: 1 } }],
  });
});

test('the room keeps settings only when they are bounded and in range, and relays them all', async () => {
  const a = await joined('keep', 6, 'F', 1);
  const good = { senderId: 6, type: 'settings', bpm: 97.5, beatsPerBar: 3, recordBars: 2, playLoops: 1 };
  const manyKeys = Object.assign({}, good);
  for (let i = 0; i < 40; i++) manyKeys[`k${i}`] = i;
  const refused = [
    Object.assign({}, good, { bpm: 1e300 }),
    Object.assign({}, good, { bpm: 29 }),
    Object.assign({}, good, { beatsPerBar: 12345678901234567890 }),
    Object.assign({}, good, { beatsPerBar: 3.5 }),
    Object.assign({}, good, { recordBars: '4' }),
    Object.assign({}, good, { playLoops: -1 }),
    { senderId: 6, type: 'settings', bpm: 100 },
    manyKeys,
  ];
  const listed = async () => (await request('GET', '/sessions')).json().rooms.find((r) => r.room === 'keep');

  for (const payload of refused) {
    const echoed = next(a, 'control_chunk', (p) => p.type === 'settings');
    a.emit('control_chunk', 'keep', payload);
    await echoed; // relayed all the same
    assert.deepEqual(await listed(), { room: 'keep' }, JSON.stringify(payload).slice(0, 80));
  }
  const echoed = next(a, 'control_chunk', (p) => p.bpm === 97.5);
  a.emit('control_chunk', 'keep', good);
  await echoed;
  assert.deepEqual(await listed(), { room: 'keep', settings: { bpm: 97.5, beatsPerBar: 3, recordBars: 2, playLoops: 1 } });

  // A later message out of range leaves the kept settings as they were.
  const again = next(a, 'control_chunk', (p) => p.bpm === 1e300);
  a.emit('control_chunk', 'keep', Object.assign({}, good, { bpm: 1e300 }));
  await again;
  assert.equal((await listed()).settings.bpm, 97.5);
});

test('malformed room requests get 400 and change nothing', async () => {
  const bad = ['{', '[]', 'null', '"jam"', '{}', JSON.stringify({ room: '' }), JSON.stringify({ room: 5 }),
    JSON.stringify({ room: 'a\u0001b' }), JSON.stringify({ room: 'x'.repeat(LIMITS.roomName + 1) })];
  for (const body of bad) {
    const res = await request('POST', '/sessions', body);
    assert.equal(res.status, 400, body);
  }
  const big = await request('POST', '/sessions', JSON.stringify({ room: 'y', pad: 'z'.repeat(LIMITS.requestBody) }));
  assert.equal(big.status, 413);
  assert.equal((await request('GET', '/nowhere')).status, 404);
  assert.equal((await request('DELETE', '/sessions')).status, 405);
  assert.deepEqual((await request('GET', '/sessions')).json(), { rooms: [] });
});

test('websockets are refused without TLS; the test hooks are off by default', async () => {
  const plain = connectClient(`http://127.0.0.1:${port}`, { transports: ['websocket'], reconnection: false,
    forceNew: true });
  clients.push(plain);
  await next(plain, 'connect_error');

  const a = await joined('r4', 1, 'A', 1);
  let echoed = false;
  a.on('anything', () => { echoed = true; });
  a.emit('test:echo', 'anything', 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(echoed, false);
});

test('command line: loopback and port 3000 by default, a certificate is required', () => {
  const o = parseArgs(['--cert', 'c', '--key', 'k'], {});
  assert.equal(o.host, '127.0.0.1');
  assert.equal(o.port, 3000);
  assert.equal(o.testHooks, false);
  assert.ok(o.maxBuffer >= 64 * 1024 * 1024);
  assert.equal(parseArgs(['--cert', 'c', '--key', 'k', '--port', '4000'], {}).port, 4000);
  assert.equal(parseArgs([], { SESSION_CERT: 'c', SESSION_KEY: 'k', SESSION_PORT: '3100' }).port, 3100);
  assert.throws(() => parseArgs([], {}));
  assert.throws(() => parseArgs(['--cert', 'c', '--key', 'k', '--port', 'x'], {}));
  assert.throws(() => parseArgs(['--cert', 'c', '--key', 'k', '--bogus'], {}));
});
