/*
 * Serialises callers with numbered tickets: owner_ holds the current holder's ticket, or 0 when
 * the lock is free. acquire() first waits its turn in the in-process queue through a QueueAwaiter,
 * then polls the file lock, both against one deadline, and returns a Guard carrying the ticket.
 * Destroying the Guard calls release(), which passes ownership to the front waiter or, with nobody
 * queued, frees the lock and the file. A holder whose ticket no longer matches owner_ has been
 * overtaken, and its release changes nothing.
 */
#include "service/session_lock.h"

#include <algorithm>
#include <utility>

#include "runtime/log.h"
#include "runtime/sleep.h"
#include "runtime/utf16.h"

namespace tallyden {

struct SessionLock::Waiter {
  std::coroutine_handle<> handle;
  std::uint64_t ticket = 0;  // set when the lock is handed over
  Timer timeout;             // the take-over at the deadline
};

// Waits in the in-process queue until the lock is handed over or the deadline
// passes. Resumes with the ticket it holds.
class SessionLock::QueueAwaiter {
 public:
  QueueAwaiter(SessionLock* lock, Millis deadline) : lock_(lock), deadline_(deadline) {}
  QueueAwaiter(const QueueAwaiter&) = delete;
  QueueAwaiter& operator=(const QueueAwaiter&) = delete;
  ~QueueAwaiter() { leaveQueue(); }

  [[nodiscard]] bool await_ready() const noexcept {
    return lock_->owner_ == 0 && lock_->queue_.empty();
  }
  void await_suspend(std::coroutine_handle<> handle) {
    waiter_.handle = handle;
    lock_->queue_.push_back(&waiter_);
    queued_ = true;
    waiter_.timeout = Timer(*lock_->loop_, deadline_ - lock_->loop_->now(), [this] {
      // Dequeued before resuming, so release() cannot pick a waiter that is already running. The
      // resume comes last because the coroutine may run on and destroy this awaiter.
      leaveQueue();
      timedOut_ = true;
      waiter_.handle.resume();
    });
  }
  std::uint64_t await_resume() {
    waiter_.timeout.cancel();
    // Nonzero means release() already made this waiter the owner. Zero can stand for no ticket
    // because numbering starts at 1.
    if (waiter_.ticket != 0) return waiter_.ticket;
    const std::uint64_t ticket = ++lock_->nextTicket_;
    if (timedOut_) {
      ++lock_->takeovers_;
      log::warn("session lock: held for more than 5 s; taking it over");
    }
    lock_->owner_ = ticket;
    return ticket;
  }

  void leaveQueue() {
    if (!queued_) return;
    queued_ = false;
    auto& queue = lock_->queue_;
    queue.erase(std::remove(queue.begin(), queue.end(), &waiter_), queue.end());
  }

 private:
  friend class SessionLock;
  SessionLock* lock_;
  Millis deadline_;
  Waiter waiter_;
  bool queued_ = false;
  bool timedOut_ = false;
};

SessionLock::SessionLock(Loop& loop, const std::filesystem::path& lockFile) : loop_(&loop) {
  if (lockFile.empty()) return;
  file_ = std::make_unique<FileLock>(lockFile);
  if (!file_->opened()) {
    log::warn("session lock: cannot open", path_utf8(lockFile) + ":", file_->error(),
              "- other running copies are not excluded");
    file_.reset();
  }
}

SessionLock::~SessionLock() = default;

SessionLock::Guard::Guard(Guard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), ticket_(other.ticket_) {
}

SessionLock::Guard& SessionLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

void SessionLock::Guard::release() {
  // Clears lock_ before the call, so a second release() or the destructor does nothing.
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(ticket_);
}

Task<SessionLock::Guard> SessionLock::acquire() {
  const Millis deadline = loop_->now() + kWaitLimit;
  std::uint64_t ticket = 0;
  {
    QueueAwaiter inProcess(this, deadline);
    ticket = co_await inProcess;
  }
  while (!tryFileLock()) {
    if (loop_->now() >= deadline) {
      ++takeovers_;
      log::warn("session lock: another copy of the program held it for 5 s; going on without it");
      break;
    }
    // The deadline also covers time spent in the queue: after 4980 ms in total the pause is 20 ms,
    // not 50.
    SleepAwaitable pause = sleep_for(*loop_, std::min(kFilePollInterval, deadline - loop_->now()));
    co_await pause;
  }
  co_return Guard(this, ticket);
}

std::optional<SessionLock::Guard> SessionLock::tryAcquire() {
  // The file is tried last, so a refusal within this process does not leave the file locked.
  if (owner_ != 0 || !queue_.empty() || !tryFileLock()) return std::nullopt;
  owner_ = ++nextTicket_;
  return Guard(this, owner_);
}

void SessionLock::release(std::uint64_t ticket) {
  if (ticket != owner_) return;  // taken over meanwhile: the new holder owns it
  if (queue_.empty()) {
    owner_ = 0;
    unlockFile();
    return;
  }
  // Hand over in order; the file lock goes with it.
  Waiter* next = queue_.front();
  queue_.pop_front();
  // Ownership moves before the waiter runs, so owner_ is not 0 in between and tryAcquire() cannot
  // slip in.
  owner_ = ++nextTicket_;
  next->ticket = owner_;
  next->timeout.cancel();
  // Posted, not resumed here, so the waiter's code does not run inside the releasing Guard's
  // destructor.
  loop_->post([handle = next->handle] { handle.resume(); });
}

bool SessionLock::tryFileLock() {
  return file_ == nullptr || file_->tryLock();
}

void SessionLock::unlockFile() {
  if (file_ != nullptr) file_->unlock();
}

}  // namespace tallyden
