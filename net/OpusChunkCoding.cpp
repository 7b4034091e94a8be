/*
 * Converts loop chunks between raw float audio and Opus packets, and resamples them to and from 48
 * kHz by linear interpolation. On the way out, a chunk passes through resampleChunkTo48k and then
 * encodeOpusChunk, which cuts it into 20 ms packets with a cached encoder. On the way in,
 * decodeOpusChunk validates the peer's numbers first and then decodes with a per-sender decoder
 * taken from a bounded least-recently-used map. Encoders and decoders are rebuilt whenever rate,
 * channel count or frame size change. OpusChunkCoders keeps separate loop and live sets, each
 * behind its own mutex.
 */
#include "net/OpusChunkCoding.h"

#include "net/ChunkValidation.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <type_traits>

namespace korvalune
{

// These asserts tie the header's constants to libopus: the application value must equal libopus's
// own, and 48000 x 20 / 1000 must give the 960 frames per packet that the header states.
static_assert (kOpusApplicationAudio == OPUS_APPLICATION_AUDIO);
static_assert (kOpusFrameSize == int (kOpusSampleRate * kOpusFrameMs / 1000));

namespace
{
    // Every field but the samples, so that coding does not copy audio it is about to replace.
    void copyAllButSamples (const LoopChunk& from, LoopChunk& to)
    {
        // Copying onto itself is skipped, so resampleChunkTo48k can pass one record as both in and
        // out.
        if (&from == &to)
            return;
        to.room = from.room;
        to.senderId = from.senderId;
        to.loopId = from.loopId;
        to.partIndex = from.partIndex;
        to.partCount = from.partCount;
        to.slot = from.slot;
        to.sampleRate = from.sampleRate;
        to.channels = from.channels;
        to.frames = from.frames;
        to.startSample = from.startSample;
        to.codec = from.codec;
        to.frameMs = from.frameMs;
        to.opusPacketSizes = from.opusPacketSizes;
        to.opusData = from.opusData;
    }
}

//==============================================================================
std::uint64_t resampledFrameCount (std::uint32_t srcRate, std::uint32_t dstRate, std::uint32_t frames) noexcept
{
    // A zero or equal rate means no conversion, which matches the plain copy resampleLinear makes
    // in that case.
    if (srcRate == 0 || dstRate == 0 || srcRate == dstRate)
        return frames;
    // Example: 441 frames from 44100 to 48000 give 48000 / 44100 x 441 = 480. Results at or past
    // 4294967295 return 0, the failure value, because the count must fit the 32-bit frames field.
    const double wanted = (double (dstRate) / double (srcRate)) * double (frames);
    if (! (wanted < 4294967295.0))
        return 0;
    const auto rounded = std::llround (wanted);
    // The count never drops below one frame: 1 frame taken from 48000 to 8000 gives 0.17, which
    // rounds to 0 and is returned as 1.
    return static_cast<std::uint64_t> (rounded <= 1 ? 1 : rounded);
}

bool resampleLinear (const std::vector<float>& in, std::uint32_t srcRate, std::uint32_t dstRate,
                     std::uint32_t channels, std::uint32_t frames,
                     std::vector<float>& out, std::uint32_t& outFrames)
{
    out.clear();
    outFrames = 0;

    if (channels == 0 || frames == 0 || in.empty())
        return false;

    // A peer's chunk may claim more frames than it carries.
    if (std::uint64_t (frames) * channels > in.size())
        return false;

    // The copy path skips the kMaxResampleOutputSamples check because it makes no more values than
    // in already holds.
    if (srcRate == 0 || dstRate == 0 || srcRate == dstRate)
    {
        out = in;
        outFrames = frames;
        return true;
    }

    const auto counted = resampledFrameCount (srcRate, dstRate, frames);
    if (counted == 0)
        return false;
    const auto n = static_cast<std::uint32_t> (counted);

    // The cap is checked before the resize, so a large rate ratio is refused instead of allocated.
    if (std::uint64_t (n) * channels > kMaxResampleOutputSamples)
        return false;

    out.resize (std::size_t (n) * channels);
    outFrames = n;

    // Output frame i lies at source position i * srcRate / dstRate. It is kept as a whole frame and a
    // phase, the remainder in units of gcd (srcRate, dstRate), in integers: no division, rounding or
    // clamping of a double per frame. For the usual rates (44.1 to 48 kHz: 160 phases) the fractions
    // come from a table, computed as the loop would compute them. Past the last source frame both
    // neighbours are the last frame.
    const float* src = in.data();
    float* dst = out.data();
    const std::uint64_t last = std::uint64_t (frames) - 1;
    // Example for 44100 to 48000: unit 300, phases 160, stepWhole 0, stepPhase 147. Output frame 1
    // sits at phase 147, a fraction of 147 x 300 / 48000 = 0.91875. Frame 2 reaches phase 294,
    // which wraps to 134 and carries whole to 1, giving source position 1.8375.
    const std::uint64_t unit = std::gcd (srcRate, dstRate);
    const std::uint64_t phases = dstRate / unit;
    const std::uint64_t stepWhole = srcRate / dstRate;
    const std::uint64_t stepPhase = (srcRate % dstRate) / unit;
    const double dr = dstRate;

    float fractionTable[512];
    // The table serves rate pairs with up to 512 phases. Other pairs compute each fraction inline
    // with the same formula, so both paths give identical values.
    const bool tabled = phases <= std::size (fractionTable);
    if (tabled)
        for (std::uint64_t k = 0; k < phases; ++k)
            fractionTable[k] = static_cast<float> (double (k * unit) / dr);

    // The lambda is instantiated with compile-time counts for 1 and 2 channels, so the inner loop
    // has a constant bound; any other count passes the runtime value.
    auto interpolate = [&] (auto channelCount) {
        std::uint64_t whole = 0, phase = 0;
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // Clamping both neighbours to last keeps every read inside the frames x channels
            // values checked above. This matters when the rounded output count places the final
            // positions beyond the last source frame.
            const std::uint64_t i0 = std::min (whole, last);
            const std::uint64_t i1 = std::min (i0 + 1, last);
            const float frac = tabled ? fractionTable[phase] : static_cast<float> (double (phase * unit) / dr);

            const float* a = src + std::size_t (i0) * channelCount;
            const float* b = src + std::size_t (i1) * channelCount;
            float* o = dst + std::size_t (i) * channelCount;
            for (std::uint32_t c = 0; c < channelCount; ++c)
                o[c] = a[c] + (b[c] - a[c]) * frac;

            whole += stepWhole;
            phase += stepPhase;
            // One subtraction per step is enough: stepPhase is (srcRate % dstRate) / unit, which
            // is always below dstRate / unit = phases.
            if (phase >= phases)
            {
                phase -= phases;
                ++whole;
            }
        }
    };
    if (channels == 2)
        interpolate (std::integral_constant<std::uint32_t, 2>());
    else if (channels == 1)
        interpolate (std::integral_constant<std::uint32_t, 1>());
    else
        interpolate (channels);

