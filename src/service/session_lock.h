// The exclusive lock that serialises every operation on the sign-in session:
// an in-process queue plus an advisory file lock beside the stored session, so
// two running copies of the program sharing the profile folder exclude each
// other too.
//
// acquire() waits at most 5 s (virtual seconds under a VirtualLoop) for the
// holder to let go, then takes the lock over and proceeds anyway: a holder
// that hangs must not freeze the session for good. tryAcquire() never waits.
// Waiters are served in order. An operation running under the lock calls the
// unlocked internals of the auth client directly, so work it starts from
// inside never waits for itself.
//
//   SessionLock lock(loop, profileFolder / "sb-ref-auth-token.lock");
//   SessionLock::Guard guard = co_await lock.acquire();   // released with `guard`
//   if (auto tick = lock.tryAcquire()) ...                 // only when free at once
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/file_lock.h"
#include "runtime/loop.h"
#include "runtime/task.h"

namespace tallyden {

class SessionLock {
 public:
  static constexpr Millis kWaitLimit = 5000;
  // How often a waiter looks again at a file lock held by another process.
  static constexpr Millis kFilePollInterval = 50;

  // `lockFile` empty: in-process only.
  SessionLock(Loop& loop, const std::filesystem::path& lockFile);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    [[nodiscard]] bool held() const { return lock_ != nullptr; }

   private:
    friend class SessionLock;
    Guard(SessionLock* lock, std::uint64_t ticket) : lock_(lock), ticket_(ticket) {}
    SessionLock* lock_ = nullptr;
    std::uint64_t ticket_ = 0;
  };

  // Waits for the lock at most kWaitLimit, then takes it over.
  Task<Guard> acquire();
  // The lock when it is free at once (in this process and in every other).
  std::optional<Guard> tryAcquire();

  [[nodiscard]] bool heldInProcess() const { return owner_ != 0; }
  // How many times a waiter gave up waiting and took the lock over.
  [[nodiscard]] int takeovers() const { return takeovers_; }

 private:
  struct Waiter;
  class QueueAwaiter;

  void release(std::uint64_t ticket);
  bool tryFileLock();
  void unlockFile();

  Loop* loop_;
  // Null when in-process only, or when the lock file could not be opened.
  std::unique_ptr<FileLock> file_;
  std::uint64_t owner_ = 0;
  std::uint64_t nextTicket_ = 0;
  std::deque<Waiter*> queue_;
  int takeovers_ = 0;
};

}  // namespace tallyden
