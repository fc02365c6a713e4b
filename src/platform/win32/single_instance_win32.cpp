#include <windows.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "platform/single_instance.h"
#include "platform/win32/message_param_win32.h"
#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TallydenSingleInstance";
constexpr wchar_t kShowMessage[] = L"Tallyden.ShowPanel";
// How long a later start waits for the running copy to take its request.
constexpr UINT kAnswerMillis = 1000;

}  // namespace

struct SingleInstance::Impl {
  HANDLE mutex = nullptr;  // owned by this copy's main thread while it runs
  HWND window = nullptr;   // message-only; later starts post kShowMessage to it
  UINT show_message = 0;
  std::function<void()> on_show;
  bool show_waiting = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (window != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
    if (mutex != nullptr) {
      ReleaseMutex(mutex);
      CloseHandle(mutex);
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

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = pointer_from<const CREATESTRUCTW>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = pointer_from<Impl>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && self->show_message != 0 && message == self->show_message) {
      self->show();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // The window later starts find by its class and the profile's key.
  void listen(const std::wstring& title, std::string& note) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, kWindowClass, &existing) == FALSE) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Impl::window_proc;
      wc.hInstance = instance;
      wc.lpszClassName = kWindowClass;
      RegisterClassExW(&wc);
    }
    window = CreateWindowExW(0, kWindowClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance, this);
    if (window == nullptr) {
      note = "later starts cannot reach this copy (error " + std::to_string(GetLastError()) + ")";
    }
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

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& profile,
                                                      std::string& note) {
  const std::wstring key = wide_from_utf8(single_instance_key(profile));
  auto impl = std::make_unique<Impl>();
  impl->show_message = RegisterWindowMessageW(kShowMessage);
  // "Local\": the user's log-on session, so another user's copy is not ours.
  impl->mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + key).c_str());
  if (impl->mutex == nullptr) {
    note = "cannot make sure only one copy runs (error " + std::to_string(GetLastError()) + ")";
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
  // The running copy may be just starting (no window yet) or just ending:
  // ask again for a while. An abandoned mutex is a copy that crashed.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverMillis);
  for (;;) {
    const DWORD taken = WaitForSingleObject(impl->mutex, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
      impl->listen(key, note);
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (HWND running = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, key.c_str())) {
      DWORD process = 0;
      GetWindowThreadProcessId(running, &process);
      // This start came from the user: the running copy may bring its panel
      // to the front.
      AllowSetForegroundWindow(process);
      // Sent, not posted: a copy that is ending (an update restarting the
      // program) still has its window but no longer reads its messages, and
      // only a copy that took the request hands over.
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(running, impl->show_message, 0, 0, SMTO_ABORTIFHUNG, kAnswerMillis,
                              &result) != 0) {
        note = "another copy is running; it shows its panel";
        CloseHandle(impl->mutex);
        impl->mutex = nullptr;
        return nullptr;
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      note = "another copy is running but did not answer";
      CloseHandle(impl->mutex);
      impl->mutex = nullptr;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tallyden::platform
