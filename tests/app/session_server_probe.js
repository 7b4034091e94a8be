#!/usr/bin/env node
// The local session server for the whole-app tests: the same server module that
// scripts/session-server.sh runs, plus one log line per event a room member sends
// or receives, so a test can see who joined and who was handed a "start".
//   session_server_probe.js <session-server folder> --cert FILE --key FILE [--host H] [--port P]
// Log lines: "probe: in <socket> <event> <json>", "probe: out <socket> <event> <json>" and
// "probe: http <method> <path> agent=<user agent>".
// Loop and live chunks are shown by size only.
'use strict';

const serverDir = process.argv[2];
if (!serverDir) {
  console.error('usage: session_server_probe.js <session-server folder> --cert FILE --key FILE [--host H] [--port P]');
  process.exit(2);
}
// The room service's requests, with the asking program, through the one http.createServer call the
// server makes for its plain-HTTP side.
const http = require('http');
const createHttpServer = http.createServer;
http.createServer = function (...args) {
  const handler = args[args.length - 1];
  if (typeof handler === 'function') {
    args[args.length - 1] = (req, res) => {
      console.log(`probe: http ${req.method} ${req.url} agent=${JSON.stringify(req.headers['user-agent'] || '')}`);
      return handler(req, res);
    };
  }
  return createHttpServer.apply(this, args);
};

function brief(args) {
  return JSON.stringify(args.map((a) => {
    if (Buffer.isBuffer(a)) return `<${a.length} bytes>`;
    if (typeof a === 'string' && a.length > 200) return `<${a.length} characters>`;
    return a;
  }));
}

require('./run_session_server').runSessionServer('session_server_probe', serverDir, process.argv.slice(3), (server) => {
  server.io.on('connection', (socket) => {
    socket.onAny((event, ...args) => console.log(`probe: in ${socket.id} ${event} ${brief(args)}`));
    socket.onAnyOutgoing((event, ...args) => console.log(`probe: out ${socket.id} ${event} ${brief(args)}`));
  });
});
