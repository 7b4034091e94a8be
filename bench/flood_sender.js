// A player that floods a room at full speed: large PCM chunks, decode bombs, many small chunks and
// long parts of loops, as Base64 text, then waits until the server has relayed everything. Used by
// bench/flood_memory.sh and the whole-app check of the remote-loop store.
// usage: node flood_sender.js <url> <room> <large chunks> <bombs> <small chunks> [long parts] [claimed ids]
// Long parts: well-formed Opus parts of 120 s of silence each (20 ms packets of 3 bytes, as the app's
// own encoder codes silence), parts of one 512-part loop from each of the claimed sender ids (default
// four, none of them the id this sender joined with), taking turns.
'use strict';
const path = require('path');
const { io } = require(path.join(__dirname, '../tools/session-server/node_modules/socket.io-client'));

const [url, room, largeCount, bombCount, smallCount, longCount = '0', idsText = '4'] = process.argv.slice(2);
const claimedIds = Math.max(1, Number(idsText));
const senderId = 777001;

// The chunk wire format: a 64-byte little-endian header, then Opus packet sizes and data, or floats.
function pack({ sender = senderId, loop = 9, rate = 48000, frames, part, count = part + 1, codec = 0, frameMs = 0,
                sizes = [], opus = Buffer.alloc(0), samples = null }) {
  const header = Buffer.alloc(64);
  header.writeUInt32LE(0x4c4f4f50, 0);
  header.writeUInt32LE(5, 4);
  header.writeUInt32LE(sender, 8);
  header.writeUInt32LE(loop, 12);
  header.writeUInt32LE(rate, 16);
  header.writeUInt32LE(2, 20);           // channels
  header.writeUInt32LE(frames, 24);
  header.writeUInt32LE(part, 28);
  header.writeUInt32LE(count, 32);       // part count
  header.writeUInt32LE(0, 36);           // slot
  header.writeBigUInt64LE(0n, 40);
  header.writeUInt32LE(codec, 48);
  header.writeUInt32LE(frameMs, 52);
  header.writeUInt32LE(sizes.length, 56);
  header.writeUInt32LE(opus.length, 60);
  if (codec === 1) {
    const s = Buffer.alloc(sizes.length * 2);
    sizes.forEach((v, i) => s.writeUInt16LE(v, i * 2));
    return Buffer.concat([header, s, opus]).toString('base64');
  }
  return Buffer.concat([header, samples]).toString('base64');
}

function pcm(frames) {
  const b = Buffer.alloc(frames * 2 * 4);
  for (let i = 0; i < frames * 2; ++i) b.writeFloatLE(0.25 * Math.sin(i * 0.01), i * 4);
  return b;
}

const large = pack({ frames: 480000, part: 0, samples: pcm(480000) });            // 10 s, 3.8 MB
const bomb = pack({ frames: 0, part: 1, codec: 1, frameMs: 120, sizes: new Array(2913).fill(2),
                    opus: Buffer.alloc(2913 * 2, 0xfb) });                         // claims 2^25 values
const small = pack({ frames: 960, part: 2, samples: pcm(960) });
// 120 s of stereo silence: 6000 packets of 20 ms.
const silence = Buffer.from([0xfc, 0xff, 0xfe]);
const longParts = [];
for (let k = 0; k < Number(longCount); ++k)
  longParts.push(pack({ sender: 777101 + (k % claimedIds), loop: 1, frames: 120 * 48000, part: Math.floor(k / claimedIds), count: 512,
                        codec: 1, frameMs: 20, sizes: new Array(6000).fill(3), opus: Buffer.concat(new Array(6000).fill(silence)) }));

const socket = io(url, { transports: ['websocket'], rejectUnauthorized: false, reconnection: false });
let finished = false;
socket.on('connect_error', (e) => { console.error('flood: connect failed', e.message); process.exit(1); });
socket.on('disconnect', (reason) => {
  if (!finished) { console.error(`flood: dropped by the server (${reason}) before the flood was through`); process.exit(1); }
});

// Sends in bursts at full speed; between bursts one round trip through the server, so the server has
// taken everything sent so far and this sender's own answers to pings never wait behind more than a
// burst.
function roundTrip() { return new Promise((resolve) => { socket.once('test:info', resolve); socket.emit('test:info'); }); }
async function flood() {
  const start = Date.now();
  const plan = [[[large], Number(largeCount)], [[bomb], Number(bombCount)], [[small], Number(smallCount)],
                [longParts, longParts.length]];
  let bytes = 0;
  for (const [texts, count] of plan) {
    if (count === 0) continue;
    const burst = Math.max(1, Math.floor((40 << 20) / texts[0].length));   // about 40 MB a burst
    for (let sent = 0; sent < count;) {
      const n = Math.min(burst, count - sent);
      for (let i = 0; i < n; ++i) {
        const text = texts[(sent + i) % texts.length];
        socket.emit('loop_chunk_b64', room, text);
        bytes += text.length;
      }
      sent += n;
      await roundTrip();
    }
  }
  finished = true;
  console.log(`flood: sent ${largeCount} large (${(large.length / 1e6).toFixed(1)} MB each as text), ${bombCount} bombs, `
              + `${smallCount} small, ${longParts.length} long parts under ${Math.min(claimedIds, longParts.length)} claimed ids`
              + (longParts.length ? ` (${(longParts[0].length / 1e3).toFixed(1)} kB each as text)` : '')
              + `: ${(bytes / 1e6).toFixed(2)} MB of text in ${Date.now() - start} ms`);
  socket.close();
  process.exit(0);
}
socket.on('connect', () => {
  socket.emit('join', { room, senderId, clientId: 'f100d', nickname: 'Flood' });
  setTimeout(flood, 500);
});
