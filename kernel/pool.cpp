/*
 * Runs each batch of tasks as a numbered round shared by the caller and sleeping workers. run
 * publishes the round under the mutex and wakes the slots it needs. They and the caller draw task
 * indices from one counter, and the last worker to finish wakes the caller.
 */
#include "kernel/pool.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kernel {

Pool::Pool(int threads)
    : size_(std::max(threads, 1)), start_(std::make_unique<std::condition_variable[]>(size_)) {
  threads_.reserve(size_ - 1);
  for (int s = 1; s < size_; ++s) threads_.emplace_back([this, s] { work(s); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and sleeping cannot miss
    // the wake-up.
    stopping_ = true;
  }
  for (int s = 1; s < size_; ++s) start_[s].notify_all();
  for (std::thread& t : threads_) t.join();
}

// Takes tasks until none is left.
void Pool::take(int slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < ntasks_) {
    const int k = next_++;
    // Unlocked while the task runs, so other slots can take theirs meanwhile.
    lock.unlock();
    (*task_)(k, slot);
    lock.lock();
  }
}

void Pool::work(int slot) {
  long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Fewer tasks than threads: the slots past them sit the round out, asleep.
      start_[slot].wait(lock, [&] { return stopping_ || (round_ != seen && slot < active_); });
      if (stopping_) return;
      // Keeps this worker from entering the same round twice.
      seen = round_;
    }
    take(slot);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_all();
  }
}

void Pool::run(int n, const std::function<void(int k, int slot)>& task) {
  if (n <= 0) return;
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(running_);
  if (size_ == 1 || n == 1) {
    for (int k = 0; k < n; ++k) task(k, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    ntasks_ = n;
    next_ = 0;
    active_ = std::min(n, size_);
    // The caller is not counted: 3 tasks on 8 threads give active_ 3 and busy_ 2.
    busy_ = active_ - 1;
    ++round_;
  }
  // Only the workers that take part are woken.
  for (int s = 1; s < active_; ++s) start_[s].notify_one();
  take(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Workers use task_, which points at the caller's object, until busy_ reaches 0.
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
  ntasks_ = 0;
}

int default_threads() {
  if (const char* v = std::getenv("KIVO_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // Values such as "8x", "0" or "2000" are ignored, not clamped.
    if (end != v && *end == '\0' && n >= 1 && n <= 1024) return static_cast<int>(n);
  }
  const unsigned c = std::thread::hardware_concurrency();
  return c >= 1 ? static_cast<int>(std::min(c, 1024u)) : 1;
}

}  // namespace kernel
