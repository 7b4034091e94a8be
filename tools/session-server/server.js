#!/usr/bin/env node
// Local session server for Korvalune Studio: rooms over socket.io (TLS,
// websocket transport only) and the HTTP room service on the same port.
//
// The port speaks TLS for everything. A connection whose first byte is not a
// TLS handshake is served plain HTTP, for the room service only, because the
// app reaches the room service of a ws:// server as http://.
'use strict';

const fs = require('fs');
const net = require('net');
const http = require('http');
const https = require('https');
const { Server } = require('socket.io');

const LIMITS = {
  roomName: 128, // characters
  nickname: 128,
  clientId: 128,
  requestBody: 4096, // bytes of a room-service request
  rooms: 1000,
  members: 256, // per room
};

const RELAYED_OBJECT = ['control_chunk'];
const RELAYED_TEXT = ['loop_chunk_b64', 'live_chunk_b64'];
const RELAYED_BINARY = ['loop_chunk', 'live_chunk'];

function validRoomName(name) {
  return typeof name === 'string' && name.length > 0 && name.length <= LIMITS.roomName &&
    !/[\u0000-\u001f\u007f]/.test(name);
}

function boundedText(v, max) {
  return typeof v === 'string' && v.length <= max ? v : null;
}

// Sender ids arrive as numbers (signed 32-bit on the wire) or decimal text.
function readSenderId(v) {
  if (typeof v === 'number' && Number.isInteger(v) && v >= -2147483648 && v <= 4294967295) return v;
  if (typeof v === 'string' && /^-?\d{1,10}$/.test(v)) {
    const n = Number(v);
    if (n >= -2147483648 && n <= 4294967295) return v;
  }
  return null;
}

// What a room keeps of a settings message for its room-list entry: the four numbers, each of the
// right kind and in the range the app itself allows. Anything else is relayed but not kept, so a
// peer cannot plant values in everybody's room list.
const ROOM_SETTINGS = {
  bpm: { min: 30, max: 300, integer: false },
  beatsPerBar: { min: 1, max: 16, integer: true },
  recordBars: { min: 1, max: 512, integer: true },
  playLoops: { min: 0, max: 8, integer: true },
};
const MAX_SETTINGS_KEYS = 32;

function roomSettingsFrom(payload) {
  if (Object.keys(payload).length > MAX_SETTINGS_KEYS) return null;
  const kept = {};
  for (const [key, range] of Object.entries(ROOM_SETTINGS)) {
    const v = payload[key];
    if (typeof v !== 'number' || !Number.isFinite(v) || v < range.min || v > range.max) return null;
    if (range.integer && !Number.isInteger(v)) return null;
    kept[key] = v;
  }
  return kept;
}

