// The sound layer on a real OpenAL device (whatever the machine offers, else the loopback device):
// decoding from memory, the shared buffer cache, starts of every input kind, the seek rule and the
// end of generated streams, observed through the records and the trace messages.
#include <gtest/gtest.h>
#include <physfs.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <AL/al.h>
#include "audio/audio.h"
#include "audio/audio_decode.h"
#include "engine/cvar.h"
#include "engine/log.h"

namespace {

// Two-byte little-endian field, low byte first: le16(0x0102) gives the bytes 0x02 then 0x01, the
// order WAV headers use.
std::string le16(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }
// Four-byte little-endian field made of two le16 halves, low half first.
std::string le32(uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); }

// A WAV file: format tag 1 (PCM) or 3 (float), data bytes as given.
std::string wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t data_bytes)
{
    // Bytes per frame: 2 channels at 16 bits give 4, and the byte-rate field below is rate times
    // this.
    uint16_t block = uint16_t(channels * bits / 8);
    // The 16-byte fmt chunk body: tag, channels, rate, byte rate, block align, bits per sample.
    std::string fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
    // Silent samples: unsigned 8-bit PCM centres on 0x80, so only that format gets 0x80 bytes;
    // every other format here gets zero bytes.
    std::string data(data_bytes, tag == 1 && bits == 8 ? char(0x80) : '\0');
    // The RIFF size counts everything after its own field: "WAVE" (4), the fmt header (8) and
    // body, the data header (8) and body. With a 16-byte fmt body and 800 data bytes that is 836.
    // The header comes to 44 bytes, and the data length field sits at byte offset 40.
    return "RIFF" + le32(uint32_t(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" + "fmt " + le32(uint32_t(fmt.size())) +
           fmt + "data" + le32(uint32_t(data.size())) + data;
}

// Reads the whole file as raw bytes; callers treat an empty result as a failure.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Half a second of a 440 Hz mono tone at 44100 Hz, encoded by oggenc or lame.
std::string encoded_tone(const std::filesystem::path& dir, const char* kind)
{
    // Both the synthesized WAV and the encoded output live in the given directory, and the
    // output's extension is the kind.
    std::string src = (dir / "tone.wav").string(), out = (dir / (std::string("tone.") + kind)).string();
    // 0.5 s at 44100 Hz is 22050 mono 16-bit samples, the count the OGG and MP3 size checks build
    // on. Paths are single-quoted for the shell, and the encoder runs only if sox succeeds.
    std::string cmd = "sox -n -r 44100 -c 1 -b 16 '" + src + "' synth 0.5 sine 440 && ";
    // Any kind other than "ogg" goes to lame.
    cmd += std::strcmp(kind, "ogg") == 0 ? "oggenc -Q -o '" + out + "' '" + src + "'"
                                         : "lame --quiet '" + src + "' '" + out + "'";
    // A non-zero status from the command chain, such as a missing tool or a failed encode, yields
    // an empty string, which the caller's ASSERT_FALSE(empty) reports.
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(out);
}

// One row of the decode table: the input, whether float output is allowed, and what audio_decode
// should answer and leave in its result, including the zeroed fields and AUDIO_FILE_NONE expected
// on a refusal.
struct DecodeCase {
    const char* name;
    std::string bytes;
    bool float_ok;
    bool decodes;
    AudioFileKind kind;
    uint32_t bits, channels, rate, size;
};

TEST(AudioDecode, DecodesByContentAndRefusesWhatCannotPlay)
{
    std::string text = "just some text, not a sound\n";
    std::string wav16 = wav(1, 2, 22050, 16, 4000);
    std::string long_data = wav16;
    // Offset 40 is the data chunk's length field (see wav), so the header now claims far more data
    // than the 4044-byte file holds.
    long_data.replace(40, 4, le32(0xd8d8d7cd));  // a data chunk of 3.6 GB declared in a small file
    std::vector<DecodeCase> cases = {
        {"8-bit mono WAV", wav(1, 1, 8000, 8, 800), true, true, AUDIO_FILE_WAV, 8, 1, 8000, 800},
        {"16-bit stereo WAV", wav16, true, true, AUDIO_FILE_WAV, 16, 2, 22050, 4000},
        {"float WAV with float support", wav(3, 1, 44100, 32, 400), true, true, AUDIO_FILE_WAV, 32, 1, 44100, 400},
        {"float WAV without float support", wav(3, 1, 44100, 32, 400), false, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
        {"three channels", wav(1, 3, 8000, 16, 600), true, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
        {"text", text, true, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
        {"cut-off WAV header", wav16.substr(0, 30), true, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
        {"data chunk longer than the file", long_data, true, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
        {"empty", "", true, false, AUDIO_FILE_NONE, 0, 0, 0, 0},
    };
    // Every case checks the return value and all five result fields, then frees the result,
    // refused ones included.
    for (const DecodeCase& c : cases) {
        AudioDecoded out;
        EXPECT_EQ(audio_decode(c.bytes.data(), c.bytes.size(), c.float_ok, &out), c.decodes) << c.name;
        EXPECT_EQ(out.kind, c.kind) << c.name;
        EXPECT_EQ(out.bits, c.bits) << c.name;
        EXPECT_EQ(out.channels, c.channels) << c.name;
        EXPECT_EQ(out.rate, c.rate) << c.name;
        EXPECT_EQ(out.size, c.size) << c.name;
        audio_decoded_free(&out);
    }
}

TEST(AudioDecode, OggAndMp3FromTheirEncoders)
{
    // mkdtemp rewrites the XXXXXX in place, so afterwards pattern names the created directory.
    char pattern[] = "/tmp/velmor-decode-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path dir(pattern);
    std::string ogg = encoded_tone(dir, "ogg"), mp3 = encoded_tone(dir, "mp3");
    // Both encodings are already in memory, so the directory is removed before an assertion can
    // return early and leave it behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(mp3.empty());

    AudioDecoded out;
    ASSERT_TRUE(audio_decode(ogg.data(), ogg.size(), true, &out));
    EXPECT_EQ(out.kind, AUDIO_FILE_OGG);
    EXPECT_EQ(out.bits, 16u);
    EXPECT_EQ(out.channels, 1u);
    EXPECT_EQ(out.rate, 44100u);
    // 22050 samples of 2 bytes each.
    EXPECT_EQ(out.size, 22050u * 2);  // Vorbis keeps the exact length
    audio_decoded_free(&out);

    // A comment header whose vendor length runs past its packet is refused before the decoder
    // would allocate and copy by it.
    size_t comment = ogg.find(std::string("\x03vorbis", 7));
    ASSERT_NE(comment, std::string::npos);
    std::string lying = ogg;
    lying.replace(comment + 7, 4, "\xff\xff\xff\xff");
    EXPECT_FALSE(audio_decode(lying.data(), lying.size(), true, &out));

    ASSERT_TRUE(audio_decode(mp3.data(), mp3.size(), true, &out));
    EXPECT_EQ(out.kind, AUDIO_FILE_MP3);
    // MP3 decodes to 32-bit float samples, so the size bounds below use 4 bytes per sample.
    EXPECT_EQ(out.bits, 32u);
    EXPECT_EQ(out.channels, 1u);
    EXPECT_EQ(out.rate, 44100u);
    // MP3 pads with the encoder's delay and whole frames of 1152 samples.
    EXPECT_GE(out.size, 22050u * 4);
    // At most three extra frames: (22050 + 3456) × 4 = 102024 bytes.
    EXPECT_LE(out.size, (22050u + 3 * 1152) * 4);
    audio_decoded_free(&out);

    EXPECT_FALSE(audio_decode(mp3.data(), mp3.size(), false, &out)) << "MP3 needs float support";
}

// Each test gets a fresh temporary directory that is both the PhysFS write directory and its mount
// root, so files made with write() reach the audio layer by relative path. Trace messages are
// collected in traces_.
class AudioLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmor-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // PhysFS must be initialized before the write directory is set and the directory is
        // mounted.
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 1), 0);
        ASSERT_TRUE(audio_init());
        // The static and generated inputs below pass float samples, so the whole fixture requires
        // float support.
        ASSERT_TRUE(audio_float_supported());
        // The hook is installed after audio_init, so traces_ holds only what the test body causes.
        audio_set_trace_hook(record, this);
    }

    void TearDown() override
    {
        // The hook is removed first, so nothing from audio_quit is recorded.
        audio_set_trace_hook(nullptr, nullptr);
        audio_quit();
        // Checked after every test: quitting must leave no live source and an empty buffer cache.
        EXPECT_EQ(audio_live_head(), nullptr);
        EXPECT_EQ(audio_buffer_cache(), nullptr);
        PHYSFS_deinit();
        std::filesystem::remove_all(dir_);
    }

    // Stored as "scope: message", the exact form that count_trace compares against.
    static void record(const char* scope, const char* message, void* user)
    {
        static_cast<AudioLayerTest*>(user)->traces_.push_back(std::string(scope) + ": " + message);
    }

    // Counts whole-line matches only; a line that merely contains the text does not count.
    int count_trace(const std::string& line) const
    {
        int n = 0;
        for (const std::string& t : traces_) n += t == line;
        return n;
    }

    // Parent directories are created first, so nested paths such as "sounds/a.wav" can be written.
    void write(const std::string& rel, const std::string& bytes)
    {
        std::filesystem::create_directories((std::filesystem::path(dir_) / rel).parent_path());
        std::ofstream(std::filesystem::path(dir_) / rel, std::ios::binary) << bytes;
    }

    // Builds a file source with unit gain and pitch; memset zeroes every other field.
    static AudioSource file(const char* path)
    {
        AudioSource d;
        std::memset(&d, 0, sizeof(d));
        d.input_type = AUDIO_INPUT_FILE;
        d.input = path;
        d.gain = d.pitch = 1.0f;
        return d;
    }

    // The helper stores a pointer into data, not a copy, and count is the number of floats across
    // all channels: 88200 floats at 2 channels and 44100 Hz make one second.
    static AudioSource samples(const std::vector<float>& data, uint32_t channels, uint32_t rate)
    {
        AudioSource d;
        std::memset(&d, 0, sizeof(d));
        d.input_type = AUDIO_INPUT_STATIC;
        d.input = data.data();
        d.data.samples.count = uint32_t(data.size());
        d.channels = channels;
        d.rate = rate;
        d.gain = d.pitch = 1.0f;
        return d;
    }

    std::string dir_;
    std::vector<std::string> traces_;
};

TEST_F(AudioLayerTest, SourcesOfOnePathShareOneCachedBuffer)
{
    // 16000 bytes of 16-bit mono is 8000 samples, one second at 8000 Hz, hence length 1.0.
    write("sounds/a.wav", wav(1, 1, 8000, 16, 16000));
    AudioSource d = file("sounds/a.wav");
    AudioSource* one = audio_play_source(&d, 1.0f);
    AudioSource* two = audio_play_source(&d, 1.0f);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->data.buffer, two->data.buffer);
    EXPECT_EQ(one->data.buffer->refcount, 2);
    EXPECT_FLOAT_EQ(one->length, 1.0f);
    // Each load trace appears once: the second play reused the cached buffer instead of decoding
    // again.
    EXPECT_EQ(count_trace("cachenew_buffer: Load new audio file:"), 1);
    EXPECT_EQ(count_trace("cachenew_buffer: Loaded a .wav file"), 1);
    // The newest source becomes the list head and links back to the older one through prev.
    EXPECT_EQ(audio_live_head(), two);
    EXPECT_EQ(two->prev, one);
    EXPECT_NE(audio_source_lookup(one->handle), nullptr);
    uint64_t handle = one->handle;
    audio_stop_source(one);
    audio_stop_source(two);
    EXPECT_EQ(audio_source_lookup(handle), nullptr);
    // Stopping both sources brings the refcount to zero, yet the buffer stays cached as the only
    // entry.
    const AudioBuffer* cached = audio_buffer_cache();
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(cached->path, "sounds/a.wav");
    EXPECT_EQ(cached->refcount, 0);
    EXPECT_EQ(cached->next, nullptr);
}

// A failed decode is not cached: the second play decodes again, logs the same two traces, and the
// cache stays empty.
TEST_F(AudioLayerTest, UndecodableFileFailsAndIsTriedAgain)
{
    write("t.wav", "not a sound");
    AudioSource d = file("t.wav");
    EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr);
    EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr);
    EXPECT_EQ(count_trace("cachenew_buffer: Unsupported or corrupted audio file."), 2);
    EXPECT_EQ(count_trace("audio_play_source: get_buffer failed!"), 2);
    EXPECT_EQ(audio_buffer_cache(), nullptr);
}

