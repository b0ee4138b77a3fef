/* floor_independent [-j N] DIR...: the floor of a walk and scan of trees, written apart
   from the scanner's own code. N threads (default: the processors this process may run
   on), each with a descriptor table of its own (unshare(CLONE_FILES)), share one queue of
   work: a directory to list, or a chunk of up to 128 names of regular files in one
   directory. A thread that lists a directory reads it with getdents64 and queues its
   subdirectories and its files in chunks; one that takes a chunk opens the directory
   and, for each name, only openat, pread of the first 65528 bytes, and when that read was
   full fstat and pread of the last 65528 bytes, then close. Nothing is decoded or
   written, so its time is what any scanner of the same windows must pay. Prints the
   files and bytes read and the failures; exits 1 when anything failed. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kWindow = 65528, kChunk = 128 };

struct item {
  struct item *next;
  char *dir;        /* the directory's path */
  int count;        /* names in a chunk; -1 for a directory to list */
  char *names[kChunk];
};

static struct {
  pthread_mutex_t lock;
  pthread_cond_t ready;
  struct item *head;
  int busy; /* threads holding an item */
  int done;
} queue = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0};

static uint64_t files_read, bytes_read, failures;

static void put(struct item *item) {
  pthread_mutex_lock(&queue.lock);
  item->next = queue.head;
  queue.head = item;
  pthread_cond_signal(&queue.ready);
  pthread_mutex_unlock(&queue.lock);
}

/* The next item, or NULL once the queue is empty and no thread can add to it. */
static struct item *take(void) {
  pthread_mutex_lock(&queue.lock);
  queue.busy--;
  while (queue.head == NULL && !queue.done) {
    if (queue.busy == 0) {
      queue.done = 1;
      pthread_cond_broadcast(&queue.ready);
      break;
    }
    pthread_cond_wait(&queue.ready, &queue.lock);
  }
  struct item *item = queue.head;
  if (item != NULL) {
    queue.head = item->next;
    queue.busy++;
  }
  pthread_mutex_unlock(&queue.lock);
  return item;
}

static struct item *new_item(const char *dir, int count) {
  struct item *item = calloc(1, sizeof *item);
  if (item == NULL || (item->dir = strdup(dir)) == NULL) abort();
  item->count = count;
  return item;
}

static void free_item(struct item *item) {
  for (int i = 0; i < item->count; i++) free(item->names[i]);
  free(item->dir);
  free(item);
}

static char *join(const char *dir, const char *name) {
  size_t a = strlen(dir), b = strlen(name);
  char *path = malloc(a + b + 2);
  if (path == NULL) abort();
  memcpy(path, dir, a);
  path[a] = '/';
  memcpy(path + a + 1, name, b + 1);
  return path;
}

struct counts {
  uint64_t files, bytes, failures;
};

static void list(const struct item *item, struct counts *counts) {
  int fd = open(item->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    counts->failures++;
    return;
  }
  struct item *chunk = NULL;
  char buffer[1 << 15] __attribute__((aligned(8)));
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) counts->failures++;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      struct dirent64 *entry = (struct dirent64 *)(buffer + at);
      at += entry->d_reclen;
      const char *name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        char *path = join(item->dir, name);
        struct item *dir = new_item(path, -1);
        free(path);
        put(dir);
      } else if (type == DT_REG) {
        if (chunk == NULL) chunk = new_item(item->dir, 0);
        if ((chunk->names[chunk->count++] = strdup(name)) == NULL) abort();
        if (chunk->count == kChunk) {
          put(chunk);
          chunk = NULL;
        }
      }
    }
  }
  if (chunk != NULL) put(chunk);
  close(fd);
}

static void read_chunk(const struct item *item, unsigned char *window, struct counts *counts) {
  int dir = open(item->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    counts->failures += (uint64_t)item->count;
    return;
  }
  for (int i = 0; i < item->count; i++) {
    int fd = openat(dir, item->names[i], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      counts->failures++;
      continue;
    }
    ssize_t got = pread(fd, window, kWindow, 0);
    if (got == kWindow) {
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_size > kWindow) {
        ssize_t tail = pread(fd, window, kWindow, st.st_size - kWindow);
        if (tail > 0) got += tail;
      }
    }
    if (got < 0) {
      counts->failures++;
    } else {
      counts->files++;
      counts->bytes += (uint64_t)got;
    }
    close(fd);
  }
  close(dir);
}

static void *worker(void *unused) {
  (void)unused;
  /* Where the call is refused the table stays the shared one; the counts still hold. */
  unshare(CLONE_FILES);
  static __thread unsigned char window[kWindow];
  struct counts counts = {0, 0, 0};
  for (struct item *item; (item = take()) != NULL; free_item(item)) {
    if (item->count < 0) {
      list(item, &counts);
    } else {
      read_chunk(item, window, &counts);
    }
  }
  __atomic_add_fetch(&files_read, counts.files, __ATOMIC_RELAXED);
  __atomic_add_fetch(&bytes_read, counts.bytes, __ATOMIC_RELAXED);
  __atomic_add_fetch(&failures, counts.failures, __ATOMIC_RELAXED);
  return NULL;
}

int main(int argc, char **argv) {
  cpu_set_t set;
  int threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  int at = 1;
  if (at + 1 < argc && strcmp(argv[at], "-j") == 0) {
    threads = atoi(argv[at + 1]);
    at += 2;
  }
  if (at >= argc || threads < 1) {
    fputs("usage: floor_independent [-j N] DIR...\n", stderr);
    return 2;
  }
  for (; at < argc; at++) put(new_item(argv[at], -1));
  /* Each thread starts as holding an item, so that none ends before the first is taken. */
  queue.busy = threads;
  pthread_t *ids = calloc((size_t)threads, sizeof *ids);
  if (ids == NULL) return 2;
  for (int i = 0; i < threads; i++) {
    if (pthread_create(&ids[i], NULL, worker, NULL) != 0) return 2;
  }
  for (int i = 0; i < threads; i++) pthread_join(ids[i], NULL);
  printf("%llu files read, %llu bytes, %llu failed\n", (unsigned long long)files_read,
         (unsigned long long)bytes_read, (unsigned long long)failures);
  return failures == 0 ? 0 : 1;
}
