#!/usr/bin/env node
// A companion program for the studio bridge's tests: a socket.io server (websocket only, TLS unless
// --plain) on 127.0.0.1 that accepts the namespace "/bridge-audio-local" and writes one JSON line per
// connection, disconnection and received event (its name, every key and value, and for a binary
// attachment its length, SHA-256 and peak sample). Prints "port=N" once it listens (port 0 picks one).
//
//   --port N             port to listen on (default 3101)
//   --cert F --key F     the TLS certificate and key
//   --refuse-namespace   refuses "/bridge-audio-local" (a connect error for every attempt)
//   --drop-after N       closes the connection abruptly after N "bridge:pcm" events of it
//   --stall              stops reading from each connection once its "bridge:hello" has arrived
//   --flood              sends large and small unexpected events to the bridge
//   --plain              no TLS
// The session server's other options (--host, --test-hooks) are accepted; it listens on 127.0.0.1 only.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const opts = { port: 3101, cert: null, key: null, refuse: false, dropAfter: 0, stall: false, flood: false,
  plain: false, modules: path.resolve(__dirname, '../../tools/session-server/node_modules') };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === '--port') opts.port = Number(argv[++i]);
  else if (a === '--cert') opts.cert = argv[++i];
  else if (a === '--key') opts.key = argv[++i];
  else if (a === '--refuse-namespace') opts.refuse = true;
  else if (a === '--drop-after') opts.dropAfter = Number(argv[++i]);
  else if (a === '--stall') opts.stall = true;
  else if (a === '--flood') opts.flood = true;
  else if (a === '--plain') opts.plain = true;
  else if (a === '--modules') opts.modules = argv[++i];
  else if (a === '--host') i++;
}
const { Server } = require(require.resolve('socket.io', { paths: [opts.modules] }));

const out = (record) => process.stdout.write(JSON.stringify(record) + '\n');

const server = opts.plain
  ? http.createServer()
  : https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key), minVersion: 'TLSv1.2' });
const io = new Server(server, { transports: ['websocket'], maxHttpBufferSize: 1e6, serveClient: false });
// Every TCP connection (also one whose TLS handshake then fails) and every Engine.IO connection.
server.on('connection', () => out({ type: 'tcp' }));
io.engine.on('connection', () => out({ type: 'engine' }));
const nsp = io.of('/bridge-audio-local');
if (opts.refuse) nsp.use((socket, next) => next(new Error('namespace refused')));

let connections = 0;
nsp.on('connection', (socket) => {
  const conn = ++connections;
  const raw = socket.conn.transport && socket.conn.transport.socket; // the ws WebSocket
  let pcmCount = 0;
  out({ type: 'connect', conn });
  socket.on('disconnect', (reason) => out({ type: 'disconnect', conn, reason }));

  socket.onAny((name, ...args) => {
    const record = { type: 'event', conn, name, keys: null, attachment: null };
    for (const arg of args) {
      if (Buffer.isBuffer(arg)) {
        let peak = 0;
        for (let i = 0; i + 4 <= arg.length; i += 4) peak = Math.max(peak, Math.abs(arg.readFloatLE(i)));
        record.attachment = { length: arg.length, sha256: crypto.createHash('sha256').update(arg).digest('hex'), peak };
      } else if (arg !== null && typeof arg === 'object' && record.keys === null) {
        record.keys = arg;
      }
    }
    out(record);
    if (name === 'bridge:hello' && opts.stall && raw && raw._socket) raw._socket.pause();
    if (name === 'bridge:pcm' && opts.dropAfter > 0 && ++pcmCount === opts.dropAfter && raw && raw._socket) {
      out({ type: 'drop', conn });
      raw._socket.destroy();
    }
  });

  if (opts.flood) {
    // One event far above what the bridge accepts (on the first connection only), and a steady stream
    // of small events it has no handler for.
    if (conn === 1) socket.emit('bridge:flood', 'x'.repeat(256 * 1024));
    const noise = 'n'.repeat(2048);
    const timer = setInterval(() => { for (let i = 0; i < 8; i++) socket.emit('bridge:noise', { noise, i }); }, 5);
    socket.on('disconnect', () => clearInterval(timer));
  }
});

server.listen(opts.port, '127.0.0.1', () => console.log(`port=${server.address().port}`));
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