TEST_F(AudioLayerTest, HighSampleRateWavLogsWithItsDirectoryAndPlays)
{
    // Logging is kept off stdout and started here, so pending entries can be taken after each
    // play; this test alone shuts log and cvar down again.
    cvar_set("log.stdout", "false");
    ASSERT_EQ(log_start(), 1);
    struct Case {
        const char* path;
        const char* command;
    };
    // The error must name the file with its directory, and the suggested ffmpeg command must write
    // its output into that same directory.
    for (Case c : {Case{"sounds/hi.wav", "ffmpeg -i sounds/hi.wav -ar 44100 sounds/output.wav"},
                   Case{"hi.wav", "ffmpeg -i hi.wav -ar 44100 output.wav"}}) {
        // A 48000 Hz file triggers the sample-rate error, yet the play must still succeed.
        write(c.path, wav(1, 1, 48000, 16, 960));
        AudioSource d = file(c.path);
        AudioSource* s = audio_play_source(&d, 1.0f);
        EXPECT_NE(s, nullptr) << c.path;
        std::string logged;
        LogEntry* list = log_take_pending();
        for (LogEntry* e = list; e; e = e->next) {
            // Only entries at level 4 are gathered for the checks.
            if (e->level == 4) logged += e->message;
        }
        log_free_entries(list);
        EXPECT_NE(logged.find(std::string("* ERROR: Invalid sample rate for =") + c.path + "=."), std::string::npos);
        EXPECT_NE(logged.find("has a sample rate of 48000Hz"), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.command), std::string::npos) << logged;
    }
    log_shutdown();
    cvar_shutdown();
}

