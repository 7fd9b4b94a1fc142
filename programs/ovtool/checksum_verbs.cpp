// ovtool verbs on instrument frame checksums.

#include "programs/ovtool/ovtool.h"

namespace ov::tool {

QList<VerbInfo> ChecksumVerbs()
{
    return {};
}

} // namespace ov::tool
