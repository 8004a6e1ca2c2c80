/*
 * Formats each published event once and copies it into a queue per subscriber, which that
 * subscriber's next() drains in order. The hub and each queue have their own mutex: publish()
 * holds the hub's while it takes each queue's in turn, and next() takes only its own, so a waiting
 * reader does not block publishers. Events published before subscribe() are not replayed.
 */
#pragma once
// Fans the backend's events out to every open /events stream of the harness.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmar::harness {

class EventHub {
 public:
  class Subscriber {
   public:
    // The next Server-Sent-Events chunk, or "" after `wait` without one.
    std::string next(std::chrono::seconds wait) {
      std::unique_lock lock(mutex_);
      // The predicate ignores spurious wake-ups and returns at once if chunks are already queued.
      cv_.wait_for(lock, wait, [this] { return !queue_.empty(); });
      if (queue_.empty()) return {};
      std::string out;
      while (!queue_.empty()) {
        out += queue_.front();
        queue_.pop_front();
      }
      return out;
    }
    void push(std::string chunk) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(chunk));
      cv_.notify_one();
    }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
  };

  std::shared_ptr<Subscriber> subscribe() {
    auto sub = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subs_.push_back(sub);
    return sub;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mutex_);
    subs_.remove(sub);
  }
  void publish(std::string_view event, const std::string& payload) {
    std::string chunk = "event: " + std::string(event) + "\ndata: " + payload + "\n\n";
    std::lock_guard lock(mutex_);
    for (auto& s : subs_) s->push(chunk);
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace quillmar::harness
