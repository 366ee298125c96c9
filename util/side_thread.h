#pragma once
// A helper thread started on another processor than the one that starts it. Placed by default, a new
// thread on Linux often shares its starter's processor for milliseconds (measured here: two threads of
// equal work took 14.6 ms instead of 8.1, median of 21) until the scheduler moves one of them, while the
// other processor stays idle. So the thread is created bound to the process's other processors; its
// first act is to take back the process's whole set, so that from then on it runs wherever the
// scheduler puts it. Elsewhere, and when the process may use one processor only, it is a plain thread.
// Header-only, so that every layer can use it.

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

class SideThread {
public:
    SideThread() = default;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    ~SideThread() { Join(); }

    // Starts `body` on a new thread; false when none could be started (then nothing runs).
    bool Start(std::function<void()> body) {
        if (Joinable()) return false;
#if defined(__linux__)
        if (StartBeside(body)) return true;
#endif
        try {
            thread_ = std::thread(std::move(body));
        } catch (...) {
            return false;
        }
        return true;
    }

    bool Joinable() const {
#if defined(__linux__)
        if (started_) return true;
#endif
        return thread_.joinable();
    }

    void Join() {
#if defined(__linux__)
        if (started_) {
            pthread_join(handle_, nullptr);
            started_ = false;
            return;
        }
#endif
        if (thread_.joinable()) thread_.join();
    }

private:
#if defined(__linux__)
    struct Launch {
        std::function<void()> body;
        cpu_set_t whole;
    };

    static void* Run(void* argument) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
        sched_setaffinity(0, sizeof launch->whole, &launch->whole);
        launch->body();
        return nullptr;
    }

    // False (with `body` untouched) when the process has no other processor to offer or the thread
    // could not be made so; the caller then starts a plain one.
    bool StartBeside(std::function<void()>& body) {
        cpu_set_t whole;
        CPU_ZERO(&whole);
        const int here = sched_getcpu();
        if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof whole, &whole) != 0) return false;
        cpu_set_t others = whole;
        CPU_CLR(here, &others);
        if (CPU_COUNT(&others) == 0) return false;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        bool started = false;
        try {
            if (pthread_attr_setaffinity_np(&attributes, sizeof others, &others) == 0) {
                auto launch = std::make_unique<Launch>();
                launch->whole = whole;
                launch->body = std::move(body);
                if (pthread_create(&handle_, &attributes, &SideThread::Run, launch.get()) == 0) {
                    launch.release();
                    started = true;
                } else {
                    body = std::move(launch->body);
                }
            }
        } catch (...) {
        }
        pthread_attr_destroy(&attributes);
        started_ = started;
        return started;
    }

    pthread_t handle_{};
    bool started_ = false;
#endif
    std::thread thread_;
};
