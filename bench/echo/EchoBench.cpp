// The echo canceller on a call heard through a room (tests/support/EchoScene.h): espeak-ng's
// Mandarin, one voice for the other side and another for the user, the echo at 40, 100 and
// 150 ms. For each canceller and delay it prints, on one line:
//   erle     dB the echo went down by while only the other side speaks, from 2 s on
//   near     dB the user's voice moved by while both speak (the microphone beside its level
//            without any echo)
//   headset  dB the microphone moved by with no echo in it at all (both speaking)
//   lag      frames the user's voice came out late by, on speakers/on a headset (the program
//            takes the canceller's own, dsp::EchoCanceller::latencyFrames(), out)
//   cpu      seconds of CPU per second of audio, as a percentage of one core
// Then the CPU of the program's whole stage (audio::EchoStage: resampled to 48000 Hz and back
// where the rate is 44100 Hz), mono and stereo, per second of audio.
// Cancellers: webrtc (dsp::EchoCanceller alone), program (the program's whole stage,
// audio::EchoStage over it: the microphone passed as it is where the canceller hears no echo, its
// latency taken out), speex (speexdsp's canceller alone, a filter as long as delay and decay),
// speex+pp (that, then its preprocessor's residual-echo suppression, which works through its
// noise suppressor).
//   velmora_echo_bench [RATE]   (default 48000)

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "audio/mix/EchoStage.h"
#include "dsp/EchoCanceller.h"
#include "support/EchoScene.h"

using namespace velmora;

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs one 10 ms frame at a time: played, heard, out.
using Frame = std::function<void(const float*, const float*, float*)>;
using Make = std::function<Frame()>;

struct Result {
    std::vector<float> out;
    double cpu;
};

Result run(const Make& make, const std::vector<float>& played, const std::vector<float>& heard,
           std::size_t frame) {
    Frame process = make();
    Result r{std::vector<float>(heard.size(), 0.0f), 0};
    const double start = cpuSeconds();
    for (std::size_t i = 0; i + frame <= heard.size(); i += frame)
        process(played.data() + i, heard.data() + i, r.out.data() + i);
    r.cpu = cpuSeconds() - start;
    return r;
}

// Through the program's stage, mono, in the 20 ms pieces a server delivers: frame for frame.
Result runStage(int rate, const std::vector<float>& played, const std::vector<float>& heard) {
    std::string reason;
    auto stage = audio::EchoStage::create({1, rate, 16}, true, reason);
    if (!stage) {
        std::fprintf(stderr, "no stage: %s\n", reason.c_str());
        std::exit(1);
    }
    Result r{std::vector<float>(heard.size(), 0.0f), 0};
    std::vector<float> beside(heard.size());
    const std::size_t piece = std::size_t(rate / 50);
    std::size_t taken = 0;
    const double start = cpuSeconds();
    for (std::size_t at = 0; at < heard.size(); at += piece) {
        const std::size_t n = std::min(piece, heard.size() - at);
        stage->push(heard.data() + at, played.data() + at, n);
        const std::size_t ready = stage->ready();
        stage->take(ready, r.out.data() + taken, beside.data() + taken);
        taken += ready;
    }
    stage->flush();
    stage->take(stage->ready(), r.out.data() + taken, beside.data() + taken);
    r.cpu = cpuSeconds() - start;
    return r;
}

Make webrtcMaker(int rate) {
    return [rate]() -> Frame {
        std::string reason;
        std::shared_ptr<dsp::EchoCanceller> canceller = dsp::EchoCanceller::create(rate, 1, reason);
        if (!canceller) {
            std::fprintf(stderr, "no canceller: %s\n", reason.c_str());
            std::exit(1);
        }
        return [canceller](const float* played, const float* heard, float* out) {
            std::string why;
            if (!canceller->process(played, heard, out, why))
                std::fprintf(stderr, "canceller: %s\n", why.c_str());
        };
    };
}

