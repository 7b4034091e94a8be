#!/usr/bin/env node
// What a whole-app test's recording (16-bit WAV from jack_rec) holds, by the share of its energy at one
// frequency (Goertzel), taken as the median over 100 ms windows: a block that the unprivileged JACK
// clients skip under load turns the tone's phase in one window, not in most, while a block the app lost
// would leave many windows without the tone or silent.
//   tone.js share <wav> <Hz>   -> "share=S rms=R" over the whole recording
//   tone.js peak <wav>         -> "rms=R peak=F share=S lowest_window_share=L" over the last 2 s, at
//                                 the strongest frequency from 50 Hz to 4 kHz
'use strict';
const fs = require('fs');

const [mode, file, hz] = process.argv.slice(2);
const b = fs.readFileSync(file);
let pos = 12, fmt = null, data = null;
while (pos + 8 <= b.length) {
  const id = b.toString('ascii', pos, pos + 4), size = b.readUInt32LE(pos + 4);
  if (id === 'fmt ') fmt = { channels: b.readUInt16LE(pos + 10), rate: b.readUInt32LE(pos + 12), bits: b.readUInt16LE(pos + 22) };
  if (id === 'data') data = b.subarray(pos + 8, pos + 8 + size);
  pos += 8 + size + (size & 1);
}
if (!fmt || !data || fmt.bits !== 16) {
  console.log(mode === 'share' ? 'share=0 rms=0 unreadable' : 'unreadable');
  process.exit(0);
}
const n = Math.floor(data.length / (2 * fmt.channels));
const x = new Float64Array(n);
for (let i = 0; i < n; i++) x[i] = data.readInt16LE(i * 2 * fmt.channels) / 32768;

const energyOf = (from, to) => { let e = 0; for (let i = from; i < to; i++) e += x[i] * x[i]; return e; };
// The share of the energy of x[from, to) at f.
const shareOf = (f, from, to) => {
  const energy = energyOf(from, to), c = 2 * Math.cos(2 * Math.PI * f / fmt.rate);
  let s1 = 0, s2 = 0;
  for (let i = from; i < to; i++) { const s0 = x[i] + c * s1 - s2; s2 = s1; s1 = s0; }
  return energy > 0 ? (2 * (s1 * s1 + s2 * s2 - c * s1 * s2) / (to - from)) / energy : 0;
};
// The shares of f in the 100 ms windows of x[from, n), lowest first.
const windowShares = (f, from) => {
  const window = Math.round(fmt.rate / 10), shares = [];
  for (let i = from; i + window <= n; i += window) shares.push(shareOf(f, i, i + window));
  return shares.sort((p, q) => p - q);
};
const median = (s) => (s.length ? s[Math.floor(s.length / 2)] : 0);
const rms = (from) => Math.sqrt(energyOf(from, n) / Math.max(1, n - from)).toFixed(4);

if (mode === 'share') {
  console.log(`share=${median(windowShares(Number(hz), 0)).toFixed(3)} rms=${rms(0)}`);
} else {
  const from = Math.max(0, n - 2 * fmt.rate);
  let best = 0, bestF = 0;
  for (let f = 50; f <= 4000; f += 1) { const s = shareOf(f, from, n); if (s > best) { best = s; bestF = f; } }
  // A scan step of 1 Hz may miss the exact frequency: the best of +-2 Hz around the peak.
  let peak = bestF; best = 0;
  for (let f = bestF - 2; f <= bestF + 2; f += 0.25) { const s = shareOf(f, from, n); if (s > best) { best = s; peak = f; } }
  const shares = windowShares(peak, from);
  console.log(`rms=${rms(from)} peak=${peak} share=${median(shares).toFixed(3)} lowest_window_share=${(shares[0] || 0).toFixed(3)}`);
}