TEST_F(AudioLayerTest, StaticLengthAndTheSeekRule)
{
    std::vector<float> stereo(2 * 44100, 0.0f);
    AudioSource d = samples(stereo, 2, 44100);
    AudioSource* s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->length, 1.0f);
    EXPECT_EQ(count_trace("audio_play_source: static procedural audio"), 1);

    std::vector<float> ten(80000, 0.0f);  // 10 s at 8000 Hz
    struct Case {
        float playtime;
        uint32_t looping;
        float applied;
        int ends;  // on update; a start at the end waits there unplayed instead
    };
    // A time inside the range seeks there. 12 s past the 10 s end clamps to 10 and ends on update.
    // Looping turns a past-end time into 0. A negative time goes to 0. Exactly 10 behaves like
    // past the end.
    for (Case c : {Case{2.5f, 0, 2.5f, 0}, Case{12.0f, 0, 10.0f, 1}, Case{12.0f, 1, 0.0f, 0}, Case{-1.0f, 0, 0.0f, 0},
                   Case{10.0f, 0, 10.0f, 1}}) {
        AudioSource sd = samples(ten, 1, 8000);
        sd.playtime = c.playtime;
        sd.looping = c.looping;
        sd.applied_playtime = 0.5f;  // differs from every case: the start seeks
        AudioSource* src = audio_play_source(&sd, 1.0f);
        ASSERT_NE(src, nullptr);
        EXPECT_FLOAT_EQ(src->applied_playtime, c.applied) << c.playtime << " looping " << c.looping;
        EXPECT_EQ(src->finished, 0) << c.playtime << " looping " << c.looping;
        // A running source seeks the same way on update; at or past the end it ends.
        src->playtime = c.playtime;
        // An applied time that differs from playtime makes the update perform the seek itself.
        src->applied_playtime = -5.0f;
        audio_update_source(src, 1.0f);
        EXPECT_EQ(src->finished, c.ends) << "update " << c.playtime;
        // A tolerance of 0.1 s is allowed because the source may have advanced during the update.
        EXPECT_NEAR(src->playtime, c.applied, 0.1) << "update " << c.playtime;
        audio_stop_source(src);
    }

    // A source started at its end: the next update ends it, or plays it from where a seek moved it.
    for (bool moved : {false, true}) {
        // 12 s is past the 10 s end, so the start leaves the source set up but never played.
        AudioSource sd = samples(ten, 1, 8000);
        sd.playtime = 12.0f;
        AudioSource* src = audio_play_source(&sd, 1.0f);
        ASSERT_NE(src, nullptr);
        ALint state = 0;
        // AL_INITIAL means the source was never started.
        alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_INITIAL) << "not played";
        // Moving playtime back inside the range makes the update seek and play instead of ending
        // the source.
        if (moved) src->playtime = 0.0f;
        audio_update_source(src, 1.0f);
        alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(src->finished, moved ? 0 : 1) << "moved " << moved;
        EXPECT_EQ(state == AL_PLAYING, moved) << "moved " << moved;
        audio_stop_source(src);
    }

    // Three channels and a zero rate are each refused, and both refusals log the same trace.
    AudioSource bogus = samples(ten, 3, 8000);
    EXPECT_EQ(audio_play_source(&bogus, 1.0f), nullptr);
    bogus = samples(ten, 1, 0);
    EXPECT_EQ(audio_play_source(&bogus, 1.0f), nullptr);
    EXPECT_EQ(count_trace("audio_play_source: bogus params supplied"), 2);
}

