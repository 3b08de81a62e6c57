#include "support/runtime.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace corvane::runtime {

namespace {
void* run(void* p) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
  (*task)();
  return nullptr;
}
}  // namespace

void spawn(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  int rc = pthread_create(&t, &attr, run, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Out of threads: run inline rather than lose the answer.
    run(heap);
  }
}

}  // namespace corvane::runtime
