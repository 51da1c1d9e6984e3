/* A test-only shared library, loaded with LD_PRELOAD, that makes chosen calls
 * of a program fail as a failing machine would make them fail. One fault per
 * run, chosen by the environment:
 *
 *   FAULT_PATH   shell pattern (fnmatch, '*' also matches '/') of the paths
 *                the fault touches; without it nothing fails
 *   FAULT_CALL   write  write, pwrite, writev, fwrite to a matching file
 *                read   read, pread of a matching file
 *                open   open, openat, creat of a matching path
 *                rename rename, renameat, renameat2 from or to a matching path
 *                mmap   a view of a matching file
 *   FAULT_ERRNO  the error given: ENOSPC, EFBIG, EIO, EACCES, EMFILE, EXDEV,
 *                ENOMEM, ENODEV, EROFS
 *   FAULT_AFTER  write: bytes written to matching files (all together)
 *                before the failure; read: the file offset from which reads
 *                fail (default 0); rename: matching renames that succeed
 *                before the failure
 *   FAULT_TIMES  rename: how many matching renames fail (by default every
 *                one from FAULT_AFTER on)
 *   FAULT_OPEN_FOR  open: "read" or "write" limits the fault to opens for
 *                reading only or for writing
 *
 * The path of a descriptor is the one /proc/self/fd gives. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Call { kNone, kWrite, kRead, kOpen, kRename, kMmap };

static int g_ready;
static enum Call g_call = kNone;
static const char* g_pattern;
static int g_errno = EIO;
static long long g_after;
static int g_openFor; /* 0 any, 1 read only, 2 write */
static long long g_written;
static long long g_times = -1; /* failures still to make; -1 without end */
static long long g_renames;    /* matching renames so far */

static int ErrnoNamed(const char* name) {
  static const struct { const char* name; int value; } kNames[] = {
      {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG}, {"EIO", EIO},       {"EACCES", EACCES}, {"EMFILE", EMFILE},
      {"EXDEV", EXDEV},   {"ENOMEM", ENOMEM}, {"ENODEV", ENODEV}, {"EROFS", EROFS}};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(kNames[i].name, name) == 0) return kNames[i].value;
  }
  return EIO;
}

static void Setup(void) {
  if (g_ready) return;
  g_ready = 1;
  const char* call = getenv("FAULT_CALL");
  g_pattern = getenv("FAULT_PATH");
  if (!call || !g_pattern) return;
  if (strcmp(call, "write") == 0) g_call = kWrite;
  else if (strcmp(call, "read") == 0) g_call = kRead;
  else if (strcmp(call, "open") == 0) g_call = kOpen;
  else if (strcmp(call, "rename") == 0) g_call = kRename;
  else if (strcmp(call, "mmap") == 0) g_call = kMmap;
  const char* e = getenv("FAULT_ERRNO");
  if (e) g_errno = ErrnoNamed(e);
  const char* after = getenv("FAULT_AFTER");
  if (after) g_after = atoll(after);
  const char* times = getenv("FAULT_TIMES");
  if (times) g_times = atoll(times);
  const char* openFor = getenv("FAULT_OPEN_FOR");
  if (openFor) g_openFor = strcmp(openFor, "read") == 0 ? 1 : strcmp(openFor, "write") == 0 ? 2 : 0;
}

static int Matches(const char* path) { return path && fnmatch(g_pattern, path, 0) == 0; }

