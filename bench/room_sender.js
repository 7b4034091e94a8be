// A second player in a running room, as bench/xruns.sh needs one: joins, sends "start", then sends one
// loop chunk (a bar of a sine, PCM) per bar of the room's default tempo, as a recording player would,
// until it is stopped. The app in the room records, sends its own parts and assembles this one's.
// Each bar is a take of its own (a new loop id). On SIGUSR1 the sine changes to the second frequency.
// usage: node room_sender.js <url> <room> [bpm 120] [beats per bar 8] [Hz 330] [Hz after SIGUSR1 550]
//        [sender id 777002]
'use strict';
const path = require('path');
const { io } = require(path.join(__dirname, '../tools/session-server/node_modules/socket.io-client'));

const [url, room, bpmText, beatsText, hzText, laterHzText, senderText] = process.argv.slice(2);
const bpm = Number(bpmText || 120), beatsPerBar = Number(beatsText || 8);
let hz = Number(hzText || 330);
const laterHz = Number(laterHzText || 550);
const senderId = Number(senderText || 777002);
const rate = 48000;
const barFrames = Math.round(60 / bpm * rate) * beatsPerBar;
const barMs = barFrames * 1000 / rate;

// The chunk wire format: a 64-byte little-endian header, then the interleaved float samples.
function pack(loopId, frames, startSample) {
  const header = Buffer.alloc(64);
  header.writeUInt32LE(0x4c4f4f50, 0);
  header.writeUInt32LE(5, 4);
  header.writeUInt32LE(senderId, 8);
  header.writeUInt32LE(loopId, 12);
  header.writeUInt32LE(rate, 16);
  header.writeUInt32LE(2, 20);           // channels
  header.writeUInt32LE(frames, 24);
  header.writeUInt32LE(0, 28);           // part index
  header.writeUInt32LE(1, 32);           // part count
  header.writeUInt32LE(0, 36);           // slot
  header.writeBigUInt64LE(BigInt(startSample), 40);
  header.writeUInt32LE(0, 48);           // PCM
  header.writeUInt32LE(0, 52);
  header.writeUInt32LE(0, 56);
  header.writeUInt32LE(0, 60);
  const samples = Buffer.alloc(frames * 2 * 4);
  for (let i = 0; i < frames; ++i) {
    const v = 0.2 * Math.sin(2 * Math.PI * hz * i / rate);
    samples.writeFloatLE(v, i * 8);
    samples.writeFloatLE(v, i * 8 + 4);
  }
  return Buffer.concat([header, samples]).toString('base64');
}

const socket = io(url, { transports: ['websocket'], rejectUnauthorized: false });
socket.on('connect_error', (e) => { console.error('room sender: connect failed', e.message); });
let loopId = 0, timer = null;
// The app's own parts, relayed by the server: proof that it records and sends.
for (const event of ['loop_chunk_b64', 'loop_chunk'])
  socket.on(event, (payload) => {
    const bytes = typeof payload === 'string' ? Buffer.from(payload.slice(0, 24), 'base64') : payload;
    if (bytes.length >= 12 && bytes.readUInt32LE(8) !== senderId) console.log('room sender: part received');
  });
socket.on('connect', () => {
  socket.emit('join', { room, senderId, clientId: 'b3nc4', nickname: 'Bench' });
  setTimeout(() => {
    socket.emit('control_chunk', room, { senderId, type: 'start' });
    console.log(`room sender: start sent, one ${barFrames}-frame chunk every ${barMs} ms`);
    // The first part leaves at the end of the first bar, as a recording player's would.
    const t0 = Date.now();
    const next = () => {
      ++loopId;
      socket.emit('loop_chunk_b64', room, pack(loopId, barFrames, (loopId - 1) * barFrames));
      console.log(`room sender: loop ${loopId} sent (${hz} Hz)`);
      timer = setTimeout(next, Math.max(0, t0 + (loopId + 1) * barMs - Date.now()));
    };
    timer = setTimeout(next, barMs);
  }, 500);
});
const stop = () => { clearTimeout(timer); socket.close(); process.exit(0); };
process.on('SIGUSR1', () => { hz = laterHz; });
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
