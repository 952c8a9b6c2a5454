// A fixed-size pool of threads for independent pieces of one calculation (the director
// orientations of a MOMD sum). The calling thread takes part: a pool of n threads starts n - 1
// workers, once, and a pool of 1 starts none and runs everything on the caller.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kernel {

class Pool {
 public:
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int size() const { return size_; }
  // True while run is under way (read on the calling thread: a task that would start a run
  // of its own works alone instead).
  bool running() const { return running_; }

  // Runs task(k, slot) for k = 0..n-1 and returns when all have returned. The tasks are
  // taken in increasing k; slot (0..min(n, size())-1, 0 the calling thread) names the thread
  // that runs a task, and each slot runs its tasks one after another. Not reentrant: a task
  // must not call run on the same pool.
  void run(int n, const std::function<void(int k, int slot)>& task);

 private:
  void work(int slot);
  void take(int slot);

  int size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::unique_ptr<std::condition_variable[]> start_;  // one per slot: a round wakes only its own
  std::condition_variable done_;
  const std::function<void(int, int)>* task_ = nullptr;
  int ntasks_ = 0;
  int next_ = 0;    // next task to take
  int busy_ = 0;    // workers still in the current round
  int active_ = 0;  // slots that take part in the current round
  long round_ = 0;  // counts the rounds started
  bool stopping_ = false;
  bool running_ = false;
};

// The thread count a program uses: KIVO_THREADS when it holds a count >= 1, else the
// machine's cores (at least 1).
int default_threads();

}  // namespace kernel
