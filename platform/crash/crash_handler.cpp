/*
 * Gathers in advance what a crashing process should not have to look up, then turns a fatal signal
 * into a report built in fixed buffers. install_crash_handler fills the name buffers and the
 * build-id table, sets up the alternate stacks and only then hooks the signals. In on_fatal_signal
 * the first thread to claim g_reporter runs write_report, which walks the stack, opens the file,
 * reads the memory map and streams JSON through g_out. The g_ buffers carry no locks: they rely on
 * setup coming first and on that claim admitting a single thread.
 */
#include "platform/crash/crash_handler.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/thread.h"

namespace chordova::platform::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Taken from the heap for each thread that gets an alternate stack. The handler has to live within
// it, so large tables belong in static storage, not in locals.
constexpr std::size_t kAltStackBytes = 64 * 1024;
// The walk starts at the innermost frame, so a deeper stack loses its outermost callers.
constexpr int kMaxFrames = 64;
// Counts distinct files hit by frames, not everything loaded. A frame in a 33rd file is reported
// without an image index.
constexpr int kMaxImages = 32;

// The folder and executable name limits also bound the path that open_report assembles.
char g_folder[1024];
char g_executable[256];
char g_version[64];
// Mapping and Image paths point into this buffer, so it must stay untouched until the report is
// written.
char g_maps[256 * 1024];
// Zero means no crash yet; otherwise it holds the kernel thread id of the reporter. It is never
// reset, so a process writes at most one report.
std::atomic<long> g_reporter{0};

// GNU build ids of the images loaded at start, by load base.
struct BuildId {
  std::uint64_t base;
  // A 20-byte id gives 40 digits, plus the NUL.
  char hex[41];
};
constexpr int kMaxBuildIds = 256;
BuildId g_build_ids[kMaxBuildIds];
int g_build_id_count = 0;

// Callback for dl_iterate_phdr, called once per loaded image; a nonzero return stops the walk, as
// when the table is full. An image without a usable id adds no entry.
int note_build_id(dl_phdr_info* info, std::size_t, void*) {
  if (g_build_id_count == kMaxBuildIds) return 1;
  // The lowest loadable address is needed because it is not zero in every image: a fixed-address
  // program may have dlpi_addr 0 and lowest 0x400000, a relocatable one the reverse split. The sum
  // gives the base in both cases.
  std::uint64_t lowest = UINT64_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == UINT64_MAX) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // Mappings start on page boundaries, so the base is rounded down to match what image_of derives
  // from the maps; with 4096-byte pages 0x400040 becomes 0x400000. build_id_of compares the two
  // for equality.
  const std::uint64_t base = (info->dlpi_addr + lowest) & ~static_cast<std::uint64_t>(page - 1);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    // A note's header must fit entirely before its sizes are read.
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const char* name = p + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to four bytes: a 5-byte name occupies 8, a 20-byte id
      // exactly 20.
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      const char* next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      // The four compared bytes include the NUL after GNU. The limit of 20 is what keeps the
      // digits and their NUL inside hex.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note->n_descsz > 0 && note->n_descsz <= 20) {
        BuildId& id = g_build_ids[g_build_id_count++];
        id.base = base;
        static const char digits[] = "0123456789abcdef";
        for (unsigned k = 0; k < note->n_descsz; ++k) {
          const auto b = static_cast<unsigned char>(desc[k]);
          id.hex[2 * k] = digits[b >> 4];
          id.hex[2 * k + 1] = digits[b & 15];
        }
        id.hex[2 * note->n_descsz] = '\0';
        return 0;
      }
      p = next;
    }
  }
  return 0;
}

// Matches on the exact load base. The result is empty for an image that had no id, was loaded
// after setup or came after the table filled up.
const char* build_id_of(std::uint64_t base) {
  for (int i = 0; i < g_build_id_count; ++i)
    if (g_build_ids[i].base == base) return g_build_ids[i].hex;
  return "";
}

// ---- writing, without allocation ----

struct Out {
  int fd;
  char buffer[4096];
  std::size_t used = 0;

