// The driver behind a bare name, ".tmx" and ".p01": decode, then correct where possible.
#pragma once

#include <string>

#include "decode/index_info.hpp"

namespace tamix {

int decode_and_correct(const std::string& name, IndexInfo& info);

}  // namespace tamix