    return true;
}

bool resampleChunkTo48k (const LoopChunk& in, LoopChunk& out)
{
    // Only mono and stereo pass, matching what encodeOpusChunk accepts.
    if ((in.channels != 1 && in.channels != 2) || in.frames == 0 || in.samples.empty())
        return false;

    if (in.sampleRate == kOpusSampleRate)
    {
        // At the same rate the record is copied whole, or left as it is when in and out are one
        // record.
        if (&in != &out)
            out = in;
        return true;
    }

    if (in.sampleRate == 0)
        return false;

    std::vector<float> resampled;
    std::uint32_t resampledFrames = 0;
    if (! resampleLinear (in.samples, in.sampleRate, kOpusSampleRate, in.channels, in.frames, resampled, resampledFrames))
        return false;

    // startSample is scaled with the old rate before the assignments below overwrite sampleRate,
    // which would otherwise corrupt the result when in and out are one record. Example: 44100 at
    // 44100 Hz becomes 48000. Values of 9e18 or more saturate to the largest 64-bit count instead
    // of reaching llround.
    const double start = double (in.startSample) * double (kOpusSampleRate) / double (in.sampleRate);
    const std::uint64_t scaledStart = start < 9.0e18 ? static_cast<std::uint64_t> (std::llround (start))
                                                     : ~std::uint64_t (0);

    copyAllButSamples (in, out);
    out.sampleRate = kOpusSampleRate;
    out.frames = resampledFrames;
    out.startSample = scaledStart;
    out.samples = std::move (resampled);
    return true;
}

