// The camera driver's own options, read and written through its property set on the capture
// filter's kernel handle. One (V1, V2, V3) triple is carried from option to option: reading
// option c selects it (a set of the option-select item with V1 = c) and gets it (the option
// item), and the reply's V1, V2, V3 become the triple; writing sets the option item with
// V1 = c, V2 = the value and V3 as last read. A request that fails leaves the triple as sent.
#pragma once

#include "media/controls.h"

namespace media {

struct OptionTriple {
  int v1 = 5, v2 = 0, v3 = 0;
};

void readDriverOption(KsHandle* handle, int code, OptionTriple& triple);
void writeDriverOption(KsHandle* handle, int code, int value, OptionTriple& triple);

}  // namespace media
