/* The least a notifier run has to do, for the run benchmark to compare the
 * real one with: read the drop file (DOOR.SYS, the caller's name on line
 * 10), read the game index and the game files it names until the caller's
 * move is found, show the notice in ANSI colour, and write the drop file
 * back beside itself, synced to the disk, and rename it over the old one
 * (the least that leaves the old file or the new one after a crash). No runtime, no line
 * set-up, no configuration: plain C and its library.
 *
 *   minimal_notifier DOOR.SYS   (in the door's directory, data/ under it) */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static char drop[16384];

static int names_match(const char* a, const char* b, size_t field) {
    size_t n = strnlen(b, field);
    return strlen(a) == n && strncasecmp(a, b, n) == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return 0;
    size_t size = fread(drop, 1, sizeof drop - 1, f);
    fclose(f);
    drop[size] = '\0';

    /* Line 10: the caller's name. */
    char name[64] = "";
    const char* line = drop;
    for (int i = 1; i < 10 && line != NULL; ++i) {
        line = strchr(line, '\n');
        if (line != NULL) ++line;
    }
    if (line != NULL) {
        size_t n = strcspn(line, "\r\n");
        if (n >= sizeof name) n = sizeof name - 1;
        memcpy(name, line, n);
        name[n] = '\0';
    }

    unsigned char index[25] = {0};
    f = fopen("data/games.dat", "rb");
    if (f != NULL) {
        (void)!fread(index, 1, sizeof index, f);
        fclose(f);
    }
    int found = 0;
    for (int slot = 0; slot < 25 && !found; ++slot) {
        if (index[slot] == 0) continue;
        char path[32];
        snprintf(path, sizeof path, "data/game%u.dat", (unsigned)index[slot]);
        char record[372] = {0};
        f = fopen(path, "rb");
        if (f == NULL) continue;
        (void)!fread(record, 1, sizeof record, f);
        fclose(f);
        if (names_match(name, record, 131)) {
            found = record[267] == 0 && record[266] == 0;
        } else if (names_match(name, record + 131, 266 - 131)) {
            found = record[267] == 0 && record[266] == 1;
        }
    }
    if (found) fputs("\x1b[0;1;37;44m    It Is Your Turn In Vorna      ", stdout);
    fflush(stdout);

    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new", argv[1]);
    f = fopen(temporary, "wb");
    if (f == NULL) return 0;
    fwrite(drop, 1, size, f);
    fflush(f);
    fsync(fileno(f));
    fclose(f);
    rename(temporary, argv[1]);
    return 0;
}