//==============================================================================
void OpusEncoderState::destroy() noexcept
{
    // The fields are zeroed so the state matches no configuration and the next encode builds a new
    // encoder; bitrate is left as it is.
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
    encoder = nullptr;
    sampleRate = channels = frameSize = 0;
}

void OpusDecoderState::destroy() noexcept
{
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);
    decoder = nullptr;
    sampleRate = channels = frameSize = 0;
}

// The source's pointer is nulled so its destructor does not free the decoder this object now owns.
// OpusDecoderMap's list depends on this move when it creates an entry from a temporary.
OpusDecoderState::OpusDecoderState (OpusDecoderState&& other) noexcept
    : decoder (std::exchange (other.decoder, nullptr)),
      sampleRate (other.sampleRate),
      channels (other.channels),
      frameSize (other.frameSize)
{
}

OpusDecoderState& OpusDecoderState::operator= (OpusDecoderState&& other) noexcept
{
    // The self check keeps destroy from freeing the very decoder that is about to be taken over.
    if (this != &other)
    {
        destroy();
        decoder = std::exchange (other.decoder, nullptr);
        sampleRate = other.sampleRate;
        channels = other.channels;
        frameSize = other.frameSize;
    }
    return *this;
}

//==============================================================================
OpusDecoderMap::OpusDecoderMap (std::size_t capacity)
    : maxEntries (std::max<std::size_t> (capacity, 1))
{
}

OpusDecoderState& OpusDecoderMap::entryFor (std::uint32_t senderId)
{
    if (auto it = index.find (senderId); it != index.end())
    {
        // splice moves the hit to the front without invalidating the iterator stored in index, so
        // the index entry stays valid.
        entries.splice (entries.begin(), entries, it->second);
        return it->second->second;
    }

    // At capacity, the back of the list, the least recently used sender, is dropped. Popping it
    // destroys its decoder through OpusDecoderState's destructor.
    if (index.size() >= maxEntries)
    {
        index.erase (entries.back().first);
        entries.pop_back();
    }

    entries.emplace_front (senderId, OpusDecoderState {});
    index.emplace (senderId, entries.begin());
    return entries.front().second;
}

const OpusDecoderState* OpusDecoderMap::find (std::uint32_t senderId) const
{
    auto it = index.find (senderId);
    return it != index.end() ? &it->second->second : nullptr;
}

void OpusDecoderMap::clear()
{
    index.clear();
    entries.clear();
}

