// Watches the first viewable window whose title matches REGEX (POSIX
// extended) and prints the wall-clock time (ms since the epoch) at which it
// first shows painted content. Polls every 5 ms; gives up after TIMEOUT ms.
//
//   bench_paintwatch '^Tallyden$' 20000
//       painted: any pixel of the client area differs from the others
//   bench_paintwatch '^Tallyden$' 20000 120,44,675078 300,81,f0ebf4
//       painted: every listed pixel (window coordinates) has the listed colour;
//       prints the time of the first painted content, a space, and this time
//   bench_paintwatch '^Tallyden$' 20000 --print 120,44 300,81
//       once painted, prints "X,Y,RRGGBB" for each point instead of the time
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <regex.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Probe {
  int x = 0;
  int y = 0;
  unsigned long rgb = 0;
};

// "X,Y" or "X,Y,RRGGBB"; false when the text is neither.
bool parse_probe(const char* text, bool with_colour, Probe& probe) {
  char* end = nullptr;
  probe.x = static_cast<int>(std::strtol(text, &end, 10));
  if (*end != ',') return false;
  probe.y = static_cast<int>(std::strtol(end + 1, &end, 10));
  if (!with_colour) return *end == '\0';
  if (*end != ',') return false;
  const char* hex = end + 1;
  probe.rgb = std::strtoul(hex, &end, 16);
  return *end == '\0' && end - hex == 6;
}

Window find(Display* d, Window w, const regex_t& name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) != 0 && title != nullptr) {
    const bool match = regexec(&name, title, 0, nullptr, 0) == 0;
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

// The colour of one pixel as 0xRRGGBB (a 24-bit TrueColor screen).
unsigned long pixel_at(Display* d, Window w, int x, int y, bool& ok) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  ok = image != nullptr;
  if (!ok) return 0;
  const unsigned long value = XGetPixel(image, 0, 0) & 0xffffffUL;
  XDestroyImage(image);
  return value;
}

bool varied(Display* d, Window w, const XWindowAttributes& a) {
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, a.width / 2, a.height / 2);
  bool differs = false;
  for (int y = 0; y < a.height && !differs; y += 2) {
    for (int x = 0; x < a.width && !differs; x += 2) differs = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return differs;
}

bool probes_match(Display* d, Window w, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    bool ok = false;
    if (pixel_at(d, w, p.x, p.y, ok) != p.rgb || !ok) return false;
  }
  return true;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  regex_t name;
  if (regcomp(&name, argv[1], REG_EXTENDED | REG_NOSUB) != 0) return 2;
  const bool print = argc > 3 && std::strcmp(argv[3], "--print") == 0;
  std::vector<Probe> probes;
  for (int i = print ? 4 : 3; i < argc; ++i) {
    Probe p;
    if (!parse_probe(argv[i], !print, p)) return 2;
    probes.push_back(p);
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XSetErrorHandler(&ignore_errors);
  const long long deadline = now_ms() + std::atoll(argv[2]);
  long long first = 0;
  while (now_ms() < deadline) {
    const Window w = find(d, DefaultRootWindow(d), name);
    XWindowAttributes a;
    if (w != 0 && XGetWindowAttributes(d, w, &a) != 0 && a.width > 20 && a.height > 20) {
      if (first == 0 && !print && !probes.empty() && varied(d, w, a)) first = now_ms();
      const bool painted = print || probes.empty() ? varied(d, w, a) : probes_match(d, w, probes);
      const long long seen = now_ms();
      if (painted && !print && !probes.empty()) {
        std::printf("%lld %lld\n", first != 0 ? first : seen, seen);
        return 0;
      }
      if (painted && print) {
        for (const Probe& p : probes) {
          bool ok = false;
          const unsigned long rgb = pixel_at(d, w, p.x, p.y, ok);
          std::printf("%d,%d,%06lx\n", p.x, p.y, rgb);
        }
        return 0;
      }
      if (painted) {
        std::printf("%lld\n", seen);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}
