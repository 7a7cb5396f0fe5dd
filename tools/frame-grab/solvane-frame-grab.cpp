// solvane-frame-grab OUT [--seconds S] [--until-still MS] [--region X,Y,W,H] [--max-mb N] [--half]
//                        [--interval MS] [--mark-keys] [--judge WINDOW]
// solvane-frame-grab --wait-still MS [--seconds S] [--region X,Y,W,H]
// solvane-frame-grab --shot png|ppm FILE [--region X,Y,W,H]
// Grabs the X screen ($DISPLAY) through shared memory as fast as the server answers (some hundred
// grabs a second at 2560 x 1440), keeping every picture that differs from the one before, until
// the time is up, SIGINT or SIGTERM arrives, the memory limit is reached or (--until-still) the
// screen has changed and then stayed unchanged for MS milliseconds; then writes each kept
// picture as OUT/NNNN.png and OUT/index.tsv, one row a picture:
//   frame  ms (since the first grab)  shown_ms (until the next change)  grabs (alike in a row)
//   rows (first-last changed)  white  black  (shares of near-white and near-black pixels, per mille)
//   bare  (share of pixels of the main window's own background, 17 18 20, per mille: what an
//          unpainted window of ours shows; an empty box raises it well above the settled screens')
//   mark (the name of the last SIGUSR1 mark before it, "-" without)
// SIGUSR1 sets a mark ("m1", "m2", ...) at the time it arrives and is printed with the grab times,
// so a script driving the program with xdotool can tell where its action fell among the frames.
// --mark-keys sets one too at each key the X server's keyboard shows pressed between two grabs (its
// state read before each grab): the time of the key itself, where a signal sent before xdotool
// runs comes tens of milliseconds before it on a busy machine (the tool's start), and one sent after
// it comes after the key. A key held for less than a grab's time may be missed: hold it for some.
// "grabbing" is printed on standard output once the first picture is taken. A picture's rows that
// did not change are not held twice: a frame keeps only the band of rows it changed, so a second
// of motion at 2560 x 1440 fits in a few hundred megabytes. --half writes the pictures at half
// size (the index still counts full-size pixels).
// --judge WINDOW (an X window id) takes the first picture as the screen before a change of that
// window's frame and the last as the screen after it (grab from before the action until the screen
// is still), with the window's box as the grabs start and as they end, and judges each picture
// between them (FrameJudge.h): one that shows the window's picture moved by the window's own move,
// or anything outside both boxes that neither screen shows, is reported in a line ("not between:
// ...") and in judge.tsv, and the grabber ends with status 3.
// --wait-still keeps nothing: it ends with status 0 once the screen has not changed for MS
// milliseconds, 1 when it still changes after S seconds (scripts wait with it for a screen to settle).
// --shot grabs the screen once into FILE, as a PNG for a reader or as a binary PPM for a script's
// tools to read (ImageMagick knows it by its content, whatever the name): the walks' screenshots.
// ImageMagick's import takes about half a CPU second for a 2560 x 1440 screen (the picture fetched
// over the X connection, converted to 16 bits a channel and encoded); a grab through shared memory
// written as it is costs a small part of that. With --region only that box of the screen (the part
// of it on the screen), for a look at one window or one column.
// The walks start it for every look, so it links no toolkit: loading Qt's libraries cost more CPU
// time than a look's grab (PNGs are written with libpng, at zlib's fastest level).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameJudge.h"
#include "rova/codecs/SafeFile.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> marksRequested{0};

void onStop(int) { stopRequested = true; }
void onMark(int) { ++marksRequested; }

struct Frame {
  double ms = 0;
  int grabs = 1;
  int firstRow = 0;  // the band of rows this frame changed
  int lastRow = -1;
  std::vector<uint32_t> rows;
  int mark = 0;  // the marks set before it was grabbed
};

struct Options {
  std::string out;
  std::string shot;  // --shot's format: "png" or "ppm"
  double seconds = 10;
  int x = 0, y = 0, width = 0, height = 0;
  size_t maxBytes = size_t(1500) << 20;
  bool half = false;
  double stillMs = 0;
  double untilStillMs = 0;
  double intervalMs = 0;
  bool markKeys = false;
  unsigned long judgedWindow = 0;
};