//==============================================================================
bool encodeOpusChunk (OpusEncoderState& state, const LoopChunk& in, LoopChunk& out)
{
    const std::uint32_t channels = in.channels;
    // The chunk must already be at 48 kHz; resampleChunkTo48k brings other rates there.
    if ((channels != 1 && channels != 2) || in.sampleRate != kOpusSampleRate)
        return false;

    const std::uint64_t frames = in.frames;
    // Chunks that claim more frames than they carry are refused, so the memcpy below never reads
    // past in.samples.
    if (frames * channels > in.samples.size())
        return false;

    const int frameSize = int (kOpusSampleRate * kOpusFrameMs / 1000);

    // The cached encoder is reused only when rate, channels and frame size all match, so a switch
    // between mono and stereo builds a new one.
    if (state.encoder == nullptr || state.sampleRate != int (kOpusSampleRate)
        || state.channels != int (channels) || state.frameSize != frameSize)
    {
        state.destroy();

        int error = OPUS_OK;
        auto* encoder = opus_encoder_create (int (kOpusSampleRate), int (channels), kOpusApplicationAudio, &error);
        if (encoder == nullptr || error != OPUS_OK)
        {
            if (encoder != nullptr)
                opus_encoder_destroy (encoder);
            return false;
        }

        // The bit rate comes from the state, so a value set on it before any encoder exists is
        // applied here and survives destroy.
        opus_encoder_ctl (encoder, OPUS_SET_BITRATE (state.bitrate));
        opus_encoder_ctl (encoder, OPUS_SET_COMPLEXITY (kOpusComplexity));
        state.encoder = encoder;
        state.sampleRate = int (kOpusSampleRate);
        state.channels = int (channels);
        state.frameSize = frameSize;
    }

    // Building into a local result leaves out untouched when a packet fails, and still works when
    // in and out are one record.
    LoopChunk result;
    copyAllButSamples (in, result);
    result.codec = ChunkCodec::Opus;
    result.frameMs = kOpusFrameMs;
    // copyAllButSamples also copied in's packet fields; they are emptied so that only the new
    // packets remain.
    result.opusPacketSizes.clear();
    result.opusData.clear();

    // The packet count rounds up. For example, 2000 frames make 3 packets of 960: the last holds
    // 80 real frames and 880 frames of silence. The 256 bytes per packet is only a reservation
    // estimate.
    const std::uint64_t packets = (frames + std::uint64_t (frameSize) - 1) / std::uint64_t (frameSize);
    result.opusPacketSizes.reserve (static_cast<std::size_t> (packets));
    result.opusData.reserve (static_cast<std::size_t> (packets * 256));

    unsigned char packet[kOpusMaxPacketBytes];
    std::vector<float> padded;

    for (std::uint64_t f = 0; f < frames; f += std::uint64_t (frameSize))
    {
        const float* source = in.samples.data() + f * channels;
        const std::uint64_t remaining = frames - f;

        if (remaining < std::uint64_t (frameSize))
        {
            padded.assign (std::size_t (frameSize) * channels, 0.0f);
            std::memcpy (padded.data(), source, std::size_t (remaining) * channels * sizeof (float));
            source = padded.data();
        }

        const int bytes = opus_encode_float (state.encoder, source, frameSize, packet, kOpusMaxPacketBytes);
        if (bytes <= 0)
            return false;

        // Each size fits 16 bits because a packet is at most kOpusMaxPacketBytes, which is 4000
        // bytes.
        result.opusPacketSizes.push_back (static_cast<std::uint16_t> (bytes));
        result.opusData.insert (result.opusData.end(), packet, packet + bytes);
    }

    out = std::move (result);
    return true;
}