  // Repeats after short writes and interruptions. Any other failure drops the rest, yet used still
  // returns to zero, so put has room again and the report goes on without blocking on a bad file.
  void flush() {
    std::size_t done = 0;
    while (done < used) {
      ssize_t n = ::write(fd, buffer + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  }
  // Flushes only when the next byte finds the buffer full, so the last part stays in memory until
  // flush is called explicitly.
  void put(char c) {
    if (used == sizeof buffer) flush();
    buffer[used++] = c;
  }
  void text(const char* s) {
    while (*s) put(*s++);
  }
  // Digits come out lowest first and are then emitted backwards; padding zeros are added before
  // the reversal so they end up in front. With min_digits 2, the value 7 is stored as 7, 0 and
  // printed as 07. 24 places are enough for 64 bits in base 10 (20 digits) or 16 (16 digits).
  void unsigned_number(std::uint64_t v, int base = 10, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      const int d = static_cast<int>(v % static_cast<std::uint64_t>(base));
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= static_cast<std::uint64_t>(base);
    } while (v && n < 24);
    while (n < min_digits && n < 24) digits[n++] = '0';
    while (n) put(digits[--n]);
  }
  // A JSON string; control characters escaped.
  void string(const char* s, std::size_t length) {
    put('"');
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
      } else if (c < 0x20) {
        text("\\u00");
        put("0123456789abcdef"[c >> 4]);
        put("0123456789abcdef"[c & 15]);
      } else {
        put(static_cast<char>(c));
      }
    }
    put('"');
  }
  void string(const char* s) { string(s, std::strlen(s)); }
};

// Static, so its 4 KiB buffer takes nothing from the alternate stack.
Out g_out{-1, {}, 0};

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a year. Day 0 of the
  // input becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of the year.
  // That gives month index 10, hence January 1, and 369 + 1600 + 1 = 1970.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to get the floor; an era
  // is 400 years or 146097 days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

struct UtcTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, hundredths;
};

// Splits the clock by arithmetic alone, without the C library's calendar functions and their time
// zone data.
UtcTime utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t secs = now.tv_sec;
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  // A time before 1970 leaves a negative remainder: -1 second gives day 0 and rest -1, corrected
  // to day -1 and 86399, the last second of that day.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  UtcTime t{};
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<unsigned>(rest / 3600);
  t.minute = static_cast<unsigned>(rest / 60 % 60);
  t.second = static_cast<unsigned>(rest % 60);
  t.hundredths = static_cast<unsigned>(now.tv_nsec / 10000000);
  return t;
}

// ---- facts of the signal ----

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
  }
  return "SIGNAL";
}

const char* signal_description(int sig) {
  switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
    case SIGTRAP: return "Trace/breakpoint trap";
  }
  return "Fatal signal";
}

// The general codes are tested first because they can accompany any signal. The rest must be read
// together with the signal, since different signals reuse the same small numbers. Null makes
// write_report print the number instead.
const char* code_name(int sig, int code) {
  switch (code) {
    case SI_USER: return "SI_USER";
    case SI_TKILL: return "SI_TKILL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_KERNEL: return "SI_KERNEL";
  }
  if (sig == SIGSEGV) {
    if (code == SEGV_MAPERR) return "SEGV_MAPERR";
    if (code == SEGV_ACCERR) return "SEGV_ACCERR";
  } else if (sig == SIGBUS) {
    if (code == BUS_ADRALN) return "BUS_ADRALN";
    if (code == BUS_ADRERR) return "BUS_ADRERR";
    if (code == BUS_OBJERR) return "BUS_OBJERR";
  } else if (sig == SIGILL) {
    if (code == ILL_ILLOPC) return "ILL_ILLOPC";
    if (code == ILL_ILLOPN) return "ILL_ILLOPN";
    if (code == ILL_PRVOPC) return "ILL_PRVOPC";
  } else if (sig == SIGFPE) {
    if (code == FPE_INTDIV) return "FPE_INTDIV";
    if (code == FPE_INTOVF) return "FPE_INTOVF";
    if (code == FPE_FLTDIV) return "FPE_FLTDIV";
    if (code == FPE_FLTINV) return "FPE_FLTINV";
  } else if (sig == SIGTRAP) {
    if (code == TRAP_BRKPT) return "TRAP_BRKPT";
    if (code == TRAP_TRACE) return "TRAP_TRACE";
  }
  return nullptr;
}

