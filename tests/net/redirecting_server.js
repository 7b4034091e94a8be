#!/usr/bin/env node
// An HTTPS server for the HTTP request's tests: a request to a path beginning "/landing" gets a small
// JSON room list, one to "/stay" a 307 redirect to "/landing" on this server, one to "/trickle" a 302
// redirect to "/landing" whose body of --trickle-bytes comes at 240 bytes a second (24 every 100 ms,
// on a connection kept open, so the client reads it all before it follows), and any other a 307
// redirect to the --location URL.
// Prints "port=N" once it listens (port 0 picks one), and "trickling" as each trickle begins.
//
//   --port N             port to listen on
//   --cert F --key F     the TLS certificate and key
//   --location URL       where the other redirects point
//   --trickle-bytes N    the length of the trickled body (1200: five seconds)
// The session server's other options (--host, --test-hooks) are accepted; it listens on 127.0.0.1 only.
'use strict';
const fs = require('fs');
const https = require('https');

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const opts = { port: Number(option('--port', 0)), cert: option('--cert'), key: option('--key'),
  location: option('--location', '/landing'), trickleBytes: Number(option('--trickle-bytes', 1200)) };

const server = https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) }, (req, res) => {
  req.resume();
  req.on('end', () => {
    if (req.url.startsWith('/trickle')) {
      res.writeHead(302, { Location: '/landing', 'Content-Type': 'text/plain', 'Content-Length': opts.trickleBytes });
      res.flushHeaders();
      console.log('trickling');
      let sent = 0;
      const timer = setInterval(() => {
        const n = Math.min(24, opts.trickleBytes - sent);
        res.write('.'.repeat(n));
        sent += n;
        if (sent >= opts.trickleBytes) {
          clearInterval(timer);
          res.end();
        }
      }, 100);
      res.on('close', () => clearInterval(timer));
    } else if (req.url.startsWith('/landing')) {
      const body = JSON.stringify({ rooms: ['landed'] });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    } else {
      res.writeHead(307, { Location: req.url.startsWith('/stay') ? '/landing' : opts.location, 'Content-Length': 0 });
      res.end();
    }
  });
});
server.listen(opts.port, '127.0.0.1', () => console.log('port=' + server.address().port));