bool decodeOpusChunk (OpusDecoderMap& decoders, LoopChunk& chunk, ChunkDefect* refused)
{
    // The buffer is sized from the peer's numbers: they are checked before anything is allocated.
    const auto defect = chunk.codec == ChunkCodec::Opus ? checkOpusChunkBeforeDecode (chunk) : ChunkDefect::NoPackets;
    // refused is written before any return, so when a later libopus call fails it still reads
    // None.
    if (refused != nullptr)
        *refused = defect;
    if (defect != ChunkDefect::None)
        return false;

    const std::uint32_t channels = chunk.channels;
    // frameSize follows the chunk's own frameMs, not the 20 ms this side encodes with: 20 ms gives
    // 960 frames and 60 ms gives 2880.
    const std::size_t frameSize = std::size_t (chunk.frameMs) * kOpusSampleRate / 1000;
    const std::size_t totalValues = frameSize * channels * chunk.opusPacketSizes.size();

    // Looking up the sender marks it as most recently used, and may evict another sender's
    // decoder.
    auto& entry = decoders.entryFor (chunk.senderId);

    // A change in the sender's channel count or packet duration replaces the decoder, which
    // discards the state it carried between packets.
    if (entry.decoder == nullptr || entry.sampleRate != int (kOpusSampleRate)
        || entry.channels != int (channels) || entry.frameSize != int (frameSize))
    {
        entry.destroy();

        int error = OPUS_OK;
        auto* decoder = opus_decoder_create (int (kOpusSampleRate), int (channels), &error);
        if (decoder == nullptr || error != OPUS_OK)
        {
            if (decoder != nullptr)
                opus_decoder_destroy (decoder);
            return false;
        }

        entry.decoder = decoder;
        entry.sampleRate = int (kOpusSampleRate);
        entry.channels = int (channels);
        entry.frameSize = int (frameSize);
    }

    const std::uint32_t headerFrames = chunk.frames;
    // Room for one packet at a time, so its values are set to zero while they are in the cache just
    // before the decoder writes them, not in one pass over the whole part beforehand.
    chunk.samples.clear();
    chunk.samples.reserve (totalValues);

    std::size_t decoded = 0;
    std::size_t offset = 0;
    for (const auto size : chunk.opusPacketSizes)
    {
        // Each packet gets a full frameSize slot. When libopus returns fewer frames, the next slot
        // starts right after them and overwrites the unused tail.
        chunk.samples.resize ((decoded + frameSize) * channels);
        const int got = opus_decode_float (entry.decoder, chunk.opusData.data() + offset, int (size),
                                           chunk.samples.data() + decoded * channels, int (frameSize), 0);
        if (got <= 0)
            return false;
        decoded += std::size_t (got);
        offset += size;
    }

    // The header count wins only when it is non-zero and smaller. Example: three 960-frame packets
    // decode to 2880 frames, and a header of 2000 trims the encoder's silence padding back to
    // 2000.
    if (headerFrames != 0 && headerFrames < decoded)
    {
        chunk.frames = headerFrames;
        chunk.samples.resize (std::size_t (headerFrames) * channels);
    }
    else
    {
        // decoded is at most the longest part, so it fits the 32-bit field. Packets shorter than frameMs
        // leave unused room at the end; it is cut so that samples match frames.
        chunk.frames = static_cast<std::uint32_t> (decoded);
        chunk.samples.resize (decoded * channels);
    }

    return true;
}

//==============================================================================
bool OpusChunkCoders::encodeOpusChunk (const LoopChunk& in, LoopChunk& out, bool live)
{
    if ((in.channels != 1 && in.channels != 2) || in.sampleRate != kOpusSampleRate)
        return false;

    // live picks both the mutex and the encoder, so each path's encoder is only touched under its
    // own mutex; refused formats return before locking.
    std::lock_guard<std::mutex> lock (live ? liveCoderMutex : loopCoderMutex);
    return korvalune::encodeOpusChunk (live ? liveEncoder : loopEncoder, in, out);
}

bool OpusChunkCoders::decodeOpusChunk (LoopChunk& chunk, bool live, ChunkDefect* refused)
{
    std::lock_guard<std::mutex> lock (live ? liveCoderMutex : loopCoderMutex);
    return korvalune::decodeOpusChunk (live ? liveDecoders : loopDecoders, chunk, refused);
}

void OpusChunkCoders::clearOpusCoders()
{
    // Both paths are cleared in one step, so both mutexes are held at once.
    std::scoped_lock lock (loopCoderMutex, liveCoderMutex);   // deadlock-free multiple lock
    loopEncoder.destroy();
    liveEncoder.destroy();
    loopDecoders.clear();
    liveDecoders.clear();
}

std::size_t OpusChunkCoders::decoderCount (bool live)
{
    std::lock_guard<std::mutex> lock (live ? liveCoderMutex : loopCoderMutex);
    return (live ? liveDecoders : loopDecoders).size();
}

bool OpusChunkCoders::hasEncoder (bool live)
{
    std::lock_guard<std::mutex> lock (live ? liveCoderMutex : loopCoderMutex);
    return (live ? liveEncoder : loopEncoder).encoder != nullptr;
}

} // namespace korvalune