// ---- images from /proc/self/maps ----

struct Mapping {
  std::uint64_t start, end, offset;
  const char* path;  // in g_maps, NUL-ended
};

// Advances p to the first character that is not a lowercase hex digit, which is where parse_maps
// continues. No digits at all gives 0.
std::uint64_t parse_hex(const char*& p) {
  std::uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return v;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
}

std::size_t read_maps() {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  // The kernel hands this file out in pieces, so one read is not enough. One byte stays reserved
  // for the NUL; a longer map is cut off at the end of the buffer.
  while (used < sizeof g_maps - 1) {
    ssize_t n = ::read(fd, g_maps + used, sizeof g_maps - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  g_maps[used] = '\0';
  return used;
}

// Splits g_maps into file mappings, in place.
int parse_maps(Mapping* out, int capacity) {
  int count = 0;
  char* line = g_maps;
  while (*line && count < capacity) {
    // Ending the line here also ends the path, which lets Mapping point into the buffer with no
    // copy.
    char* end = std::strchr(line, '\n');
    if (end) *end = '\0';
    const char* p = line;
    Mapping m{};
    m.start = parse_hex(p);
    if (*p == '-') ++p;
    m.end = parse_hex(p);
    // perms, then offset
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    m.offset = parse_hex(p);
    // device, inode, then the path
    for (int field = 0; field < 2; ++field) {
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    // Only absolute paths are kept. Anonymous memory and entries such as [stack] have no file to
    // name, so frames there belong to no image.
    if (*p == '/') {
      m.path = p;
      out[count++] = m;
    }
    if (!end) break;
    line = end + 1;
  }
  return count;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

struct Image {
  const char* path;
  std::uint64_t base, end;
};

// The image of an address: its file's first mapping is the load base.
int image_of(std::uint64_t address, const Mapping* maps, int count, Image* images, int& image_count) {
  for (int i = 0; i < count; ++i) {
    if (address < maps[i].start || address >= maps[i].end) continue;
    const char* path = maps[i].path;
    for (int k = 0; k < image_count; ++k)
      if (std::strcmp(images[k].path, path) == 0) return k;
    if (image_count == kMaxImages) return -1;
    // Subtracting the file offset leads from any segment back to the load base: a code segment at
    // 0x7f0000028000 with offset 0x28000 gives 0x7f0000000000.
    Image image{path, maps[i].start - maps[i].offset, maps[i].end};
    for (int j = 0; j < count; ++j)
      if (std::strcmp(maps[j].path, path) == 0) {
        // A file usually has several mappings, so the lowest base and highest end are taken over
        // all entries with the same path.
        if (maps[j].start - maps[j].offset < image.base) image.base = maps[j].start - maps[j].offset;
        if (maps[j].end > image.end) image.end = maps[j].end;
      }
    images[image_count] = image;
    return image_count++;
  }
  return -1;
}

// ---- the report ----

int open_report(const UtcTime& t) {
  // Room for the longest folder and executable name plus about 25 characters of time, attempt and
  // extension.
  char path[1400];
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Formed by hand: snprintf is not safe here.
    char* p = path;
    auto add = [&](const char* s) {
      while (*s && p < path + sizeof path - 32) *p++ = *s++;
    };
    auto add_number = [&](std::uint64_t v, int width) {
      char digits[24];
      int n = 0;
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v && n < 24);
      while (n < width) digits[n++] = '0';
      while (n) *p++ = digits[--n];
    };
    add(g_folder);
    add("/");
    add(g_executable);
    add("-");
    add_number(static_cast<std::uint64_t>(t.year), 4);
    add("-");
    add_number(t.month, 2);
    add("-");
    add_number(t.day, 2);
    add("-");
    add_number(t.hour, 2);
    add_number(t.minute, 2);
    add_number(t.second, 2);
    // The first try has no suffix; later ones end in -1 to -99, so crashes within the same second
    // do not collide.
    if (attempt) {
      add("-");
      add_number(static_cast<std::uint64_t>(attempt), 1);
    }
    add(".ips");
    *p = '\0';
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes an existing file fail with EEXIST, so an earlier report is never overwritten.
    // Only that error is worth another name; others, such as a missing folder, end the search.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void write_report(int sig, const siginfo_t* info) {
  void* frames[kMaxFrames];
  const int frame_count = backtrace(frames, kMaxFrames);
  const UtcTime t = utc_now();
  const int fd = open_report(t);
  // Without a file there is nothing to write to; the caller still lets the signal end the process.
  if (fd < 0) return;

  // 4096 entries of 32 bytes are 128 KiB, twice the alternate stack, hence static.
  static Mapping maps[4096];
  read_maps();
  const int map_count = parse_maps(maps, 4096);
  static Image images[kMaxImages];
  int image_count = 0;

  Out& out = g_out;
  out.fd = fd;
  out.used = 0;
  // Header line.
  out.text("{\"app_name\":");
  out.string(g_executable);
  out.text(",\"name\":");
  out.string(g_executable);
  out.text(",\"app_version\":");
  out.string(g_version);
  out.text(",\"bug_type\":\"309\",\"timestamp\":\"");
  out.unsigned_number(static_cast<std::uint64_t>(t.year), 10, 4);
  out.put('-');
  out.unsigned_number(t.month, 10, 2);
  out.put('-');
  out.unsigned_number(t.day, 10, 2);
  out.put(' ');
  out.unsigned_number(t.hour, 10, 2);
  out.put(':');
  out.unsigned_number(t.minute, 10, 2);
  out.put(':');
  out.unsigned_number(t.second, 10, 2);
  out.put('.');
  out.unsigned_number(t.hundredths, 10, 2);
  out.text(" +0000\"}\n");

  // Body: the exception.
  out.text("{\"exception\":{\"type\":");
  out.string(signal_name(sig));
  out.text(",\"subtype\":\"");
  const int code = info ? info->si_code : 0;
  if (const char* name = code_name(sig, code)) {
    out.text(name);
  } else {
    out.text("code ");
    // Widening to long before negating keeps even the smallest int representable.
    if (code < 0) {
      out.put('-');
      out.unsigned_number(static_cast<std::uint64_t>(-static_cast<long>(code)));
    } else {
      out.unsigned_number(static_cast<std::uint64_t>(code));
    }
  }
  // A signal sent by a process carries the sender's id. si_addr shares storage with it, so it is
  // read only for the other codes.
  if (info && (code == SI_USER || code == SI_TKILL || code == SI_QUEUE)) {
    out.text(" from pid ");
    out.unsigned_number(static_cast<std::uint64_t>(info->si_pid));
  } else {
    out.text(" at 0x");
    out.unsigned_number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
  }
  out.text("\"},\"termination\":{\"indicator\":");
  out.string(signal_description(sig));
  out.text("},\"faultingThread\":0,\"threads\":[{\"name\":");
  // PR_GET_NAME writes up to 16 bytes including the NUL.
  char thread_name[17] = {};
  // The main thread's id equals the process id. It gets a fixed name because its own would be that
  // of the program.
  if (::syscall(SYS_gettid) == ::getpid()) {
    std::strcpy(thread_name, "main");
  } else {
    prctl(PR_GET_NAME, thread_name, 0, 0, 0);
  }
  out.string(thread_name);
  out.text(",\"frames\":[");
  for (int i = 0; i < frame_count; ++i) {
    const auto address = reinterpret_cast<std::uint64_t>(frames[i]);
    // May append to images, so usedImages can be written only after this loop. Indexes already
    // printed stay valid, as entries are never moved.
    const int image = image_of(address, maps, map_count, images, image_count);
    if (i) out.put(',');
    out.put('{');
    if (image >= 0) {
      out.text("\"imageIndex\":");
      out.unsigned_number(static_cast<std::uint64_t>(image));
      out.text(",\"imageOffset\":");
      out.unsigned_number(address - images[image].base);
    } else {
      out.text("\"imageOffset\":");
      // With no image the offset is the absolute address; the missing imageIndex tells the two
      // apart.
      out.unsigned_number(address);
    }
    out.put('}');
  }
  out.text("]}],\"usedImages\":[");
  for (int i = 0; i < image_count; ++i) {
    if (i) out.put(',');
    out.text("{\"name\":");
    out.string(base_name(images[i].path));
    out.text(",\"path\":");
    out.string(images[i].path);
    out.text(",\"uuid\":");
    out.string(build_id_of(images[i].base));
    out.text(",\"base\":");
    out.unsigned_number(images[i].base);
    out.text(",\"size\":");
    out.unsigned_number(images[i].end - images[i].base);
#if defined(__x86_64__)
    out.text(",\"arch\":\"x86_64\"}");
#elif defined(__aarch64__)
    out.text(",\"arch\":\"arm64\"}");
#else
    out.text(",\"arch\":\"\"}");
#endif
  }
  out.text("]}\n");
  out.flush();
  ::fsync(fd);
  ::close(fd);
}

// The claim has three outcomes: the first thread reports, another thread parks, and the reporter
// itself, arriving again through a different signal raised while reporting, skips the report and
// goes on to die.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const long self = ::syscall(SYS_gettid);
  long expected = 0;
  // On failure expected receives the current owner, which the next branch compares with this
  // thread.
  if (g_reporter.compare_exchange_strong(expected, self)) {
    write_report(sig, info);
  } else if (expected != self) {
    // Another thread is writing the one report; the process ends with it.
    for (;;) ::pause();
  }
  // The default action ends the process once the handler returns.
  struct sigaction fallback{};
  // Replaces this handler before raising again. The signal is blocked while its handler runs, so
  // the raised one stays pending and acts on return.
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    // The kernel must let go of the stack before its memory is freed, or a late signal would run
    // on released heap.
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_alt_stack;

// Needs room for the NUL: 64 bytes take at most 63 characters. On failure the target is left as it
// was, not cut short.
bool copy(char* to, std::size_t size, std::string_view from) {
  if (from.size() >= size) return false;
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
  return true;
}

}  // namespace

void install_alt_stack() {
  // Makes repeated calls on one thread harmless to the stack already registered.
  if (t_alt_stack.memory) return;
  void* memory = std::malloc(kAltStackBytes);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  // Ownership passes to the thread-local only after registration succeeded, so its destructor
  // never disables a stack that was not installed here.
  t_alt_stack.memory = memory;
}

bool install_crash_handler(const std::filesystem::path& folder, std::string_view version) {
  std::error_code ignored;
  // A failure here does not show in the result; it surfaces at crash time, when open_report gets
  // no file and the process ends without a report.
  std::filesystem::create_directories(folder, ignored);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string name = ec ? std::string("chordova") : exe.filename().string();
  if (!copy(g_folder, sizeof g_folder, folder.string()) || !copy(g_executable, sizeof g_executable, name) ||
      !copy(g_version, sizeof g_version, version))
    return false;
  // The first call loads the unwinder, which must not happen inside the handler.
  void* warm[4];
  (void)backtrace(warm, 4);
  // Starting from zero lets a second call rebuild the table instead of appending duplicates.
  g_build_id_count = 0;
  dl_iterate_phdr(&note_build_id, nullptr);

  install_alt_stack();
  // The hook covers threads started from now on; the call before it covers only the current one.
  base::set_thread_start_hook(&install_alt_stack);
  struct sigaction action{};
  action.sa_sigaction = &on_fatal_signal;
  // SA_SIGINFO selects the three-argument handler. SA_ONSTACK moves it to the alternate stack,
  // without which a stack overflow would leave it no room to run.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace chordova::platform::crash