// Numbers on the command line are read as C reads them whatever the locale (a decimal comma under
// de_DE would cut "0.5" short): std::from_chars, the whole text or nothing.
template <typename T>
bool number(const char* text, T& out) {
  if (!text) return false;
  const char* end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, out);
  return error == std::errc() && rest == end && rest != text;
}
// "X,Y,WIDTH,HEIGHT", a box of the screen with a size.
bool region(const char* text, Options& o) {
  if (!text) return false;
  int* fields[] = {&o.x, &o.y, &o.width, &o.height};
  const char* at = text;
  const char* end = text + std::strlen(text);
  for (size_t k = 0; k < std::size(fields); ++k) {
    const auto [rest, error] = std::from_chars(at, end, *fields[k]);
    if (error != std::errc() || rest == at) return false;
    at = rest;
    if (k + 1 < std::size(fields)) {
      if (at == end || *at != ',') return false;
      ++at;
    }
  }
  return at == end && o.width > 0 && o.height > 0;
}

bool parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  if (std::string(argv[1]) == "--shot") {
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--region")) return false;
    o.shot = argv[2];
    o.out = argv[3];
    if (argc == 6 && !region(argv[5], o)) return false;
    return (o.shot == "png" || o.shot == "ppm") && !o.out.empty();
  }
  int i = 1;
  if (std::string(argv[1]) != "--wait-still") o.out = argv[i++];
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--seconds") {
      if (!number(next(), o.seconds)) return false;
    } else if (a == "--region") {
      if (!region(next(), o)) return false;
    } else if (a == "--max-mb") {
      size_t megabytes = 0;
      if (!number(next(), megabytes)) return false;
      o.maxBytes = megabytes << 20;
    } else if (a == "--wait-still") {
      if (!number(next(), o.stillMs)) return false;
    } else if (a == "--until-still") {
      if (!number(next(), o.untilStillMs)) return false;
    } else if (a == "--interval") {
      if (!number(next(), o.intervalMs)) return false;
    } else if (a == "--half") {
      o.half = true;
    } else if (a == "--mark-keys") {
      o.markKeys = true;
    } else if (a == "--judge") {
      const char* v = next();
      if (!v) return false;
      o.judgedWindow = std::strtoul(v, nullptr, 0);
      if (!o.judgedWindow) return false;
    } else {
      return false;
    }
  }
  return o.stillMs > 0 || !o.out.empty();
}

// Shares (per mille) of near-white, near-black and bare-window pixels in a picture.
void shares(const std::vector<uint32_t>& picture, int& white, int& black, int& bare) {
  size_t w = 0, b = 0, e = 0;
  for (uint32_t p : picture) {
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, bl = p & 0xff;
    if (r >= 245 && g >= 245 && bl >= 245) ++w;
    if (r <= 10 && g <= 10 && bl <= 10) ++b;
    if (std::abs(r - 17) <= 1 && std::abs(g - 18) <= 1 && std::abs(bl - 20) <= 1) ++e;
  }
  const size_t n = std::max<size_t>(1, picture.size());
  white = int(w * 1000 / n);
  black = int(b * 1000 / n);
  bare = int(e * 1000 / n);
}

// A window's box on the grabbed region (its native window, without the manager's frame); empty when
// it is gone or not mapped.
framejudge::Area windowBox(Display* display, Window window, Window root, const Options& o) {
  XWindowAttributes attributes;
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
    return {};
  return {x - o.x, y - o.y, attributes.width, attributes.height};
}