static int FdMatches(int fd) {
  if (fd < 0) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return Matches(path);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* ---- open ---- */

static int OpenRefused(const char* path, int flags) {
  Setup();
  if (g_call != kOpen || !Matches(path)) return 0;
  const int writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
  if ((g_openFor == 1 && writes) || (g_openFor == 2 && !writes)) return 0;
  errno = g_errno;
  return 1;
}

#define OPEN_MODE                                                   \
  mode_t mode = 0;                                                  \
  if (flags & (O_CREAT | O_TMPFILE)) {                              \
    va_list args;                                                   \
    va_start(args, flags);                                          \
    mode = va_arg(args, mode_t);                                    \
    va_end(args);                                                   \
  }

int open(const char* path, int flags, ...) {
  OPEN_MODE
  if (OpenRefused(path, flags)) return -1;
  return NEXT(open)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  OPEN_MODE
  if (OpenRefused(path, flags)) return -1;
  return NEXT(open64)(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  OPEN_MODE
  if (OpenRefused(path, flags)) return -1;
  return NEXT(openat)(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  OPEN_MODE
  if (OpenRefused(path, flags)) return -1;
  return NEXT(openat64)(dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  if (OpenRefused(path, O_CREAT | O_WRONLY | O_TRUNC)) return -1;
  return NEXT(creat)(path, mode);
}
int creat64(const char* path, mode_t mode) {
  if (OpenRefused(path, O_CREAT | O_WRONLY | O_TRUNC)) return -1;
  return NEXT(creat64)(path, mode);
}

/* ---- write: what may still be written, -1 when nothing ---- */

static int g_counting; /* the last write checked goes to a matching file */

static long long WriteRoom(int fd, size_t count) {
  Setup();
  g_counting = 0;
  if (g_call != kWrite || count == 0 || !FdMatches(fd)) return (long long)count;
  g_counting = 1;
  long long room = g_after - g_written;
  if (room <= 0) {
    errno = g_errno;
    return -1;
  }
  return room < (long long)count ? room : (long long)count;
}

static ssize_t Counted(ssize_t put) {
  if (put > 0 && g_counting) g_written += put;
  return put;
}

ssize_t write(int fd, const void* buf, size_t count) {
  long long room = WriteRoom(fd, count);
  if (room < 0) return -1;
  ssize_t put = NEXT(write)(fd, buf, (size_t)room);
  return Counted(put);
}

static ssize_t PwriteAt(int fd, const void* buf, size_t count, off_t offset) {
  long long room = WriteRoom(fd, count);
  if (room < 0) return -1;
  ssize_t put = NEXT(pwrite64)(fd, buf, (size_t)room, offset);
  return Counted(put);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) { return PwriteAt(fd, buf, count, offset); }
ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) { return PwriteAt(fd, buf, count, offset); }

ssize_t writev(int fd, const struct iovec* iov, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += iov[i].iov_len;
  long long room = WriteRoom(fd, total);
  if (room < 0) return -1;
  if (room == (long long)total) return Counted(NEXT(writev)(fd, iov, n));
  /* Only part fits: the first pieces, as a full disk takes them. */
  ssize_t done = 0;
  for (int i = 0; i < n && room > 0; ++i) {
    size_t take = iov[i].iov_len < (size_t)room ? iov[i].iov_len : (size_t)room;
    ssize_t put = NEXT(write)(fd, iov[i].iov_base, take);
    if (put <= 0) break;
    done += put;
    room -= put;
  }
  return Counted(done);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream) {
  Setup();
  if (g_call == kWrite && size > 0 && n > 0) {
    fflush(stream);
    long long room = WriteRoom(fileno(stream), size * n);
    if (room < 0) {
      stream->_flags |= 0x20; /* the stream's error flag (_IO_ERR_SEEN) */
      return 0;
    }
    if (room < (long long)(size * n)) {
      ssize_t put = NEXT(write)(fileno(stream), buf, (size_t)room);
      Counted(put);
      errno = g_errno;
      stream->_flags |= 0x20;
      return put > 0 ? (size_t)put / size : 0;
    }
  }
  return NEXT(fwrite)(buf, size, n, stream);
}

/* ---- read ---- */

static long long ReadRoom(int fd, size_t count, off_t at) {
  Setup();
  if (g_call != kRead || count == 0 || !FdMatches(fd)) return (long long)count;
  if (at < 0) at = lseek(fd, 0, SEEK_CUR);
  if (at >= g_after) {
    errno = g_errno;
    return -1;
  }
  long long room = g_after - at;
  return room < (long long)count ? room : (long long)count;
}

ssize_t read(int fd, void* buf, size_t count) {
  long long room = ReadRoom(fd, count, -1);
  if (room < 0) return -1;
  return NEXT(read)(fd, buf, (size_t)room);
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  long long room = ReadRoom(fd, count, offset);
  if (room < 0) return -1;
  return NEXT(pread64)(fd, buf, (size_t)room, offset);
}
ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  long long room = ReadRoom(fd, count, offset);
  if (room < 0) return -1;
  return NEXT(pread64)(fd, buf, (size_t)room, offset);
}

/* ---- rename ---- */

static int RenameRefused(const char* from, const char* to) {
  Setup();
  if (g_call != kRename || !(Matches(from) || Matches(to))) return 0;
  if (g_renames++ < g_after || g_times == 0) return 0;
  if (g_times > 0) --g_times;
  errno = g_errno;
  return 1;
}

int rename(const char* from, const char* to) {
  if (RenameRefused(from, to)) return -1;
  return NEXT(rename)(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (RenameRefused(from, to)) return -1;
  return NEXT(renameat)(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (RenameRefused(from, to)) return -1;
  return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

/* ---- mmap: only views of files; memory the program asks for is given ---- */

static int MapRefused(int fd) {
  Setup();
  if (g_call != kMmap || !FdMatches(fd)) return 0;
  errno = g_errno;
  return 1;
}

void* mmap(void* at, size_t length, int prot, int flags, int fd, off_t offset) {
  if (!(flags & MAP_ANONYMOUS) && MapRefused(fd)) return MAP_FAILED;
  return NEXT(mmap64)(at, length, prot, flags, fd, offset);
}
void* mmap64(void* at, size_t length, int prot, int flags, int fd, off64_t offset) {
  if (!(flags & MAP_ANONYMOUS) && MapRefused(fd)) return MAP_FAILED;
  return NEXT(mmap64)(at, length, prot, flags, fd, offset);
}
