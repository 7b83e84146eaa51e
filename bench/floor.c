/* The floor: the least a lister of these archives can do. It walks the
 * entry headers of one archive through a 64 KiB read-ahead window (one
 * pread per window, none per header) and writes arcdir's listing through
 * one 64 KiB buffer, with the same header tests and forward steps. It opens
 * the name as given and knows no damaged archive beyond what stops a walk;
 * the benchmark checks that its listing equals arcdir's before timing it.
 *
 * Usage: floor ARCHIVE   (the kind comes from the last three characters)
 */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

enum { kWindow = 64 * 1024, kBlock = 128, kField = 16, kShown = 12 };

static unsigned char window[kWindow];
static int64_t windowStart = -1;
static int64_t windowLength;
static unsigned char block[kBlock];
static int fd;

static char out[kWindow];
static size_t outLength;

static void flush(void) {
    size_t done = 0;
    while (done < outLength) {
        ssize_t wrote = write(1, out + done, outLength - done);
        if (wrote <= 0) _exit(1);
        done += (size_t)wrote;
    }
    outLength = 0;
}

static void emit(const void* bytes, size_t length) {
    if (outLength + length > sizeof out) flush();
    memcpy(out + outLength, bytes, length);
    outLength += length;
}

/* The 128 bytes at `offset` into `block`, blank beyond the end of the file;
 * returns how many came from the file. */
static int64_t read_block(int64_t offset) {
    const int64_t windowEnd = windowStart + windowLength;
    const int inside = windowStart >= 0 && offset >= windowStart && offset <= windowEnd;
    if (!inside || (windowEnd - offset < kBlock && windowLength == kWindow)) {
        ssize_t got = pread(fd, window, kWindow, offset);
        windowStart = offset;
        windowLength = got < 0 ? 0 : got;
    }
    int64_t available = windowStart + windowLength - offset;
    if (available > kBlock) available = kBlock;
    memset(block, ' ', kBlock);
    memcpy(block, window + (offset - windowStart), (size_t)available);
    return available;
}

static uint32_t u32(int at) {
    return (uint32_t)block[at] | (uint32_t)block[at + 1] << 8 | (uint32_t)block[at + 2] << 16 |
           (uint32_t)block[at + 3] << 24;
}
static int32_t s32(int at) { return (int32_t)u32(at); }
static int16_t s16(int at) { return (int16_t)(block[at] | block[at + 1] << 8); }

static int nul_in(int at, int width) {
    for (int i = 0; i < width && at + i < kBlock; ++i)
        if (block[at + i] == 0) return i;
    return -1;
}

enum Kind { kZip, kLzh, kArc, kArj, kZoo };

static int passes(enum Kind kind, int opening) {
    switch (kind) {
        case kZip: return memcmp(block, "PK\3\4", 4) == 0;
        case kLzh: return block[2] == '-' && (opening || block[0] != 0);
        case kArc: return block[0] == 0x1A && block[1] != 0;
        case kArj: return block[0] == 0x60 && block[1] == 0xEA && (opening || s16(2) != 0);
        case kZoo: return opening ? memcmp(block + 20, "\xDC\xA7\xC4\xFD", 4) == 0 : u32(6) != 0;
    }
    return 0;
}

static int64_t next_offset(enum Kind kind, int64_t at) {
    switch (kind) {
        case kZip: return at + 30 + s16(26) + s16(28) + s32(18);
        case kLzh: return at + block[0] + 2 + s32(7);
        case kArc: return at + (block[1] == 1 ? 25 : 29) + s32(15);
        case kArj: return at + s16(2) + 10 + (block[10] == 2 ? 0 : s32(16));
        case kZoo: return s32(6);
    }
    return at;
}

/* Writes the current entry's 16-column field; 0 when it has no name. */
static int emit_name(enum Kind kind) {
    int offset = 0, length = 0;
    switch (kind) {
        case kZip: offset = 30, length = block[26]; break;
        case kLzh: offset = 22, length = block[21]; break;
        case kArc: offset = 2, length = nul_in(2, 13); if (length < 0) length = 12; break;
        case kArj:
            if (block[10] > 1) return 0;
            offset = block[4] >= 30 ? 4 + block[4] : 34;
            length = nul_in(offset, 80);
            if (length < 0) length = 0;
            break;
        case kZoo:
            if (block[30] == 1) return 0;
            offset = 38, length = nul_in(38, 13);
            break;
    }
    if (length == 0) return 0;
    int shown = length < 0 || length > kShown ? kShown : length;
    if (offset + shown > kBlock) shown = kBlock - offset;
    emit(block + offset, (size_t)shown);
    if (length < kField) emit("                 ", (size_t)(kField - length));
    return 1;
}

int main(int argc, char** argv) {
    static const char unable[] = "Unable to open specified archive.\r\n";
    if (argc != 2) return 2;
    const size_t nameLength = strlen(argv[1]);
    if (nameLength < 3) return 1;
    const char* ext = argv[1] + nameLength - 3;
    enum Kind kind;
    if (strcmp(ext, "ZIP") == 0) kind = kZip;
    else if (strcmp(ext, "LZH") == 0) kind = kLzh;
    else if (strcmp(ext, "ARC") == 0 || strcmp(ext, "PAK") == 0) kind = kArc;
    else if (strcmp(ext, "ARJ") == 0) kind = kArj;
    else if (strcmp(ext, "ZOO") == 0) kind = kZoo;
    else return 1;

    int listed = 0;
    fd = open(argv[1], O_RDONLY);
    int64_t at = 0;
    if (fd >= 0 && read_block(0) > 0 && passes(kind, 1)) {
        int ok = 1;
        if (kind == kZoo) {
            at = s32(24);
            ok = at > 0 && read_block(at) > 0 && passes(kind, 0);
        }
        while (ok) {
            listed += emit_name(kind);
            const int64_t next = next_offset(kind, at);
            if (next <= at || next >= INT32_MAX) break;
            at = next;
            ok = read_block(at) > 0 && passes(kind, 0);
        }
    }
    if (listed == 0) emit(unable, sizeof unable - 1);
    flush();
    return listed == 0;
}
