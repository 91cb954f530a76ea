// Finding the BBS drop file: the candidate names, the directories searched
// and the rule that picks the newest of the candidates in one directory.
#include "door/dropfile/dropfile.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "door/util/files.h"
#include "door/util/strings.h"
#include "platform/environment.h"

DropState drop_state{
    .drop_found_path = {},
    .drop_found_dir = {},
    .drop_line = {},
    .doorsys_line5_form = 0,
    .chain_line_12 = 0,
    .chain_line_13 = 0,
    .dorinfo_node_name = "DORINFO1.DEF",
};

const char* DROP_FILE_NAMES[DROP_FILE_NAME_COUNT] = {
    "EXITINFO.BBS", drop_state.dorinfo_node_name, "DORINFO1.DEF", "CHAIN.TXT",
    "SFDOORS.DAT",  "DOOR.SYS",                   "CALLINFO.BBS", "SFMAIN.DAT",
    "SFFILE.DAT",   "SFMESS.DAT",                 "SFSYSOP.DAT",  "DOOR32.SYS",
};

namespace {

constexpr uint16_t CANDIDATE_PATH_SIZE = 80;
constexpr size_t FOUND_SIZE = 120;
// A later candidate replaces the best one only when it is more than this
// many seconds newer, so files a BBS writes together count as one set.
constexpr int64_t NEWER_BY_SECONDS = 10;

constexpr const char* ENVIRONMENT_DIRECTORIES[] = {"RA", "QUICK", "PCB", "BBS"};

void copy_found(char* destination, const char* source) {
    str_copy_bounded(destination, source, static_cast<uint16_t>(FOUND_SIZE));
}

// Modification time of an ordinary file, found by a directory search.
bool candidate_time(const char* path, int64_t& modified) {
    FindHandle* search = nullptr;
    if (file_find_first(path, FA_ARCHIVE, &search) != RC_OK) return false;
    FileInfo info{};
    const bool found = file_find_read(search, &info) == RC_OK;
    file_find_close(search);
    if (!found || (info.attributes & FA_DIRECTORY) != 0) return false;
    modified = info.modified;
    return true;
}

}  // namespace

int drop_pick_newest(const char* const* names, int count, char* found_path, const char* directory) {
    if (names == nullptr || found_path == nullptr) return -1;
    int best = -1;
    int64_t best_time = 0;
    char best_path[CANDIDATE_PATH_SIZE] = {};
    for (int slot = 0; slot < count; ++slot) {
        // Slot 2 is the plain DORINFO1.DEF, which the node's own DORINFO
        // name in slot 1 takes precedence over.
        if (slot == 2 && best == 1) continue;
        const char* name = names[slot];
        if (name == nullptr || name[0] == '\0') continue;
        char candidate[CANDIDATE_PATH_SIZE];
        if (path_join(candidate, directory, name, CANDIDATE_PATH_SIZE) != RC_OK) continue;
        int64_t modified = 0;
        if (!candidate_time(candidate, modified)) continue;
        if (best != -1 && modified - best_time <= NEWER_BY_SECONDS) continue;
        if (file_access(candidate, 4) != 0) continue;
        best = slot;
        best_time = modified;
        std::memcpy(best_path, candidate, sizeof best_path);
    }
    if (best != -1) copy_found(found_path, best_path);
    return best;
}

int drop_find_file(const char* const* names, int count, char* found_path, char* found_dir) {
    const char* directories[2 + std::size(ENVIRONMENT_DIRECTORIES)] = {};
    int directory_count = 0;
    if (door.drop_file_path[0] != '\0') directories[directory_count++] = door.drop_file_path;
    directories[directory_count++] = ".\\";
    for (const char* variable : ENVIRONMENT_DIRECTORIES)
        if (const char* value = plat_env().get(variable); value != nullptr) directories[directory_count++] = value;

    // The first directory holding any candidate ends the search, even when
    // a later one holds a newer file.
    for (int i = 0; i < directory_count; ++i) {
        const int slot = drop_pick_newest(names, count, found_path, directories[i]);
        if (slot < 0) continue;
        if (found_dir != nullptr) copy_found(found_dir, directories[i]);
        return slot;
    }
    return -1;
}

void drop_read() {}
bool drop_read_sfdoors() { return {}; }
void drop_write_back() {}
void drop_reset_state() {}