Make speexMaker(int rate, bool suppress) {
    return [rate, suppress]() -> Frame {
        const int frame = rate / 100;
        const int tail = rate * 400 / 1000;  // the 150 ms delay and 250 ms of decay
        struct State {
            SpeexEchoState* echo;
            SpeexPreprocessState* pre;
            std::vector<spx_int16_t> a, b, c;
            ~State() {
                if (pre) speex_preprocess_state_destroy(pre);
                speex_echo_state_destroy(echo);
            }
        };
        auto s = std::make_shared<State>();
        s->echo = speex_echo_state_init(frame, tail);
        int r = rate;
        speex_echo_ctl(s->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
        s->pre = nullptr;
        if (suppress) {
            s->pre = speex_preprocess_state_init(frame, rate);
            speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, s->echo);
        }
        s->a.resize(std::size_t(frame));
        s->b.resize(std::size_t(frame));
        s->c.resize(std::size_t(frame));
        return [s, frame](const float* played, const float* heard, float* out) {
            const auto to16 = [](float v) {
                return spx_int16_t(std::clamp(std::lrint(v * 32768), -32768L, 32767L));
            };
            for (int i = 0; i < frame; ++i) {
                s->a[std::size_t(i)] = to16(played[i]);
                s->b[std::size_t(i)] = to16(heard[i]);
            }
            speex_echo_cancellation(s->echo, s->b.data(), s->a.data(), s->c.data());
            if (s->pre) speex_preprocess_run(s->pre, s->c.data());
            for (int i = 0; i < frame; ++i) out[i] = float(s->c[std::size_t(i)]) / 32768;
        };
    };
}

}  // namespace

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 48000;
    const double seconds = 14, quiet = 7;  // the user speaks from 7 s on
    const std::size_t frame = std::size_t(rate / 100);
    const auto at = [rate](double s) { return std::size_t(s * rate); };
    const std::vector<float> far =
        test::speech(test::otherSideVoice(), test::otherSideSentences(), rate, seconds);
    std::vector<float> near = test::speech(test::userVoice(), test::userSentences(), rate, seconds);
    if (far.empty() || near.empty()) {
        std::fprintf(stderr, "espeak-ng gives no speech\n");
        return 1;
    }
    const std::vector<float> userAlways = near;
    std::fill(near.begin(), near.begin() + std::ptrdiff_t(at(quiet)), 0.0f);
    std::mt19937 random(7);
    std::normal_distribution<float> hiss(0, std::pow(10.0f, -70.0f / 20));
    std::vector<float> noise(far.size());
    for (float& n : noise) n = hiss(random);

    std::printf("rate %d Hz, %.0f s: the other side alone to %.0f s, then both\n", rate, seconds,
                quiet);
    const struct {
        const char* name;
        Make make;  // null: the program's stage
    } cancellers[] = {{"webrtc", webrtcMaker(rate)},
                      {"program", nullptr},
                      {"speex", speexMaker(rate, false)},
                      {"speex+pp", speexMaker(rate, true)}};
    for (const auto& canceller : cancellers) {
        for (const double delay : {40.0, 100.0, 150.0}) {
            const std::vector<float> echo = test::throughRoom(far, test::roomResponse(rate, delay));
            std::vector<float> heard(far.size()), headset(far.size());
            for (std::size_t i = 0; i < heard.size(); ++i) {
                heard[i] = near[i] + echo[i] + noise[i];
                headset[i] = userAlways[i] + noise[i];
            }
            const Result speakers = canceller.make ? run(canceller.make, far, heard, frame)
                                                   : runStage(rate, far, heard);
            const Result alone = canceller.make ? run(canceller.make, far, headset, frame)
                                                : runStage(rate, far, headset);
            const double erle = test::decibels(test::energy(heard, at(2), at(quiet)) /
                                               test::energy(speakers.out, at(2), at(quiet)));
            const double nearLevel =
                test::decibels(test::energy(speakers.out, at(quiet + 1), at(seconds)) /
                               test::energy(near, at(quiet + 1), at(seconds)));
            const double headsetChange =
                test::decibels(test::energy(alone.out, at(2), at(seconds)) /
                               test::energy(headset, at(2), at(seconds)));
            const long lag =
                test::bestLag(near, speakers.out, at(quiet + 1), at(quiet + 3), rate / 100);
            const long headsetLag =
                test::bestLag(headset, alone.out, at(quiet + 1), at(quiet + 3), rate / 100);
            std::printf(
                "%-9s delay %3.0f ms  erle %6.1f dB  near %+5.1f dB  headset %+5.2f dB  lag "
                "%ld/%ld  "
                "cpu %.2f%%\n",
                canceller.name, delay, erle, nearLevel, headsetChange, lag, headsetLag,
                100 * speakers.cpu / seconds);
        }
    }
    for (const int channels : {1, 2}) {
        const int stageRate = 44100;
        const std::vector<float> played =
            test::speech(test::otherSideVoice(), test::otherSideSentences(), stageRate, seconds);
        std::vector<float> heard = test::throughRoom(played, test::roomResponse(stageRate, 100));
        std::vector<float> a(played.size() * std::size_t(channels)),
            b(played.size() * std::size_t(channels));
        for (std::size_t i = 0; i < played.size(); ++i)
            for (int c = 0; c < channels; ++c) {
                a[i * std::size_t(channels) + std::size_t(c)] = heard[i];
                b[i * std::size_t(channels) + std::size_t(c)] = played[i];
            }
        std::string reason;
        auto stage = audio::EchoStage::create({channels, stageRate, 16}, true, reason);
        if (!stage) {
            std::fprintf(stderr, "no stage: %s\n", reason.c_str());
            return 1;
        }
        std::vector<float> outA(a.size()), outB(b.size());
        const std::size_t piece = std::size_t(stageRate / 50);
        std::size_t taken = 0;
        const double start = cpuSeconds();
        for (std::size_t at = 0; at < played.size(); at += piece) {
            const std::size_t n = std::min(piece, played.size() - at);
            stage->push(a.data() + at * std::size_t(channels),
                        b.data() + at * std::size_t(channels), n);
            const std::size_t ready = stage->ready();
            stage->take(ready, outA.data() + taken * std::size_t(channels),
                        outB.data() + taken * std::size_t(channels));
            taken += ready;
        }
        const double cpu = cpuSeconds() - start;
        std::printf("stage     %d Hz %s  cpu %.2f%%\n", stageRate,
                    channels == 1 ? "mono  " : "stereo", 100 * cpu / seconds);
    }
}
