#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "platform/single_instance.h"
#include "runtime/file_lock.h"
#include "runtime/log.h"

namespace tallyden::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";
// How long a later start waits for the running copy's answer once connected.
constexpr int kAnswerMillis = 1000;

bool owned_private_folder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Where the lock and the socket live: the session's runtime folder when it is
// a private one of this user, else the profile folder (made owner-only).
fs::path claim_folder(const fs::path& profile) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && fs::path(runtime).is_absolute() && owned_private_folder(runtime)) {
    return runtime;
  }
  std::error_code error;
  fs::create_directories(profile, error);
  ::chmod(profile.c_str(), 0700);
  return profile;
}

bool fill_address(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Asks the copy listening on `path` to show its panel; true when it answered.
bool tell_running_copy(const fs::path& path) {
  sockaddr_un address{};
  if (!fill_address(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !peer_is_this_user(fd)) {
    ::close(fd);
    return false;
  }
  (void)::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL);
  pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
  char answer[sizeof kShown] = {};
  const bool answered = ::poll(&wait, 1, kAnswerMillis) == 1 &&
                        ::recv(fd, answer, sizeof answer - 1, 0) > 0 &&
                        std::strcmp(answer, kShown) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

struct SingleInstance::Impl {
  std::unique_ptr<FileLock> lock;  // held while this copy runs
  fs::path socket_path;
  int listener = -1;
  guint source = 0;
  std::function<void()> on_show;
  bool show_waiting = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (source != 0) g_source_remove(source);
    if (listener >= 0) {
      ::close(listener);
      ::unlink(socket_path.c_str());
    }
  }

  void show() {
    if (!on_show) {
      show_waiting = true;
      return;
    }
    try {
      on_show();
    } catch (const std::exception& e) {
      log::error("showing the panel for a later start failed:", e.what());
    }
  }

  // A later start connected: answered and served when it is this user's.
  static gboolean on_incoming(gint fd, GIOCondition /*condition*/, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) return G_SOURCE_CONTINUE;
    const bool ours = peer_is_this_user(peer);
    if (ours) (void)::send(peer, kShown, sizeof kShown - 1, MSG_NOSIGNAL);
    ::close(peer);
    if (ours) self->show();
    return G_SOURCE_CONTINUE;
  }

  // Listens for later starts; without a socket this copy still holds the lock.
  void listen(std::string& note) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) {
      note = "the path for later starts is too long: " + socket_path.string();
      return;
    }
    ::unlink(socket_path.c_str());  // a crashed copy's; the lock says none runs
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t before = ::umask(077);
    const bool bound =
        listener >= 0 &&
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound || ::listen(listener, 8) != 0) {
      note = std::string("later starts cannot reach this copy: ") + std::strerror(errno);
      if (listener >= 0) ::close(listener);
      listener = -1;
      return;
    }
    source = g_unix_fd_add(listener, G_IO_IN, &Impl::on_incoming, this);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::on_show_requested(std::function<void()> fn) {
  impl_->on_show = std::move(fn);
  if (impl_->show_waiting) {
    impl_->show_waiting = false;
    impl_->show();
  }
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const fs::path& profile, std::string& note) {
  const fs::path folder = claim_folder(profile);
  const std::string key = single_instance_key(profile);
  auto impl = std::make_unique<Impl>();
  impl->lock = std::make_unique<FileLock>(folder / (key + ".lock"));
  impl->socket_path = folder / (key + ".sock");
  if (!impl->lock->opened()) {
    note = "cannot make sure only one copy runs: " + impl->lock->error();
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
  // The running copy may be just starting (not listening yet) or just ending
  // (listening no more, the lock not yet let go): ask again for a while.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverMillis);
  for (;;) {
    if (impl->lock->tryLock()) {
      impl->listen(note);
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    // A copy that ends (an update restarting the program) may still take the
    // connection but never answer: only an answer hands over.
    if (tell_running_copy(impl->socket_path)) {
      note = "another copy is running; it shows its panel";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      note = "another copy is running but did not answer";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tallyden::platform
