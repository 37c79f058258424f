// Scratch objects that calls on any thread take, use and give back, so that their buffers are
// reused from call to call. This stands where a thread_local object would: on MinGW the
// destructor of a thread_local object can run at thread exit after the thread's emulated TLS
// block was already freed, and then frees a stale pointer (seen as a crash of the Windows build
// whenever a thread that had parsed a URL ended).
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tvcore {

template <class T>
class ScratchPool {
 public:
  // The object is back in the pool when its lease ends.
  class Lease {
   public:
    Lease(ScratchPool& pool, std::unique_ptr<T> object) : pool_(&pool), object_(std::move(object)) {}
    Lease(Lease&&) = delete;
    ~Lease() { pool_->give_back(std::move(object_)); }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    ScratchPool* pool_;
    std::unique_ptr<T> object_;
  };

  Lease take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> object = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(object));
      }
    }
    return Lease(*this, std::make_unique<T>());
  }

 private:
  void give_back(std::unique_ptr<T> object) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(object));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;  // as many as calls ever ran at once
};

// The pool of one kind of scratch object for the whole process. It is never destroyed, so that
// a call still running on another thread while the process ends cannot find it gone.
template <class T>
ScratchPool<T>& scratch_pool() {
  static auto* const pool = new ScratchPool<T>;
  return *pool;
}

}  // namespace tvcore
