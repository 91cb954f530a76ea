// Placeholder until this module is written.
#include "platform/files.h"

#include <unistd.h>

std::string plat_resolve_path(const char* dos_path) { return dos_path != nullptr ? dos_path : ""; }
FILE* plat_fopen(const char* dos_path, const char* mode) { return std::fopen(plat_resolve_path(dos_path).c_str(), mode); }
void plat_find(const char* /*dos_pattern*/, uint16_t /*attribute_mask*/, std::vector<PlatDirEntry>& out) { out.clear(); }
bool plat_get_attributes(const char* /*dos_path*/, uint16_t& attributes) { attributes = 0; return false; }
bool plat_getcwd(std::string& out) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    out = buffer;
    return true;
}
bool plat_chdir(const char* dos_path) { return chdir(plat_resolve_path(dos_path).c_str()) == 0; }