// Gives `blocks` blocks of 0.05 s of silence at 8000 Hz, then the end.
float* blocks_then_end(void* user, uint32_t* count)
{
    // user points at the remaining block count. Each call uses up one block, and nullptr marks the
    // end once the count reaches zero.
    int* left = static_cast<int*>(user);
    if (*left <= 0) return nullptr;
    --*left;
    *count = 400;
    // 400 zeroed floats, 0.05 s of mono at 8000 Hz.
    return static_cast<float*>(SDL_calloc(400, sizeof(float)));
}

// Gives blocks of silence of the listed sizes one after the other (0 is an empty block), then the end.
struct BlockList {
    // Sizes of the blocks to hand out, in order.
    std::vector<uint32_t> sizes;
    // Index of the block the next call hands out.
    size_t next = 0;
};

float* listed_blocks(void* user, uint32_t* count)
{
    auto* list = static_cast<BlockList*>(user);
    // Past the end of the list, nullptr ends the stream.
    if (list->next >= list->sizes.size()) return nullptr;
    *count = list->sizes[list->next++];
    // One spare float keeps even a zero-size block a real, non-null pointer, so an empty block is
    // not taken as the end.
    return static_cast<float*>(SDL_calloc(*count + 1, sizeof(float)));
}

// Empty blocks, whether first, between others or several in a row, must neither end nor drain the
// stream. The stream ends only at the nullptr, after every block was asked for, with one end
// trace. The stereo case also passes odd counts (1 and 801).
TEST_F(AudioLayerTest, EmptyBlocksDoNotEndAGeneratedStream)
{
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t channels;
    };
    for (const Case& c : {Case{{0, 400, 0, 0, 400}, 1}, Case{{400, 0, 400}, 1}, Case{{1, 800, 0, 801}, 2}}) {
        traces_.clear();
        BlockList list{c.sizes};
        AudioSource d;
        std::memset(&d, 0, sizeof(d));
        d.input_type = AUDIO_INPUT_DYNAMIC;
        d.input = reinterpret_cast<const void*>(&listed_blocks);
        d.data.user = &list;
        d.channels = c.channels;
        d.rate = 8000;
        d.gain = d.pitch = 1.0f;
        AudioSource* s = audio_play_source(&d, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->finished, 0) << c.sizes.size();
        EXPECT_EQ(s->draining, 0) << c.sizes.size();
        // Updates stop after a 10 s deadline, so a stuck stream fails the test instead of hanging
        // it.
        Uint32 deadline = SDL_GetTicks() + 10000;
        while (!s->finished && SDL_GetTicks() < deadline) {
            SDL_Delay(5);
            audio_update_source(s, 1.0f);
        }
        EXPECT_EQ(s->finished, 1);
        EXPECT_EQ(list.next, c.sizes.size()) << "every block was asked for";
        EXPECT_EQ(count_trace("fill_procedural_buffer: Procedural callback returned NULL, we're done."), 1);
        audio_stop_source(s);
    }
}

