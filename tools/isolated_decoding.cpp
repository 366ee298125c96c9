#include "tools/isolated_decoding.h"

#include <string>

#include "tools/image_decoding.h"

#ifdef _WIN32

// No fork here: the decoders run in the program (the Windows build has only stb_image and the DDS reader).
IsolatedDecode DecodeIsolated(const std::function<bool(DecodedImage&, std::string&)>& decode, double,
                              DecodedImage& image, std::string& problem) {
    return decode(image, problem) ? IsolatedDecode::Decoded : IsolatedDecode::Refused;
}

#else

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// What the child writes first; its reason and its pixels follow.
struct Answer {
    uint32_t decoded;
    int32_t width, height, channels;
    uint32_t problemLength;
};
constexpr uint32_t kMaxProblemLength = 4096;

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Exactly `size` bytes before the deadline; false when the child closes its end first or time runs out.
bool ReadAll(int fd, void* data, size_t size, Clock::time_point deadline, bool& timedOut) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) {
            timedOut = true;
            return false;
        }
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

[[noreturn]] void AnswerAndExit(int fd, const std::function<bool(DecodedImage&, std::string&)>& decode) {
    DecodedImage image;
    std::string problem;
    bool decoded = false;
    try {
        decoded = decode(image, problem);
    } catch (const std::exception& error) {
        problem = std::string("its decoder gave up: ") + error.what();
    } catch (...) {
        problem = "its decoder gave up";
    }
    if (!decoded) image = DecodedImage{};
    problem.resize(std::min<size_t>(problem.size(), kMaxProblemLength));
    const Answer answer{decoded ? 1u : 0u, image.width, image.height, image.channels,
                        static_cast<uint32_t>(problem.size())};
    const bool sent = WriteAll(fd, &answer, sizeof answer) && WriteAll(fd, problem.data(), problem.size()) &&
                      WriteAll(fd, image.pixels.data(), image.pixels.size());
    // No exit handlers: the child shares the parent's open files and buffers.
    _exit(sent ? 0 : 1);
}

std::string Seconds(double seconds) { return std::to_string(static_cast<long long>(std::lround(seconds))) + " s"; }

}  // namespace

IsolatedDecode DecodeIsolated(const std::function<bool(DecodedImage&, std::string&)>& decode, double seconds,
                              DecodedImage& image, std::string& problem) {
    image = DecodedImage{};
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        problem = std::string("its decoder could not be started: ") + std::strerror(errno);
        return IsolatedDecode::Lost;
    }
    const pid_t child = fork();
    if (child < 0) {
        problem = std::string("its decoder could not be started: ") + std::strerror(errno);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return IsolatedDecode::Lost;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        AnswerAndExit(pipeEnds[1], decode);
    }
    close(pipeEnds[1]);

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000));
    bool timedOut = false;
    Answer answer{};
    std::string reason;
    DecodedImage received;
    bool answered = ReadAll(pipeEnds[0], &answer, sizeof answer, deadline, timedOut);
    bool sound = answered && answer.problemLength <= kMaxProblemLength;
    if (sound && answer.decoded) {
        sound = answer.width > 0 && answer.height > 0 && answer.width <= kMaxImageSide &&
                answer.height <= kMaxImageSide && answer.channels >= 1 && answer.channels <= 4 &&
                static_cast<long long>(answer.width) * answer.height <= kMaxImagePixels;
    }
    if (sound) {
        reason.resize(answer.problemLength);
        sound = ReadAll(pipeEnds[0], reason.data(), reason.size(), deadline, timedOut);
    }
    if (sound && answer.decoded) {
        received.width = answer.width;
        received.height = answer.height;
        received.channels = answer.channels;
        received.pixels.resize(static_cast<size_t>(answer.width) * answer.height * answer.channels);
        sound = ReadAll(pipeEnds[0], received.pixels.data(), received.pixels.size(), deadline, timedOut);
    }
    close(pipeEnds[0]);
    if (timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    if (timedOut) {
        problem = "its decoder did not finish within " + Seconds(seconds);
        return IsolatedDecode::Lost;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        problem =
            "its decoder crashed: signal " + std::to_string(signal) + (name != nullptr ? std::string(", ") + name : "");
        return IsolatedDecode::Lost;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem =
            "its decoder failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return IsolatedDecode::Lost;
    }
    if (!sound) {
        problem = answered ? "its decoder answered with an image beyond the bounds" : "its decoder gave no answer";
        return IsolatedDecode::Lost;
    }
    if (!answer.decoded) {
        problem = reason;
        return IsolatedDecode::Refused;
    }
    image = std::move(received);
    return IsolatedDecode::Decoded;
}

#endif