function parseArgs(argv, env) {
  const opts = {
    host: env.SESSION_HOST || '127.0.0.1',
    port: env.SESSION_PORT !== undefined ? Number(env.SESSION_PORT) : 3000,
    cert: env.SESSION_CERT || null,
    key: env.SESSION_KEY || null,
    maxBuffer: env.SESSION_MAX_BUFFER ? Number(env.SESSION_MAX_BUFFER) : 64 * 1024 * 1024,
    testHooks: env.SESSION_TEST_HOOKS === '1',
    quiet: env.SESSION_QUIET === '1',
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`missing value for ${a}`);
      return argv[++i];
    };
    if (a === '--host') opts.host = next();
    else if (a === '--port') opts.port = Number(next());
    else if (a === '--cert') opts.cert = next();
    else if (a === '--key') opts.key = next();
    else if (a === '--max-buffer') opts.maxBuffer = Number(next());
    else if (a === '--ping-interval') opts.pingInterval = Number(next());
    else if (a === '--ping-timeout') opts.pingTimeout = Number(next());
    else if (a === '--test-hooks') opts.testHooks = true;
    else if (a === '--quiet') opts.quiet = true;
    else throw new Error(`unknown argument ${a}`);
  }
  for (const k of ['pingInterval', 'pingTimeout']) {
    if (opts[k] !== undefined && !(Number.isInteger(opts[k]) && opts[k] > 0)) throw new Error(`bad ${k}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('bad port');
  if (!opts.cert || !opts.key) throw new Error('a certificate and key are needed (--cert, --key)');
  return opts;
}

function createSessionServer(options) {
  const opts = Object.assign({ host: '127.0.0.1', port: 3000, maxBuffer: 64 * 1024 * 1024,
    testHooks: false, quiet: false }, options);
  const log = (...a) => { if (!opts.quiet) console.log('[session-server]', ...a); };

  // room name -> { members: Map(socket id -> member), settings: object|null }
  const rooms = new Map();

  function ensureRoom(name) {
    let r = rooms.get(name);
    if (!r) {
      if (rooms.size >= LIMITS.rooms) return null;
      r = { members: new Map(), settings: null };
      rooms.set(name, r);
    }
    return r;
  }

  // ---- room service ---------------------------------------------------------
  function sendJson(res, status, body) {
    const text = JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  function roomService(req, res) {
    let path;
    try {
      path = new URL(req.url, 'http://localhost').pathname;
    } catch {
      return sendJson(res, 400, { error: 'bad request' });
    }
    if (path !== '/sessions') return sendJson(res, 404, { error: 'not found' });
    if (req.method === 'GET') {
      const list = [];
      for (const [name, r] of rooms) {
        list.push(r.settings ? { room: name, settings: r.settings } : { room: name });
      }
      return sendJson(res, 200, { rooms: list });
    }
    if (req.method !== 'POST') return sendJson(res, 405, { error: 'method not allowed' });

    const chunks = [];
    let size = 0;
    let rejected = false;
    req.on('data', (c) => {
      if (rejected) return;
      size += c.length;
      if (size > LIMITS.requestBody) {
        rejected = true;
        log('room service: request body too large');
        // Answer, then close the connection instead of reading the rest.
        res.setHeader('Connection', 'close');
        sendJson(res, 413, { error: 'request body too large' });
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => {
      if (rejected) return;
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        log('room service: malformed JSON');
        return sendJson(res, 400, { error: 'malformed JSON' });
      }
      if (!body || typeof body !== 'object' || Array.isArray(body) || !validRoomName(body.room)) {
        log('room service: malformed room request');
        return sendJson(res, 400, { error: 'expected {"room": name}' });
      }
      const existed = rooms.has(body.room);
      if (!ensureRoom(body.room)) return sendJson(res, 503, { error: 'too many rooms' });
      log(`room created: ${body.room}`);
      return sendJson(res, existed ? 200 : 201, { room: body.room });
    });
  }

  // ---- servers ----------------------------------------------------------------
  const tlsServer = https.createServer({ cert: opts.certPem, key: opts.keyPem, minVersion: 'TLSv1.2' }, roomService);
  const plainServer = http.createServer(roomService);
  plainServer.on('upgrade', (req, sock) => sock.destroy()); // websockets only over TLS

  const io = new Server(tlsServer, {
    transports: ['websocket'],
    serveClient: false,
    maxHttpBufferSize: opts.maxBuffer,
    pingInterval: opts.pingInterval || 25000,
    pingTimeout: opts.pingTimeout || 20000,
  });

  const open = new Set();
  const front = net.createServer((sock) => {
    open.add(sock);
    sock.on('close', () => open.delete(sock));
    sock.on('error', () => {});
    sock.once('data', (first) => {
      sock.pause();
      sock.unshift(first);
      (first[0] === 0x16 ? tlsServer : plainServer).emit('connection', sock);
      process.nextTick(() => sock.resume());
    });
  });

  function memberList(r) {
    return Array.from(r.members.values());
  }

  function broadcastPeers(name) {
    const r = rooms.get(name);
    if (r) io.to(name).emit('peer_list', memberList(r));
  }

  function leaveRoom(socket) {
    const name = socket.data.room;
    if (!name) return;
    socket.data.room = null;
    socket.leave(name);
    const r = rooms.get(name);
    if (r) {
      r.members.delete(socket.id);
      broadcastPeers(name);
    }
  }

  io.on('connection', (socket) => {
    socket.data.room = null;
    log(`connect ${socket.id}`);

    socket.on('join', (m) => {
      if (!m || typeof m !== 'object' || !validRoomName(m.room)) return log('join rejected: bad room');
      const senderId = readSenderId(m.senderId);
      if (senderId === null) return log('join rejected: bad senderId');
      const nickname = m.nickname === undefined ? '' : boundedText(m.nickname, LIMITS.nickname);
      const clientId = m.clientId === undefined ? '' : boundedText(m.clientId, LIMITS.clientId);
      if (nickname === null || clientId === null) return log('join rejected: bad nickname or clientId');
      if (socket.data.room && socket.data.room !== m.room) leaveRoom(socket);
      const r = ensureRoom(m.room);
      if (!r) return log('join rejected: too many rooms');
      if (!r.members.has(socket.id) && r.members.size >= LIMITS.members) return log('join rejected: room full');
      const member = { senderId, nickname, clientId };
      r.members.set(socket.id, member);
      socket.data.room = m.room;
      socket.join(m.room);
      log(`join ${m.room} senderId=${senderId} nickname=${nickname}`);
      io.to(m.room).emit('peer_identity', member);
      broadcastPeers(m.room);
    });

    socket.on('leave', (m) => {
      if (m !== undefined && (m === null || typeof m !== 'object')) return log('leave rejected');
      if (m && m.room !== undefined && m.room !== socket.data.room) return log('leave rejected: not in that room');
      const name = socket.data.room;
      log(`leave ${name}`);
      leaveRoom(socket);
      // Lets the client's tests tell a "leave" from a disconnect.
      if (opts.testHooks && name) io.to(name).emit('test:left', { id: socket.id });
    });

    socket.on('peer_update', (m) => {
      if (!m || typeof m !== 'object') return log('peer_update rejected');
      const name = socket.data.room;
      if (!name || (m.room !== undefined && m.room !== name)) return log('peer_update rejected: not in that room');
      const r = rooms.get(name);
      const member = r && r.members.get(socket.id);
      if (!member) return;
      const senderId = m.senderId === undefined ? member.senderId : readSenderId(m.senderId);
      const nickname = m.nickname === undefined ? member.nickname : boundedText(m.nickname, LIMITS.nickname);
      const clientId = m.clientId === undefined ? member.clientId : boundedText(m.clientId, LIMITS.clientId);
      if (senderId === null || nickname === null || clientId === null) return log('peer_update rejected: bad values');
      Object.assign(member, { senderId, nickname, clientId });
      io.to(name).emit('peer_identity', member);
      broadcastPeers(name);
    });

    const relay = (event, accept) => {
      socket.on(event, (room, payload) => {
        if (!validRoomName(room) || room !== socket.data.room) return log(`${event} dropped: not in room`);
        if (!accept(payload)) return log(`${event} dropped: bad payload`);
        if (event === 'control_chunk' && payload.type === 'settings') {
          const r = rooms.get(room);
          const kept = roomSettingsFrom(payload);
          if (r && kept) r.settings = kept;
          else if (!kept) log(`control_chunk settings of ${room} not kept: out of range`);
        }
        io.to(room).emit(event, payload);
      });
    };
    for (const e of RELAYED_OBJECT) relay(e, (p) => p !== null && typeof p === 'object' && !Array.isArray(p));
    for (const e of RELAYED_TEXT) relay(e, (p) => typeof p === 'string');
    for (const e of RELAYED_BINARY) relay(e, (p) => Buffer.isBuffer(p));

    if (opts.testHooks) installTestHooks(socket);

    socket.on('disconnect', (reason) => {
      log(`disconnect ${socket.id} (${reason})`);
      leaveRoom(socket);
    });
  });

  // A second namespace that echoes every event back as "echo:" + name, so the
  // client's tests can check namespaces other than "/" and attachments there.
  if (opts.testHooks) {
    io.of('/bridge-audio-local').on('connection', (socket) => {
      socket.onAny((event, ...args) => socket.emit(`echo:${event}`, ...args));
    });
  }

  // Faults a well-behaved server never makes, for the client's tests only.
  function installTestHooks(socket) {
    const ws = () => socket.conn && socket.conn.transport && socket.conn.transport.socket;
    socket.on('test:drop', () => {
      const raw = socket.conn && socket.conn.request && socket.conn.request.socket;
      if (raw) raw.destroy();
    });
    socket.on('test:close', () => {
      const w = ws();
      if (w) w.close(1000, 'bye');
    });
    // {event, args, binary: [indexes of args given as Base64 to send as binary]}
    socket.on('test:emit', (spec) => {
      if (!spec || typeof spec.event !== 'string' || !Array.isArray(spec.args)) return;
      const args = spec.args.map((a, i) =>
        Array.isArray(spec.binary) && spec.binary.includes(i) ? Buffer.from(String(a), 'base64') : a);
      socket.emit(spec.event, ...args);
    });
    // Raw Engine.IO frames: text as given, or binary from Base64 with {binary: b64}.
    socket.on('test:raw', (frames) => {
      const w = ws();
      if (!w || !Array.isArray(frames)) return;
      for (const f of frames) {
        if (typeof f === 'string') w.send(f);
        else if (f && typeof f.binary === 'string') w.send(Buffer.from(f.binary, 'base64'));
      }
    });
    socket.on('test:info', () => {
      const raw = socket.conn && socket.conn.request && socket.conn.request.socket;
      socket.emit('test:info', { servername: raw && raw.servername ? raw.servername : '', id: socket.id,
                                 host: socket.handshake.headers.host || '' });
    });
    // Echo every argument back, as received, under the event name given.
    socket.on('test:echo', (name, ...args) => {
      if (typeof name === 'string') socket.emit(name, ...args);
    });
  }

  return {
    io,
    rooms,
    start() {
      return new Promise((resolve, reject) => {
        front.once('error', reject);
        front.listen(opts.port, opts.host, () => {
          front.off('error', reject);
          resolve(front.address().port);
        });
      });
    },
    stop() {
      return new Promise((resolve) => {
        io.close();
        front.close(() => resolve());
        for (const sock of open) sock.destroy(); // idle keep-alive connections too
        tlsServer.close();
        plainServer.close();
      });
    },
  };
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2), process.env);
    opts.certPem = fs.readFileSync(opts.cert);
    opts.keyPem = fs.readFileSync(opts.key);
  } catch (e) {
    console.error(`session-server: ${e.message}`);
    console.error('usage: server.js --cert FILE --key FILE [--host 127.0.0.1] [--port 3000] [--max-buffer BYTES]\n' +
      '       [--ping-interval MS] [--ping-timeout MS] [--test-hooks] [--quiet]');
    process.exit(2);
  }
  const server = createSessionServer(opts);
  const port = await server.start();
  // Tests read this line to learn the port.
  console.log(`session-server listening host=${opts.host} port=${port}${opts.testHooks ? ' test-hooks' : ''}`);
  const stop = () => server.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

module.exports = { createSessionServer, parseArgs, validRoomName, LIMITS };

if (require.main === module) {
  main().catch((e) => {
    console.error(`session-server: ${e.message}`);
    process.exit(1);
  });
}