// A picture of 32-bit pixels (0x00RRGGBB, rows STRIDE bytes apart) as a PNG in OUT; false with the reason in
// WHY. zlib's fastest level: these pictures are looked at, not kept, and a grab's own cost is small.
// Plain data only in this frame: libpng reports an error by a long jump back to it.
bool encodePng(const uint32_t* pixels, int w, int h, size_t stride, std::vector<unsigned char>* out, std::string* why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *why = "no memory for the PNG encoder";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *why = "the PNG encoder failed";
    return false;
  }
  png_set_write_fn(
      png, out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // In memory a pixel's bytes are B, G, R and an unused one (little-endian 0x00RRGGBB).
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int row = 0; row < h; ++row)
    png_write_row(png, reinterpret_cast<png_const_bytep>(reinterpret_cast<const char*>(pixels) + size_t(row) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The picture at half size, each pixel the mean of the four it stands for.
std::vector<uint32_t> halved(const std::vector<uint32_t>& picture, int w, int h) {
  const int hw = w / 2, hh = h / 2;
  std::vector<uint32_t> out(size_t(hw) * size_t(hh));
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < hw; ++x) {
      const uint32_t* p = &picture[size_t(2 * y) * size_t(w) + size_t(2 * x)];
      const uint32_t q[4] = {p[0], p[1], p[w], p[w + 1]};
      uint32_t mean = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        unsigned sum = 2;  // rounded to the nearest
        for (uint32_t v : q) sum += (v >> shift) & 0xff;
        mean |= (sum / 4) << shift;
      }
      out[size_t(y) * size_t(hw) + size_t(x)] = mean;
    }
  return out;
}

// Bytes written into place whole (a look reads the file as soon as the grab ends), but with no flush to
// the disk: a screenshot is worth nothing after a crash of the machine.
bool writeWhole(const std::string& path, const void* bytes, size_t size, std::string* why) {
  rova::codecs::SafeWriteOptions options;
  options.sync = false;
  return rova::codecs::writeFileSafely(path, bytes, size, why, options);
}

// Room before the grabbed pixels in the shared segment for a PPM's header, so that the PPM is made in
// place (the 32-bit pixels packed to 24 from the front) and written from there: an 11 MB copy of a
// 2560 x 1440 screen cost thousands of page faults, each dear on a loaded virtual machine.
constexpr size_t kHeadRoom = 64;

// The grabbed picture (32-bit pixels, 0x00RRGGBB, kHeadRoom bytes free before it) written to o.out as a
// PNG or a binary PPM; false with the reason on standard error. The PPM is made in the picture's place.
bool writeShot(const Options& o, XImage& image) {
  const int w = image.width, h = image.height;
  std::string why;
  bool written = false;
  if (o.shot == "png") {
    std::vector<unsigned char> png;
    written = encodePng(reinterpret_cast<const uint32_t*>(image.data), w, h, size_t(image.bytes_per_line), &png,
                        &why) &&
              writeWhole(o.out, png.data(), png.size(), &why);
  } else {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    char* start = image.data - head.size();
    std::memcpy(start, head.data(), head.size());
    // Packed forwards: a pixel's three bytes never land past the four they come from.
    auto* out = reinterpret_cast<unsigned char*>(image.data);
    for (int row = 0; row < h; ++row) {
      const auto* src = reinterpret_cast<const uint32_t*>(image.data + size_t(row) * size_t(image.bytes_per_line));
      for (int x = 0; x < w; ++x) {
        const uint32_t p = src[x];
        out[0] = static_cast<unsigned char>(p >> 16);
        out[1] = static_cast<unsigned char>(p >> 8);
        out[2] = static_cast<unsigned char>(p);
        out += 3;
      }
    }
    written = writeWhole(o.out, start, head.size() + size_t(w) * size_t(h) * 3, &why);
  }
  if (!written) std::fprintf(stderr, "solvane-frame-grab: %s: %s\n", o.out.c_str(), why.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  rova::codecs::reportFileSizeLimitAsError();  // EFBIG reported in a line, not a silent SIGXFSZ
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: solvane-frame-grab OUT [--seconds S] [--until-still MS] [--region X,Y,W,H] [--max-mb N] [--half]\n"
        "                          [--interval MS] [--mark-keys] [--judge WINDOW]\n"
        "       solvane-frame-grab --wait-still MS [--seconds S] [--region X,Y,W,H]\n"
        "       solvane-frame-grab --shot png|ppm FILE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "solvane-frame-grab: no X display\n");
    return 1;
  }
  if (!XShmQueryExtension(display)) {
    std::fprintf(stderr, "solvane-frame-grab: the X server has no shared memory extension\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  if (o.width <= 0 || o.height <= 0) {
    o.x = o.y = 0;
    o.width = DisplayWidth(display, screen);
    o.height = DisplayHeight(display, screen);
  } else if (!o.shot.empty()) {
    // A window's box may reach past the screen's edges: a look sees its part on the screen.
    const int x0 = std::max(o.x, 0), y0 = std::max(o.y, 0);
    const int x1 = std::min(o.x + o.width, DisplayWidth(display, screen));
    const int y1 = std::min(o.y + o.height, DisplayHeight(display, screen));
    if (x1 <= x0 || y1 <= y0) {
      std::fprintf(stderr, "solvane-frame-grab: the region lies off the screen\n");
      return 1;
    }
    o.x = x0, o.y = y0, o.width = x1 - x0, o.height = y1 - y0;
  }
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                  ZPixmap, nullptr, &shm, unsigned(o.width), unsigned(o.height));
  if (!image || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "solvane-frame-grab: only 24/32-bit screens are grabbed\n");
    return 1;
  }
  const size_t segment = kHeadRoom + size_t(image->bytes_per_line) * size_t(image->height);
  shm.shmid = shmget(IPC_PRIVATE, segment, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    std::perror("shmget");
    return 1;
  }
  shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
    std::perror("shmat");
    return 1;
  }
  // The server writes at the image's offset in the segment (Xlib sends data - shmaddr).
  image->data = shm.shmaddr + kHeadRoom;
