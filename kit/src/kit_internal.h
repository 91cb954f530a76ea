// What the kit's own sources share and door programs do not see.
#pragma once

#include <string>
#include <string_view>

namespace tessavane {

// `text` with its control codes 0-31 and 127 shown as ^X pairs.
std::string visible_text(std::string_view text);

}  // namespace tessavane
