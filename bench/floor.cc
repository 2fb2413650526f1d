// The floor of bench/run.sh: what a patch of QBX.EXE in the current directory costs at
// least. One pread to classify, a copy in 1000-byte read/write pairs under the scratch name,
// its flush, the rename over QBX.BAK, the directory's flush, the four bytes written and read
// back, and their flush. No dialogue, no checks beyond the value: a yardstick, not a program.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

int main() {
  constexpr off_t kAt = 175502;
  const unsigned char unpatched[4] = {0x90, 0x71, 0x00, 0x1C};
  const unsigned char patched[4] = {0x80, 0x61, 0x00, 0x14};
  unsigned char value[4];
  const int exe = open("QBX.EXE", O_RDWR | O_CLOEXEC);
  if (exe < 0 || pread(exe, value, 4, kAt) != 4 || std::memcmp(value, unpatched, 4) != 0) return 1;
  const int scratch = open("QBXBAK.TMP", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (scratch < 0) return 1;
  char piece[1000];
  for (;;) {
    const ssize_t got = read(exe, piece, sizeof piece);
    if (got < 0) return 1;
    if (got == 0) break;
    if (write(scratch, piece, static_cast<size_t>(got)) != got) return 1;
  }
  if (fsync(scratch) != 0 || close(scratch) != 0) return 1;
  if (rename("QBXBAK.TMP", "QBX.BAK") != 0) return 1;
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return 1;
  if (pwrite(exe, patched, 4, kAt) != 4 || pread(exe, value, 4, kAt) != 4) return 1;
  if (std::memcmp(value, patched, 4) != 0 || fsync(exe) != 0 || close(exe) != 0) return 1;
  return 0;
}
