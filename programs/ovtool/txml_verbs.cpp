// ovtool verbs on TXML documents.

#include "programs/ovtool/ovtool.h"

namespace ov::tool {

QList<VerbInfo> TxmlVerbs()
{
    return {};
}

} // namespace ov::tool