// With 0 blocks the first fill fails and the source starts paused and finished. With 1 block the
// second fill fails and it starts draining. With 4 blocks the end only shows up during updates.
TEST_F(AudioLayerTest, GeneratedStreamsEndWhenTheGeneratorStops)
{
    struct Case {
        int blocks;
        int paused_and_finished_at_start;
        int draining_at_start;
        const char* trace;
    };
    for (Case c : {Case{0, 1, 0, "audio_play_source: Failed to fill first procedural buffer!"},
                   Case{1, 0, 1, "audio_play_source: Failed to fill second procedural buffer!"},
                   Case{4, 0, 0, "audio_update_source: Procedural buffer says stop. Marking source as draining so we don't queue more."}}) {
        traces_.clear();
        int left = c.blocks;
        AudioSource d;
        std::memset(&d, 0, sizeof(d));
        d.input_type = AUDIO_INPUT_DYNAMIC;
        d.input = reinterpret_cast<const void*>(&blocks_then_end);
        d.data.user = &left;
        d.channels = 1;
        d.rate = 8000;
        d.gain = d.pitch = 1.0f;
        AudioSource* s = audio_play_source(&d, 1.0f);
        ASSERT_NE(s, nullptr);
        // A generated stream reports a length of 0.
        EXPECT_FLOAT_EQ(s->length, 0.0f);
        EXPECT_EQ(s->paused && s->finished, c.paused_and_finished_at_start) << c.blocks;
        EXPECT_EQ(s->draining, c.draining_at_start) << c.blocks;
        Uint32 deadline = SDL_GetTicks() + 10000;
        while (!s->finished && SDL_GetTicks() < deadline) {
            SDL_Delay(5);
            audio_update_source(s, 1.0f);
        }
        EXPECT_EQ(s->finished, 1) << c.blocks;
        // left at 0 shows every block was drawn before the stream finished.
        EXPECT_EQ(left, 0) << c.blocks;
        EXPECT_EQ(count_trace(c.trace), 1) << c.blocks;
        audio_stop_source(s);
    }
}

}  // namespace
