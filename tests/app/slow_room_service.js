#!/usr/bin/env node
// The local session server for the test of quitting with room-service requests in flight: the same
// server module that scripts/session-server.sh runs (so the app connects and stays on it), except that
// its room service over TLS never finishes an answer: every request gets a redirect whose body of a
// gigabyte comes in pieces of 4 KB every 5 ms. A client reads a redirect's body whole before it follows,
// so the request is held, and its thread is busy decrypting all the while.
//   slow_room_service.js <session-server folder> --cert FILE --key FILE [--host H] [--port P]
// Prints "session-server listening host=H port=N" once it listens and "request METHOD URL" for each
// room-service request.
'use strict';

const serverDir = process.argv[2];
if (!serverDir) {
  console.error('usage: slow_room_service.js <session-server folder> --cert FILE --key FILE [--host H] [--port P]');
  process.exit(2);
}
// The room service's handler, in the one https.createServer call the server makes; socket.io takes its
// own requests before they reach it.
const https = require('https');
const createHttpsServer = https.createServer;
https.createServer = function (...args) {
  if (typeof args[args.length - 1] === 'function') {
    args[args.length - 1] = (req, res) => {
      console.log(`request ${req.method} ${req.url}`);
      req.resume();
      res.writeHead(302, { Location: '/sessions', 'Content-Type': 'text/plain', 'Content-Length': 1 << 30 });
      const piece = Buffer.alloc(4096, '.');
      const timer = setInterval(() => res.write(piece), 5);
      res.on('close', () => clearInterval(timer));
    };
  }
  return createHttpsServer.apply(this, args);
};

require('./run_session_server').runSessionServer('slow_room_service', serverDir, process.argv.slice(3));
