/* The file work of one run of the door and nothing else, as a floor for a
   short run's processor time: the ratio table read whole, its copy
   written to quorv.tmp and synced, the directory synced, quorv.tmp put in
   quorv.dat's place as the door's own commands do it (the two names
   exchanged, then the old table unlinked under quorv.tmp), and the
   directory synced again. The directory is opened once for both syncs, as
   the door keeps it open. No drop file, no name lookups, no lock, no
   screen. Linked statically, as the door is. The table is copied
   unchanged, so it may be run again and again in the same directory. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  static char table[1 << 20];
  int in = open("quorv.dat", O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  ssize_t size = read(in, table, sizeof table);
  close(in);
  if (size < 0) return 1;
  int out = open("quorv.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  if (write(out, table, (size_t)size) != size || fsync(out) != 0) return 1;
  if (close(out) != 0) return 1;
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) return 1;
  if (renameat2(AT_FDCWD, "quorv.tmp", AT_FDCWD, "quorv.dat", RENAME_EXCHANGE) != 0) return 1;
  if (unlink("quorv.tmp") != 0 || fsync(directory) != 0) return 1;
  close(directory);
  return 0;
}
