/* The file work of one run of the door and nothing else, as a floor for a
   short run's processor time: the ratio table read whole, its copy
   written to quorv.tmp and synced, quorv.dat deleted and the directory
   synced, quorv.tmp renamed to quorv.dat and the directory synced again.
   No drop file, no name lookups, no lock, no screen. Linked statically,
   as the door is. The table is copied unchanged, so it may be run again
   and again in the same directory. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int sync_directory(void) {
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  int result = fsync(directory);
  close(directory);
  return result;
}

int main(void) {
  static char table[1 << 20];
  int in = open("quorv.dat", O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  ssize_t size = read(in, table, sizeof table);
  close(in);
  if (size < 0) return 1;
  int out = open("quorv.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return 1;
  if (write(out, table, (size_t)size) != size || fsync(out) != 0) return 1;
  if (close(out) != 0) return 1;
  if (unlink("quorv.dat") != 0 || sync_directory() != 0) return 1;
  if (rename("quorv.tmp", "quorv.dat") != 0 || sync_directory() != 0) return 1;
  return 0;
}
