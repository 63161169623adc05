// The name a decoded or corrected file is given: its long name where that is usable.
#pragma once

#include <string>
#include <string_view>

#include "decode/index_info.hpp"

namespace tamix {

// The long name made safe (safe_long_name) when it differs from the short name, leaves
// something and is none of the files named after stem that the run reads or the kill switch
// deletes; otherwise the short name made safe (safe_file_name). Always a plain name in the
// current directory.
std::string result_name(const IndexInfo& info, std::string_view stem);

}  // namespace tamix
