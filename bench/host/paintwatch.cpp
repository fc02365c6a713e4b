// Prints the wall-clock time (ms since the epoch) at which a window named
// NAME first shows painted content: any pixel of its client area that differs
// from the others. Polls every 5 ms; gives up after TIMEOUT ms.
//
//   bench_paintwatch Tallyden 20000
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Window find(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) != 0 && title != nullptr) {
    const bool match = std::strcmp(title, name) == 0;
    XFree(title);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable) return w;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = find(d, children[i], name);
    if (children != nullptr) XFree(children);
  }
  return found;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XSetErrorHandler(&ignore_errors);
  const long long deadline = now_ms() + std::atoll(argv[2]);
  while (now_ms() < deadline) {
    const Window w = find(d, DefaultRootWindow(d), argv[1]);
    XWindowAttributes a;
    if (w != 0 && XGetWindowAttributes(d, w, &a) != 0 && a.width > 20 && a.height > 20) {
      XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      if (image != nullptr) {
        const unsigned long first = XGetPixel(image, a.width / 2, a.height / 2);
        bool varied = false;
        for (int y = 0; y < a.height && !varied; y += 2) {
          for (int x = 0; x < a.width && !varied; x += 2) varied = XGetPixel(image, x, y) != first;
        }
        XDestroyImage(image);
        if (varied) {
          std::printf("%lld\n", now_ms());
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}
