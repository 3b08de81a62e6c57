#include "support/runtime.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace corvane::runtime {

namespace {
void* run(void* p) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
  (*task)();
  return nullptr;
}

bool start_thread(void* (*entry)(void*), void* arg, pthread_t& t) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 8u << 20);
  int rc = pthread_create(&t, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}
}  // namespace

void spawn(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  pthread_t t;
  if (!start_thread(run, heap, t)) {
    // Out of threads: run inline rather than lose the answer.
    run(heap);
  }
}

struct OrderedWorker::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool busy = false;     // a task is running
  std::condition_variable idle;
  bool running = false;  // the thread is up
  std::string name;
};

void* OrderedWorker::serve(void* p) {
  // The thread owns a share of the queue, so the queue outlives every OrderedWorker.
  std::unique_ptr<std::shared_ptr<OrderedWorker::Queue>> owned(static_cast<std::shared_ptr<OrderedWorker::Queue>*>(p));
  auto q = *owned;
  owned.reset();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> g(q->mutex);
      q->ready.wait(g, [&] { return !q->tasks.empty(); });
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
      q->busy = true;
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvane: a task of the %s worker threw: %s\n", q->name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "corvane: a task of the %s worker threw\n", q->name.c_str());
    }
    task = nullptr;
    {
      std::lock_guard<std::mutex> g(q->mutex);
      q->busy = false;
    }
    q->idle.notify_all();
  }
  return nullptr;
}

OrderedWorker::OrderedWorker(std::string name) : queue_(std::make_shared<Queue>()) {
  queue_->name = std::move(name);
  auto* share = new std::shared_ptr<Queue>(queue_);
  pthread_t t;
  if (start_thread(serve, share, t)) {
    pthread_setname_np(t, queue_->name.substr(0, 15).c_str());
    queue_->running = true;
  } else {
    delete share;
  }
}

void OrderedWorker::post(std::function<void()> task) {
  if (!queue_->running) {
    // No thread could be started: run here rather than lose the work (still in order,
    // since every post then runs in its caller).
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> g(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

void OrderedWorker::wait_idle() {
  std::unique_lock<std::mutex> g(queue_->mutex);
  queue_->idle.wait(g, [&] { return queue_->tasks.empty() && !queue_->busy; });
}

}  // namespace corvane::runtime