#ifdef MADV_POPULATE_WRITE
  // The segment's pages made in one call rather than one fault at a time (an older kernel refuses:
  // then they come by faults as before).
  madvise(shm.shmaddr, segment, MADV_POPULATE_WRITE);
#endif
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  // Removed now: the segment goes when both sides detach, however the grabber ends.
  shmctl(shm.shmid, IPC_RMID, nullptr);

  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  std::signal(SIGUSR1, onMark);

  const int w = o.width, h = o.height;
  if (!o.shot.empty()) {
    // Written from the shared segment itself: a copy of a 2560 x 1440 screen costs as much as the grab.
    const bool grabbed = XShmGetImage(display, root, image, o.x, o.y, AllPlanes);
    if (!grabbed) std::fprintf(stderr, "solvane-frame-grab: the screen could not be grabbed\n");
    const bool written = grabbed && writeShot(o, *image);
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    XDestroyImage(image);
    XCloseDisplay(display);
    return written ? 0 : 1;
  }
  std::vector<uint32_t> last(size_t(w) * size_t(h), 0);
  std::vector<Frame> frames;
  std::vector<double> markTimes;
  size_t held = 0;
  size_t grabs = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  bool full = false;
  if (o.stillMs > 0) {
    // Only whether anything changed: the last picture is all that is held.
    double changed = 0;
    bool first = true;
    while (!stopRequested && elapsedMs() < o.seconds * 1000) {
      if (!XShmGetImage(display, root, image, o.x, o.y, AllPlanes)) break;
      const double ms = elapsedMs();
      bool same = !first;
      for (int row = 0; row < h; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(image->data + size_t(row) * size_t(image->bytes_per_line));
        uint32_t* kept = &last[size_t(row) * size_t(w)];
        if (std::memcmp(src, kept, size_t(w) * 4) != 0) {
          std::memcpy(kept, src, size_t(w) * 4);
          same = false;
        }
      }
      first = false;
      if (!same) changed = ms;
      if (ms - changed >= o.stillMs) return 0;
    }
    return 1;
  }
  // The judged window's box before the change (a window gone makes the query fail, not the grabber).
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const framejudge::Area boxBefore =
      o.judgedWindow ? windowBox(display, Window(o.judgedWindow), root, o) : framejudge::Area{};
  double lastGrabMs = -1e9;
  char keysDown[32] = {};
  if (o.markKeys) XQueryKeymap(display, keysDown);
  while (!stopRequested && elapsedMs() < o.seconds * 1000) {
    if (o.markKeys) {
      char keys[32];
      XQueryKeymap(display, keys);
      bool pressed = false;
      for (size_t i = 0; i < sizeof keys; ++i) pressed = pressed || (keys[i] & ~keysDown[i]) != 0;
      std::memcpy(keysDown, keys, sizeof keys);
      if (pressed) ++marksRequested;
    }
    while (int(markTimes.size()) < marksRequested) markTimes.push_back(elapsedMs());
    // Grabs spaced out leave the X server to the program measured (a grab of the whole screen
    // holds the server's one thread for milliseconds).
    if (const double wait = lastGrabMs + o.intervalMs - elapsedMs(); wait > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
      continue;
    }
    lastGrabMs = elapsedMs();
    if (!XShmGetImage(display, root, image, o.x, o.y, AllPlanes)) break;
    const double ms = elapsedMs();
    ++grabs;
    int first = -1, lastRow = -1;
    for (int row = 0; row < h; ++row) {
      const auto* src = reinterpret_cast<const uint32_t*>(image->data + size_t(row) * size_t(image->bytes_per_line));
      if (std::memcmp(src, &last[size_t(row) * size_t(w)], size_t(w) * 4) != 0 || frames.empty()) {
        if (first < 0) first = row;
        lastRow = row;
      }
    }
    if (first < 0) {
      ++frames.back().grabs;
      if (o.untilStillMs > 0 && frames.size() >= 2 && ms - frames.back().ms >= o.untilStillMs) break;
      continue;
    }
    if (held + size_t(lastRow - first + 1) * size_t(w) * 4 > o.maxBytes) {
      full = true;
      break;
    }
    Frame f;
    f.ms = ms;
    f.firstRow = first;
    f.lastRow = lastRow;
    f.mark = int(markTimes.size());
    f.rows.resize(size_t(lastRow - first + 1) * size_t(w));
    for (int row = first; row <= lastRow; ++row) {
      const auto* src = reinterpret_cast<const uint32_t*>(image->data + size_t(row) * size_t(image->bytes_per_line));
      std::memcpy(&last[size_t(row) * size_t(w)], src, size_t(w) * 4);
      std::memcpy(&f.rows[size_t(row - first) * size_t(w)], src, size_t(w) * 4);
    }
    held += f.rows.size() * 4;
    frames.push_back(std::move(f));
    if (frames.size() == 1) {
      std::printf("grabbing\n");
      std::fflush(stdout);
    }
  }
  const double total = elapsedMs();
  const framejudge::Area boxAfter =
      o.judgedWindow ? windowBox(display, Window(o.judgedWindow), root, o) : framejudge::Area{};
  XShmDetach(display, &shm);
  shmdt(shm.shmaddr);
  XDestroyImage(image);
  XCloseDisplay(display);

  std::filesystem::create_directories(o.out);
  std::printf("%zu grabs in %.0f ms (%.0f a second), %zu different pictures%s\n", grabs, total,
              grabs * 1000.0 / std::max(1.0, total), frames.size(), full ? " (memory limit reached)" : "");
  for (size_t i = 0; i < markTimes.size(); ++i) std::printf("mark m%zu at %.1f ms\n", i + 1, markTimes[i]);
  // The first grab's time on the monotonic clock, to line the pictures up with the program's trace.
  std::printf("start at monotonic %.1f ms\n",
              std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
  FILE* index = std::fopen((o.out + "/index.tsv").c_str(), "w");
  if (!index) {
    std::perror("index.tsv");
    return 1;
  }
  std::fprintf(index, "frame\tms\tshown_ms\tgrabs\trows\twhite\tblack\tbare\tmark\n");
  // Pictures are put back together in order and written on a few threads.
  std::vector<uint32_t> picture(size_t(w) * size_t(h), 0);
  // The screens before and after, for judging the pictures between them.
  std::vector<uint32_t> before, after;
  std::unique_ptr<framejudge::Judge> judge;
  FILE* judged = nullptr;
  int notBetween = 0;
  if (o.judgedWindow && frames.size() >= 2) {
    before = frames.front().rows;
    after = before;
    for (const Frame& f : frames)
      std::memcpy(&after[size_t(f.firstRow) * size_t(w)], f.rows.data(), f.rows.size() * 4);
    judge = std::make_unique<framejudge::Judge>(framejudge::Picture{w, h, before.data()},
                                                framejudge::Picture{w, h, after.data()}, boxBefore, boxAfter);
    judged = std::fopen((o.out + "/judge.tsv").c_str(), "w");
    if (judged) std::fprintf(judged, "frame\tms\tdisplaced_tiles\tfrom\tby\tstray_pixels\tfirst_stray\n");
  }
  std::vector<std::future<std::string>> writes;
  std::string failure;  // the first write's reason
  const auto collect = [&failure](std::future<std::string>& write) {
    const std::string why = write.get();
    if (failure.empty()) failure = why;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame& f = frames[i];
    std::memcpy(&picture[size_t(f.firstRow) * size_t(w)], f.rows.data(), f.rows.size() * 4);
    std::vector<uint32_t>().swap(f.rows);
    if (judge && i > 0 && i + 1 < frames.size()) {
      const framejudge::Verdict v = judge->judge(framejudge::Picture{w, h, picture.data()});
      if (judged)
        std::fprintf(judged, "%04zu\t%.1f\t%d\t%s\t%d,%d\t%d\t%d,%d\n", i, f.ms, v.displacedTiles,
                     v.fromBefore ? "before" : "after", v.dx, v.dy, v.strayPixels, v.strayX, v.strayY);
      if (!v.between()) {
        ++notBetween;
        std::printf("not between: picture %04zu at %.0f ms", i, f.ms);
        if (v.displacedTiles)
          std::printf(", %d tiles of the screen %s moved by %d,%d", v.displacedTiles, v.fromBefore ? "before" : "after",
                      v.dx, v.dy);
        if (v.strayPixels)
          std::printf(", %d pixels outside the window's boxes that neither screen shows (first at %d,%d)",
                      v.strayPixels, v.strayX, v.strayY);
        std::printf("\n");
      }
    }
    int white = 0, black = 0, bare = 0;
    shares(picture, white, black, bare);
    const double shown = (i + 1 < frames.size() ? frames[i + 1].ms : total) - f.ms;
    const std::string mark = f.mark ? "m" + std::to_string(f.mark) : "-";
    std::fprintf(index, "%04zu\t%.1f\t%.1f\t%d\t%d-%d\t%d\t%d\t%d\t%s\n", i, f.ms, shown, f.grabs, f.firstRow,
                 f.lastRow, white, black, bare, mark.c_str());
    char name[32];
    std::snprintf(name, sizeof name, "/%04zu.png", i);
    const std::string path = o.out + name;
    writes.push_back(std::async(std::launch::async, [copy = picture, path, w, h, half = o.half] {
      const std::vector<uint32_t> small = half ? halved(copy, w, h) : std::vector<uint32_t>();
      const uint32_t* pixels = half ? small.data() : copy.data();
      const int cw = half ? w / 2 : w, ch = half ? h / 2 : h;
      // Encoded in memory and written by the safe writer: a failed write (a full disk, the file-size
      // limit) is reported and leaves no cut picture behind.
      std::vector<unsigned char> png;
      std::string why;
      if (!encodePng(pixels, cw, ch, size_t(cw) * 4, &png, &why)) return path + ": " + why;
      return rova::codecs::writeFileSafely(path, png.data(), png.size(), &why) ? std::string() : why;
    }));
    if (writes.size() >= 3) {
      collect(writes.front());
      writes.erase(writes.begin());
    }
  }
  for (auto& write : writes) collect(write);
  if (judged) std::fclose(judged);
  if (judge)
    std::printf("judged %zu pictures between the first and the last (window %d,%d %dx%d, then %d,%d %dx%d): %d not "
                "between\n",
                frames.size() - 2, boxBefore.x, boxBefore.y, boxBefore.width, boxBefore.height, boxAfter.x, boxAfter.y,
                boxAfter.width, boxAfter.height, notBetween);
  if (std::fclose(index) != 0 && failure.empty()) failure = o.out + "/index.tsv: " + std::strerror(errno);
  if (!failure.empty()) {
    std::fprintf(stderr, "solvane-frame-grab: a picture could not be written: %s\n", failure.c_str());
    return 1;
  }
  return notBetween ? 3 : 0;
}
