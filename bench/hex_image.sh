# The full images of the realtime benchmarks, sourced by them.
# shellcheck shell=bash

# Intel HEX of FIRST..LAST (inclusive), 16 bytes per record, no byte 0xFF up
# to DATA_LAST (default LAST) and 0xFF after it; the byte at CHANGED (default
# none) differs from the usual one.
make_hex() { # first last file [data_last [changed]]
  awk -v first="$1" -v last="$2" -v data_last="${4:-$2}" -v changed="${5:--1}" 'BEGIN {
    upper = -1
    for (a = first; a <= last; a += 16) {
      u = int(a / 65536)
      if (u != upper) {
        upper = u
        s = 2 + 4 + int(u / 256) + u % 256
        printf ":02000004%04X%02X\n", u, (256 - s % 256) % 256
      }
      n = last - a + 1; if (n > 16) n = 16
      lo = a % 65536
      s = n + int(lo / 256) + lo % 256
      line = sprintf(":%02X%04X00", n, lo)
      for (i = 0; i < n; i++) {
        b = ((a + i) * 31 + 7) % 251
        if (a + i == changed) b = (b + 1) % 251
        if (a + i > data_last) b = 255
        s += b; line = line sprintf("%02X", b)
      }
      printf "%s%02X\n", line, (256 - s % 256) % 256
    }
    print ":00000001FF"
  }' > "$3"
}
